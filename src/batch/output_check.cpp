// The check of an output against what its image makes now.
#include "batch/output_check.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "failures/failure.h"
#include "platform/error_reason.h"
#include "platform/file_identity.h"
#include "platform/file_system.h"

namespace idx2bmp::batch {
namespace {

[[noreturn]] void raise_different(std::string what) {
  throw OutputNotRight{Outcome::different, std::move(what)};
}

// An output that another process holds against readers, as a conversion
// holds it while it writes it: reported as any open that fails, but waited
// for first.
class EOutputHeldForReading final : public EFOpenError {
 public:
  using EFOpenError::EFOpenError;
};

// The output on disk, read as the encoded bytes come and compared with
// them; the first difference ends the encoding.
class ComparedOutput final : public BitmapDestination {
 public:
  ComparedOutput(const std::string& path, const std::string& image_path)
      : path_(path), image_path_(image_path) {}

  // Once the image is read, as the conversion would create the output.
  void open(const InputFile&, std::uint64_t length) override {
    const std::optional<FileIdentity> named = file_identity(path_);
    // The conversion would refuse to write over its own image.
    const std::optional<FileIdentity> image = file_identity(image_path_);
    if (image && image == named) raise_failure<EFCreateError>("Cannot create file " + path_);
    switch (file_kind(path_)) {
      case FileKind::none: throw OutputNotRight{Outcome::missing, "missing"};
      case FileKind::other: raise_different("not a regular file");
      case FileKind::regular: break;
    }
    try {
      file_.emplace(InputFile::open_for_reading(path_, Hold::shared_read));
    } catch (const EFOpenError& refused) {
      if (refused.reason() != kHeldElsewhere) throw;
      raise_held();
    }
    // Held, the output is whole: a conversion holds it, and the file it
    // writes, until the new one has the name. But where the hold is taken
    // after the open (a lock), a conversion may have put its file in the
    // output's place in between, letting go of the earlier one, which is
    // then what was opened.
    if (file_identity(path_) != named) raise_held();
    const std::optional<std::uint64_t> actual = file_->length();
    if (!actual) raise_different("not a regular file");
    if (*actual != length) {
      raise_different("differs in length: " + std::to_string(*actual) + " bytes, " +
                      std::to_string(length) + " made");
    }
  }

  void write(const void* data, std::size_t count) override {
    // One buffer per thread, kept from image to image: freed after each,
    // its pages went back to the system with every image, which on many
    // threads at once cost more than the reads.
    thread_local std::vector<std::uint8_t> on_disk;
    if (on_disk.size() < count) on_disk.resize(count);
    const std::size_t got = file_->read_at(offset_, on_disk.data(), count);
    // Read short of its length: cut since it was opened.
    if (got < count || std::memcmp(data, on_disk.data(), count) != 0) {
      const auto* made = static_cast<const std::uint8_t*>(data);
      const auto at = std::mismatch(made, made + got, on_disk.data()).first;
      raise_different("differs at byte " + std::to_string(offset_ + (at - made)));
    }
    offset_ += count;
  }

  void finish() override { file_->close(); }

 private:
  [[noreturn]] void raise_held() const {
    raise_failure<EOutputHeldForReading>("Cannot open file " + path_, kHeldElsewhere);
  }

  const std::string& path_;
  const std::string& image_path_;
  std::optional<InputFile> file_;
  std::uint64_t offset_ = 0;
};

}  // namespace

CheckingJob::CheckingJob(const Palette& palette, const Options& options, unsigned jobs,
                         const std::atomic<bool>* cancelled, std::function<bool()> stopping,
                         const RunLog& log, PaletteRecord& record)
    : palette_(palette),
      encoding_on_workers_(encoding_on_workers(jobs)),
      cancelled_(cancelled),
      log_(log),
      record_(record),
      held_output_(cancelled, std::move(stopping)) {
  if (options.update) freshness_.emplace(options.low_table, options.high_table, record, log);
}

Outcome CheckingJob::act(const ImageItem& item, WorkerThread thread,
                         std::optional<std::uint64_t>& lacked_bytes) const {
  refuse_own_files(item, log_);
  ConversionSettings settings;
  settings.image_hold = Hold::shared_read;
  settings.encoding = thread == WorkerThread::pool ? encoding_on_workers_ : RowEncoding::in_turn;
  settings.cancelled = cancelled_;
  settings.lacked_bytes = &lacked_bytes;
  return held_output_.until_let_go<EOutputHeldForReading>(
      item.output_path,
      [&] {
        ComparedOutput output(item.output_path, item.image_path);
        encode_bitmap(item.image_path, palette_, settings, output);
        record_.note(item.output_path);
        return Outcome::right;
      },
      [&]() -> std::optional<Outcome> {
        // With -u only what a re-run would trust is checked: an output that
        // the run holding it left out of date is passed over, as the others
        // are before any check.
        if (freshness_ && !freshness_->up_to_date_after_wait(item.image_path, item.output_path))
          return Outcome::skipped;
        return std::nullopt;
      });
}

}  // namespace idx2bmp::batch
