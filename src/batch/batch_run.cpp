// The batch run's wiring: the list as the feed of a worker pool, a job for
// each image, and the ledger that records how each ended.
#include "batch/batch_run.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "batch/batch_error.h"
#include "batch/console.h"
#include "batch/image_job.h"
#include "batch/ledger.h"
#include "batch/list_feed.h"
#include "batch/output_check.h"
#include "batch/path_list.h"
#include "batch/run_log.h"
#include "batch/worker_pool.h"
#include "failures/failure_report.h"
#include "palette/palette.h"
#include "palette/palette_hash.h"
#include "platform/open_files.h"
#include "platform/processors.h"
#include "platform/standard_streams.h"

namespace idx2bmp::batch {
namespace {

using Clock = std::chrono::steady_clock;

bool progress_wanted(Progress progress) {
  switch (progress) {
    case Progress::shown: return true;
    case Progress::hidden: return false;
    case Progress::automatic: break;
  }
  return standard_error_is_terminal();
}

std::unique_ptr<PathList> open_list(const Options& options) {
  if (!options.files_from) return std::make_unique<PathList>(options.images);
  return std::make_unique<PathList>(options.images, *options.files_from, options.list_separator);
}

std::unique_ptr<RunLog> open_log(const Options& options) {
  if (options.dry_run)
    return std::make_unique<RunLog>(std::nullopt, std::nullopt, options.list_separator);
  return std::make_unique<RunLog>(options.joblog, options.failed_list, options.list_separator);
}

// The figures of the run so far.
class RunFigures {
 public:
  RunFigures(const Ledger& ledger, const ListFeed& feed, bool checking)
      : ledger_(ledger), feed_(feed), checking_(checking) {}

  ProgressFigures now() const {
    ProgressFigures figures;
    ledger_.count_into(figures);
    figures.checking = checking_;
    figures.listed = feed_.listed();
    figures.list_done = feed_.list_done();
    figures.total = figures.list_done ? std::optional(figures.listed) : feed_.known_total();
    figures.seconds = std::chrono::duration<double>(Clock::now() - started_at_).count();
    return figures;
  }

  // The images listed that neither converted, were skipped nor failed: those
  // a stop or a want of memory left, and those a second stop cancelled.
  std::size_t not_started() const {
    const ProgressFigures figures = now();
    const std::size_t listed =
        figures.list_done ? figures.listed : figures.total.value_or(figures.listed);
    const std::size_t ended = figures.converted + figures.skipped + figures.failed + figures.right +
                              figures.missing + figures.different;
    return listed > ended ? listed - ended : 0;
  }

