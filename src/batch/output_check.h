// The check of an output: what the conversion would write now, compared
// with the file on disk.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include "batch/image_job.h"

namespace idx2bmp::batch {

// Writes nothing and makes no folder: encodes the image as the conversion
// would and compares the file with the output, block by block, holding it
// shared with other readers. Right, missing or different; an image the
// conversion would refuse fails as it would there. An output that a
// conversion holds while it writes it is waited for as the conversion waits
// (up to kHeldOutputWait or a stop), then checked as it is; with -u,
// skipped if it is no longer up to date by then.
class CheckingJob final : public ImageJob {
 public:
  // As ConvertingJob's; record: where each output proved right is entered.
  CheckingJob(const Palette& palette, const Options& options, unsigned jobs,
              const std::atomic<bool>* cancelled, std::function<bool()> stopping, const RunLog& log,
              PaletteRecord& record);

 private:
  Outcome act(const ImageItem& item, WorkerThread thread,
              std::optional<std::uint64_t>& lacked_bytes) const override;

  const Palette& palette_;
  const RowEncoding encoding_on_workers_;
  const std::atomic<bool>* const cancelled_;
  const RunLog& log_;
  PaletteRecord& record_;
  std::optional<Freshness> freshness_;  // for -u
  const HeldOutputWait held_output_;
};

}  // namespace idx2bmp::batch
