// What is done to each image, behind one small interface: the batch's one
// edge to the conversion. A job says how the image ended and writes no
// record of it (the ledger does).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "batch/abandoned_temporaries.h"
#include "batch/image_item.h"
#include "batch/palette_record.h"
#include "batch/run_log.h"
#include "batch/worker_thread.h"
#include "convert.h"
#include "palette/palette.h"

namespace idx2bmp::batch {

struct JobOutcome {
  Outcome outcome = Outcome::failed;
  std::string class_name;  // for a failure
  std::string message;     // for a failure
  std::string reason;      // for a failure: why, in the joblog's words
  std::string report;      // for a failure: its two-line report
  std::string_view why;    // for an image not started
  double seconds = 0;
  // The bytes the image lacked, once it was read (0 for a whole image).
  std::optional<std::uint64_t> lacked_bytes;
};

// Thrown by a check that finds the output not right: missing or
// different, and what is wrong with it.
struct OutputNotRight {
  Outcome outcome;
  std::string what;
};

class ImageJob {
 public:
  // done: how an image ends when the job on it throws nothing.
  explicit ImageJob(Outcome done = Outcome::converted);
  virtual ~ImageJob() = default;

  // Does the job on the image: whatever happens (memory running out too),
  // says how it ended. An image that names no file, or whose output would
  // land outside the output tree, fails untouched.
  JobOutcome run(const ImageItem& item, WorkerThread thread) const;

 protected:
  // The job on an image it may touch; throws the failures of the report.
  // Sets lacked_bytes once it has read the image.
  virtual void act(const ImageItem& item, WorkerThread thread,
                   std::optional<std::uint64_t>& lacked_bytes) const = 0;

  // Fails the image when it or its output is one of the run's own files,
  // which are never read as an image nor written over.
  static void refuse_own_files(const ImageItem& item, const RunLog& log);

  // Where the rows of an image on a worker are encoded, with jobs images
  // at once.
  static RowEncoding encoding_on_workers(unsigned jobs);

 private:
  const std::string module_;  // for the failure reports
  const Outcome done_;
};

// Converts the image into its output, whole or not at all, after removing
// what killed runs left in its folder (once a run for each folder).
class ConvertingJob final : public ImageJob {
 public:
  // jobs: the conversions at once, which decide whether a conversion on a
  // worker encodes on a second thread; into_tree: under -o, the output's
  // directories are made; cancelled: read true, a conversion gives up; log:
  // the run's own files, which no image or output may be; record: where
  // each output is entered once it has its name.
  ConvertingJob(const Palette& palette, unsigned jobs, bool into_tree, bool durable, bool strict,
                const std::atomic<bool>* cancelled, const RunLog& log, PaletteRecord& record);

 private:
  void act(const ImageItem& item, WorkerThread thread,
           std::optional<std::uint64_t>& lacked_bytes) const override;

  const Palette& palette_;
  const RowEncoding encoding_on_workers_;
  const bool into_tree_;
  const bool durable_;
  const bool strict_;  // a short image fails
  const std::atomic<bool>* const cancelled_;
  const RunLog& log_;
  PaletteRecord& record_;
  mutable AbandonedTemporaries abandoned_;
};

// Touches nothing: prints "image<TAB>output" for the image, escaped as in
// the joblog. Its lines keep list order when it runs on one thread.
class DryRunJob final : public ImageJob {
 private:
  void act(const ImageItem& item, WorkerThread thread,
           std::optional<std::uint64_t>& lacked_bytes) const override;
};

}  // namespace idx2bmp::batch