 private:
  const Ledger& ledger_;
  const ListFeed& feed_;
  const bool checking_;
  const Clock::time_point started_at_ = Clock::now();
};

// With -u, the threads beside the list's reader that look up its blocks.
// Only a list known in advance is read ahead by blocks: a slow writer of a
// pipe would hold back conversions until a block was full.
std::optional<unsigned> lookup_helpers(const Options& options, const PathList& list,
                                       unsigned jobs) {
  if (!options.update || options.dry_run || !list.known_total()) return std::nullopt;
  return std::min(jobs, available_processor_count()) - 1;
}

// The descriptors a conversion may hold at once: its image, the earlier
// output, the temporary file and, with --fsync, its folder; and those kept
// for the run's own opens beside the conversions.
constexpr std::uint64_t kDescriptorsPerConversion = 4;
constexpr std::uint64_t kDescriptorsKept = 8;

// As many of the conversions asked for as the open-file limit leaves
// descriptors for, at least one; said once when that is fewer.
unsigned conversions_at_once(unsigned asked) {
  const std::optional<std::uint64_t> left = raise_open_file_limit();
  if (!left) return asked;
  const std::uint64_t spare = *left > kDescriptorsKept ? *left - kDescriptorsKept : 0;
  const std::uint64_t fit = std::max<std::uint64_t>(1, spare / kDescriptorsPerConversion);
  if (fit >= asked) return asked;
  write_standard_error("idx2bmp-batch: only enough file descriptors to run " + std::to_string(fit) +
                       (fit == 1 ? " conversion" : " conversions") + " at once\n");
  return static_cast<unsigned>(fit);
}

// Every image of the feed through the job into the ledger; true when memory
// ran out outside the images. Returns after every thread it started ended.
bool run_pool(ListFeed& feed, const ImageJob& job, Ledger& ledger, Console& console,
              const RunFigures& figures, const StopSource& stop, unsigned jobs, bool dry_run) {
  WorkerPool<ImageItem> pool({
      .feed = feed,
      .work = [&](const ImageItem& item,
                  WorkerThread thread) { ledger.record(item, job.run(item, thread)); },
      .not_started = [&](const ImageItem& item) { ledger.not_started(item); },
      .tick =
          [&] {
            try {
              console.show_progress(figures.now());
            } catch (const std::bad_alloc&) {
              // No line this time, for want of memory.
            }
          },
      .stopping = [&] { return stop.status() != 0; },
      .cancelling = [&] { return stop.cancelled != nullptr && stop.cancelled->load(); },
  });
  // A dry run's lines keep list order: the main thread alone reads and
  // prints, in turn.
  if (dry_run) {
    pool.run(0, false);
  } else {
    pool.run(jobs);
  }
  return pool.ran_out_of_memory();
}

// After a stop: the joblog gets a line for each image a list known in
// advance still holds. False when they are left unread.
bool record_rest_not_started(ListFeed& feed) {
  try {
    return feed.record_rest_not_started();
  } catch (const std::bad_alloc&) {
    return false;  // counted as not started all the same
  }
}

}  // namespace

int run_batch(const Options& options, const StopSource& stop) {
  std::unique_ptr<PathList> list;
  std::unique_ptr<RunLog> log;
  try {
    list = open_list(options);
    log = open_log(options);
  } catch (const BatchError& error) {
    write_standard_error(std::string("idx2bmp-batch: ") + error.what() + "\n");
    return kExitFailure;
  }
  if (stop.status == &stop_request_status) catch_stop_requests();

  // A table that cannot be opened leaves here, before any image, for the
  // failure report around the whole run. A dry run reads them only with -u,
  // whose rule asks whether today's palette made each output.
  std::optional<Palette> palette;
  std::optional<PaletteRecord> record;
  if (!options.dry_run || options.update) {
    palette = LoadPalette(options.low_table, options.high_table, Hold::shared_read);
    record.emplace(palette_hash(*palette), options.durable);
  }

  const bool progress_shown = progress_wanted(options.progress);
  Console console(progress_shown, standard_error_is_terminal());
  Ledger ledger(console, *log);
  const unsigned asked = options.jobs != 0 ? options.jobs : available_processor_count();
  const unsigned jobs = options.dry_run ? asked : conversions_at_once(asked);
  ListFeed feed(*list, options, ledger, lookup_helpers(options, *list, jobs),
                record ? &*record : nullptr);
  // The job for each image.
  std::optional<DryRunJob> dry_run;
  std::optional<CheckingJob> checking;
  std::optional<ConvertingJob> converting;
  const ImageJob& job = [&]() -> const ImageJob& {
    if (options.dry_run) return dry_run.emplace();
    const auto stopping = [&stop] { return stop.status() != 0; };
    if (options.check)
      return checking.emplace(*palette, options, jobs, stop.cancelled, stopping, *log, *record);
    return converting.emplace(*palette, options, jobs, stop.cancelled, stopping, *log, *record);
  }();
  const RunFigures figures(ledger, feed, options.check);
  const bool out_of_memory =
      run_pool(feed, job, ledger, console, figures, stop, jobs, options.dry_run);

  const int stop_status = stop.status();
  const bool rest_recorded = stop_status != 0 && record_rest_not_started(feed);
  const ProgressFigures end = figures.now();
  const std::size_t not_started = figures.not_started();
  console.clear_progress();
  if (dry_run && dry_run->write_error())
    write_standard_error("idx2bmp-batch: write error: " + *dry_run->write_error() + "\n");
  // The counts end every run, even with no terminal to show progress on, so
  // that a log of the run has them; --no-progress leaves them out unless the
  // run was stopped or left images, or was a check, whose counts are its
  // finding. A dry run ends with its own.
  const std::size_t short_images = ledger.short_images();
  if (dry_run) {
    write_standard_error(dry_run_summary(end.converted, end.skipped, end.failed));
  } else if (progress_shown || options.check || options.progress == Progress::automatic ||
             stop_status != 0 || not_started != 0) {
    char summary[160];
    write_standard_error(summary_line(end, summary));
    // Damage, on a line of its own: the joblog's lacked_bytes say how much.
    if (short_images != 0) {
      write_standard_error("idx2bmp-batch: " + std::to_string(short_images) + " short " +
                           (short_images == 1 ? "image" : "images") +
                           " (fewer bytes than the header claims)" +
                           (options.strict ? ", failed" : ", completed") + "\n");
    }
  }
  if (not_started != 0) {
    write_standard_error("idx2bmp-batch: " + std::to_string(not_started) + " not started" +
                         (out_of_memory ? " (out of memory)" : "") + "\n");
  }
  if (stop_status != 0 && !rest_recorded && !end.list_done) {
    write_standard_error(
        "idx2bmp-batch: the images not yet read from the list were not started either; how "
        "many is unknown (a list that is not a regular file is not read on after a stop)\n");
  }
  const bool log_written = log->close();
  if (!log_written)
    write_standard_error("idx2bmp-batch: writing the joblog or failed list failed\n");
  if (const std::size_t left_out = log->left_out_of_failed_list()) {
    write_standard_error("idx2bmp-batch: " + std::to_string(left_out) +
                         (left_out == 1 ? " failed image" : " failed images") +
                         " left out of the failed list: a name with a line break, or ending "
                         "in a carriage return, cannot be listed one a line; use -0 (the "
                         "joblog has them)\n");
  }
  if (const std::size_t unrecorded = record ? record->unrecorded() : 0) {
    write_standard_error("idx2bmp-batch: " + std::to_string(unrecorded) +
                         (unrecorded == 1 ? " output" : " outputs") +
                         " left out of the palette record (its folder could not be written): "
                         "-u will convert them again\n");
  }
  run_ended();
  if (stop_status != 0) return stop_status;
  if (list->read_failed()) {
    write_standard_error("idx2bmp-batch: cannot read list '" + *options.files_from +
                         "': " + list->read_error() + "\n");
    return kExitFailure;
  }
  const bool all_right = end.failed == 0 && end.missing == 0 && end.different == 0;
  const bool output_written = !dry_run || !dry_run->write_error();
  return all_right && not_started == 0 && log_written && output_written ? kExitSuccess
                                                                        : kExitFailure;
}

}  // namespace idx2bmp::batch
