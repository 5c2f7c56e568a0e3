// The jobs on an image: the conversion and the dry run.
#include "batch/image_job.h"

#include <chrono>
#include <cstdint>
#include <new>
#include <utility>

#include "failures/failure.h"
#include "failures/failure_report.h"
#include "paths/parent_directories.h"
#include "platform/executable.h"
#include "platform/hold.h"
#include "platform/processors.h"
#include "platform/standard_streams.h"

namespace idx2bmp::batch {
namespace {

constexpr const char* kOwnFile = "is the joblog or failed list";

}  // namespace

ImageJob::ImageJob() : module_(program_file_name()) {}

JobOutcome ImageJob::run(const ImageItem& item, WorkerThread thread) const {
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  JobOutcome result;
  try {
    if (item.too_long) {
      raise_failure<EFOpenError>("Cannot open file " + item.image_path, "name too long");
    }
    // Nothing may land outside the output tree.
    if (item.outside_tree) {
      raise_failure<EFCreateError>("Cannot create file " + item.output_path,
                                   "outside the output tree");
    }
    result.outcome = act(item, thread, result.lacked_bytes);
    if (result.outcome == Outcome::not_started) {
      result.why = kHeldByAnotherProcess;
      return result;
    }
  } catch (const OutputNotRight& wrong) {
    result.outcome = wrong.outcome;
    result.message = wrong.what;
  } catch (const ConversionCancelled&) {
    // Stopped by a second stop request: left as it was, never started.
    result.outcome = Outcome::not_started;
    result.why = "cancelled";
    return result;
  } catch (const Exception& failure) {
    result.report = current_failure_report(module_);
    try {
      result.class_name = failure.class_name();
      result.message = failure.message();
      result.reason = failure.reason();
    } catch (const std::bad_alloc&) {
    }
  } catch (const std::bad_alloc&) {
    result.report = current_failure_report(module_);
    result.class_name = "EOutOfMemory";
    result.reason = "out of memory";
  }
  result.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return result;
}

RowEncoding ImageJob::encoding_on_workers(unsigned jobs) {
  // A second thread per image only pays where a processor is free for it;
  // where every processor converts, it only moves the encoded rows between
  // processors' caches.
  return std::uint64_t{jobs} * 2 <= available_processor_count() ? RowEncoding::on_second_thread
                                                                : RowEncoding::in_turn;
}

ConvertingJob::ConvertingJob(const Palette& palette, const Options& options, unsigned jobs,
                             const std::atomic<bool>* cancelled, std::function<bool()> stopping,
                             const RunLog& log, PaletteRecord& record)
    : palette_(palette),
      encoding_on_workers_(encoding_on_workers(jobs)),
      into_tree_(options.output_dir.has_value()),
      durable_(options.durable),
      strict_(options.strict),
      cancelled_(cancelled),
      log_(log),
      record_(record),
      held_output_(cancelled, std::move(stopping)) {
  if (options.update) freshness_.emplace(options.low_table, options.high_table, record, log);
}

void ImageJob::refuse_own_files(const ImageItem& item, const RunLog& log) {
  if (log.is_own_file(item.image_path)) {
    raise_failure<EFOpenError>("Cannot open file " + item.image_path, kOwnFile);
  }
  if (log.is_own_file(item.output_path)) {
    raise_failure<EFCreateError>("Cannot create file " + item.output_path, kOwnFile);
  }
}

Outcome ConvertingJob::act(const ImageItem& item, WorkerThread thread,
                           std::optional<std::uint64_t>& lacked_bytes) const {
  refuse_own_files(item, log_);
  // When the directories cannot be made, the create below fails and says
  // which file.
  if (into_tree_) make_parent_directories(item.output_path);
  // Before the first output into a folder, what runs killed there left.
  abandoned_.remove_beside(item.output_path);
  ConversionSettings settings;
  settings.image_hold = Hold::shared_read;
  // The main thread converts only when the pool has no worker.
  settings.encoding = thread == WorkerThread::pool ? encoding_on_workers_ : RowEncoding::in_turn;
  settings.replacement = OutputReplacement::whole_or_nothing;
  settings.durable = durable_;
  settings.cancelled = cancelled_;
  settings.refuse_short = strict_;
  // Set once the image is read, whether or not the conversion then fails.
  settings.lacked_bytes = &lacked_bytes;
  // Entered while the output is still held: a run waiting for it then
  // finds it in the record, and skips it with -u.
  settings.once_named = [&] { record_.note(item.output_path); };
  // Another run over the tree, or this image under another spelling
  // (x.raw, ./x.raw), may hold the output: it is let go once converted.
  return held_output_.until_let_go<EOutputHeld>(
      item.output_path,
      [&] {
        convert_to_bitmap(item.image_path, item.output_path, palette_, settings);
        return Outcome::converted;
      },
      [&]() -> std::optional<Outcome> {
        if (freshness_ && freshness_->up_to_date_after_wait(item.image_path, item.output_path))
          return Outcome::skipped;
        return std::nullopt;
      });
}

Outcome DryRunJob::act(const ImageItem& item, WorkerThread, std::optional<std::uint64_t>&) const {
  if (!write_error_) {
    write_error_ = write_standard_output_checked(escaped_field(item.image_path) + '\t' +
                                                 escaped_field(item.output_path) + '\t' +
                                                 staleness_words(item.staleness) + '\n');
  }
  return Outcome::converted;
}

std::string dry_run_summary(std::size_t to_convert, std::size_t up_to_date, std::size_t failed) {
  std::string line = std::to_string(to_convert) + " would be converted, " +
                     std::to_string(up_to_date) + " up to date";
  if (failed != 0) line += ", " + std::to_string(failed) + " failed";
  return line + "\n";
}

}  // namespace idx2bmp::batch
