// The batch run: one reader of the list, a bounded queue, the workers, and
// the main thread that redraws the progress line and watches for a stop.
#include "batch/batch_run.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "batch/console.h"
#include "batch/lookup_pool.h"
#include "batch/output_tree.h"
#include "batch/path_list.h"
#include "batch/run_log.h"
#include "batch/work_queue.h"
#include "convert.h"
#include "failures/failure.h"
#include "failures/failure_report.h"
#include "output_name.h"
#include "platform/blocked_read.h"
#include "platform/executable.h"
#include "platform/file_system.h"
#include "platform/processors.h"
#include "platform/standard_streams.h"
#include "thread_start.h"

namespace idx2bmp::batch {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRedrawInterval = std::chrono::milliseconds(200);
constexpr auto kReaderWakeInterval = std::chrono::milliseconds(50);
// Entries whose times are looked up together with -u: enough to keep the
// helpers busy between two hand-overs, few enough to start the first
// conversions soon.
constexpr std::size_t kUpdateBlock = 2048;

struct Tally {
  std::atomic<std::size_t> converted{0};
  std::atomic<std::size_t> skipped{0};
  std::atomic<std::size_t> failed{0};
};

class Run {
 public:
  Run(const Options& options, const StopSource& stop, PathList& list, const Palette* palette,
      Console& console, RunLog& log)
      : options_(options),
        stop_(stop),
        list_(list),
        palette_(palette),
        console_(console),
        log_(log),
        module_(program_file_name()) {
    if (const auto known = list.known_total()) total_ = shard_share(*known, options.shard);
    if (options.update) {
      // A table that cannot be looked at makes every output out of date.
      const auto low = modification_time(options.low_table);
      const auto high = modification_time(options.high_table);
      newest_table_ = low && high ? std::max(*low, *high) : FileTime{INT64_MAX, 0};
    }
  }

  // Runs every image; returns after every thread it started has ended.
  void run(unsigned jobs) {
    started_at_ = Clock::now();
    // A second thread per conversion only pays where a processor is free
    // for it; where every processor converts, it only moves the encoded rows
    // between processors' caches.
    encoding_ = std::uint64_t{jobs} * 2 <= available_processor_count()
                    ? RowEncoding::on_second_thread
                    : RowEncoding::in_turn;
    // Only a list known in advance is read ahead by blocks: a slow writer of
    // a pipe would hold back conversions until a block was full.
    if (options_.update && !options_.dry_run && list_.known_total()) {
      const unsigned processors = available_processor_count();
      lookups_.emplace(std::min(jobs, processors) - 1);
    }
    if (options_.dry_run) {
      run_serially();
      return;
    }
    // Taken before the reader and the workers start: a growing vector could
    // not give up its threads, and memory running out here must leave none
    // of them running when the failure leaves the run.
    workers_.reserve(jobs);
    if (!start_thread(reader_, [this] { read_list(); })) {
      run_serially();
      return;
    }
    for (unsigned i = 0; i < jobs; ++i) {
      std::thread worker;
      {
        std::lock_guard lock(mutex_);
        ++workers_running_;
      }
      if (!start_thread(worker, [this] { work(); })) {
        std::lock_guard lock(mutex_);
        --workers_running_;
        break;
      }
      workers_.push_back(std::move(worker));
    }
    if (workers_.empty()) {
      work_on_main_thread();
    } else {
      wait_for_workers();
    }
    queue_.stop();
    end_reader();
    lookups_.reset();
    for (std::thread& worker : workers_) worker.join();
    for (const WorkItem& item : queue_.not_started()) record_not_started(item, "");
  }

  ProgressFigures figures() const {
    ProgressFigures figures;
    figures.converted = tally_.converted.load();
    figures.skipped = tally_.skipped.load();
    figures.failed = tally_.failed.load();
    figures.listed = listed_.load();
    figures.list_done = list_done_.load();
    figures.total = figures.list_done ? std::optional(figures.listed) : total_;
    figures.seconds = std::chrono::duration<double>(Clock::now() - started_at_).count();
    return figures;
  }

  // The images listed that neither converted, were skipped nor failed: those
  // a stop or a want of memory left, and those a second stop cancelled.
  std::size_t not_started() const {
    const ProgressFigures now = figures();
    const std::size_t listed = now.list_done ? now.listed : now.total.value_or(now.listed);
    const std::size_t ended = now.converted + now.skipped + now.failed;
    return listed > ended ? listed - ended : 0;
  }

  bool ran_out_of_memory() const { return out_of_memory_.load(); }

 private:
  bool stopping() const { return stop_.status() != 0; }

  std::string output_for(const std::string& image_path) const {
    if (options_.output_dir) return output_path_in_tree(*options_.output_dir, image_path);
    return output_path_for(image_path);
  }

  // The next entry of the list that is this shard's, as an item.
  std::optional<WorkItem> next_item() {
    for (;;) {
      std::optional<ListEntry> entry = list_.next();
      if (!entry) {
        list_done_.store(true);
        return std::nullopt;
      }
      if (!in_shard(++entries_read_, options_.shard)) continue;
      listed_.fetch_add(1);
      WorkItem item;
      if (!entry->too_long) item.output_path = output_for(entry->path);
      item.image_path = std::move(entry->path);
      item.too_long = entry->too_long;
      item.outside_tree = options_.output_dir && leaves_tree(item.image_path);
      return item;
    }
  }

  // The reader's thread: the list into the queue until it ends or a stop.
  // Skips are decided here, where they cost no handing over: a re-run over
  // a converted archive never wakes a worker.
  void read_list() {
    try {
      if (lookups_) {
        while (!stopping() && queue_block()) {
        }
      } else {
        while (!stopping()) {
          std::optional<WorkItem> item = next_item();
          if (!item) break;
          if (skipped_as_up_to_date(*item)) continue;
          if (!queue_.put(*item)) {
            record_not_started(*item, "");
            break;
          }
        }
      }
    } catch (const std::bad_alloc&) {
      // What is left of the list is counted as not started.
      out_of_memory_.store(true);
    }
    queue_.close();
    std::lock_guard lock(mutex_);
    reader_ended_ = true;
    changed_.notify_all();
  }

  // The next block of entries: their times looked up on several threads at
  // once, then each, in list order, skipped or queued. False at the end of
  // the list or on a stop.
  bool queue_block() {
    block_.clear();
    while (block_.size() < kUpdateBlock) {
      std::optional<WorkItem> item = next_item();
      if (!item) break;
      block_.push_back(std::move(*item));
    }
    block_seconds_.assign(block_.size(), -1);
    lookups_->for_each(block_.size(), [this](std::size_t i) {
      if (const auto seconds = time_to_find_up_to_date(block_[i])) block_seconds_[i] = *seconds;
    });
    for (std::size_t i = 0; i < block_.size(); ++i) {
      if (block_seconds_[i] >= 0) {
        record_skipped(block_[i], block_seconds_[i]);
      } else if (stopping() || !queue_.put(block_[i])) {
        for (; i < block_.size(); ++i) record_not_started(block_[i], "");
        return false;
      }
    }
    return block_.size() == kUpdateBlock;
  }

  void work() {
    try {
      while (std::optional<WorkItem> item = queue_.take()) convert_in_turn(std::move(*item));
    } catch (const std::bad_alloc&) {
      out_of_memory_.store(true);  // cannot come from the queue; kept from ending the process
    }
    std::lock_guard lock(mutex_);
    --workers_running_;
    changed_.notify_all();
  }

  // The item, then each image that waited for the same output. Asked
  // before each: a stop seen here starts nothing more, whether or not the
  // main thread has seen it yet.
  void convert_in_turn(WorkItem item) {
    for (;;) {
      if (stopping()) {
        queue_.stop();
        record_not_started(item, "");
        return;
      }
      convert(item);
      std::optional<WorkItem> next = queue_.finish(item);
      if (!next) return;
      item = std::move(*next);
    }
  }

  // Redraws the progress line until every worker is done, and passes a
  // stop on to the queue: nothing more is started.
  void wait_for_workers() {
    std::unique_lock lock(mutex_);
    while (workers_running_ > 0) {
      lock.unlock();
      redraw();
      if (stopping()) queue_.stop();
      lock.lock();
      changed_.wait_for(lock, kRedrawInterval, [&] { return workers_running_ == 0; });
    }
  }

  // No worker could be started: the main thread converts what the reader
  // hands out, redrawing between images.
  void work_on_main_thread() {
    encoding_ = RowEncoding::in_turn;
    for (;;) {
      if (stopping()) queue_.stop();
      bool ended = false;
      std::optional<WorkItem> item = queue_.take_for(kRedrawInterval, ended);
      if (item) {
        convert_in_turn(std::move(*item));
      } else if (ended) {
        return;
      }
      redraw();
    }
  }

  // The reader may be blocked reading a pipe after a stop: woken until it
  // has seen the stop, then joined.
  void end_reader() {
    std::unique_lock lock(mutex_);
    if (!reader_ended_) list_.abandon();
    while (!reader_ended_) {
      lock.unlock();
      interrupt_blocked_read(reader_);
      lock.lock();
      changed_.wait_for(lock, kReaderWakeInterval, [&] { return reader_ended_; });
    }
    lock.unlock();
    reader_.join();
  }

  // No thread to be had (or none needed): the main thread reads, converts
  // and redraws, in turn.
  void run_serially() {
    encoding_ = RowEncoding::in_turn;
    try {
      auto last_redraw = Clock::now();
      while (!stopping()) {
        std::optional<WorkItem> item = next_item();
        if (!item) break;
        // With threads the list's reader looks whether an image is up to
        // date; here, the main thread as it reads.
        if (!skipped_as_up_to_date(*item)) convert(*item);
        if (Clock::now() - last_redraw >= kRedrawInterval) {
          redraw();
          last_redraw = Clock::now();
        }
      }
    } catch (const std::bad_alloc&) {
      out_of_memory_.store(true);
    }
  }

  void redraw() {
    try {
      console_.show_progress(figures());
    } catch (const std::bad_alloc&) {
      // No line this time, for want of memory.
    }
  }

  // As make decides: the output is up to date unless it is missing or older
  // than the image or either table. An image that cannot be looked at is
  // left to its conversion, to fail there with its report.
  bool up_to_date(const WorkItem& item) const {
    const std::optional<FileTime> output = modification_time(item.output_path);
    if (!output) return false;
    const std::optional<FileTime> image = modification_time(item.image_path);
    return image && !(*output < *image) && !(*output < newest_table_);
  }

  // With -u, whether the image is one to look at: an image to be refused
  // is never skipped.
  bool may_skip(const WorkItem& item) const {
    return options_.update && !item.too_long && !item.outside_tree;
  }

  // With -u, for an image whose output is up to date: the seconds the look
  // took; nothing for an image to convert.
  std::optional<double> time_to_find_up_to_date(const WorkItem& item) const {
    if (!may_skip(item)) return std::nullopt;
    const auto started = Clock::now();
    if (!up_to_date(item)) return std::nullopt;
    return std::chrono::duration<double>(Clock::now() - started).count();
  }

  // With -u, an image whose output is up to date is counted and recorded as
  // skipped: true.
  bool skipped_as_up_to_date(const WorkItem& item) {
    const std::optional<double> seconds = time_to_find_up_to_date(item);
    if (seconds) record_skipped(item, *seconds);
    return seconds.has_value();
  }

  void record_skipped(const WorkItem& item, double seconds) {
    count(Outcome::skipped);
    if (options_.dry_run) return;
    try {
      log_.record({item.image_path, item.output_path, Outcome::skipped, "", "", seconds});
    } catch (const std::bad_alloc&) {
    }
  }

  // Converts one image (or, for a dry run, prints what it would become);
  // whatever happens, the image is counted and recorded once.
  void convert(const WorkItem& item) {
    const auto started = Clock::now();
    Outcome outcome = Outcome::failed;
    std::string class_name, message, report;
    try {
      if (item.too_long) raise_failure<EFOpenError>("Cannot open file " + item.image_path);
      // Nothing may land outside the output tree.
      if (item.outside_tree) {
        raise_failure<EFCreateError>("Cannot create file " + item.output_path);
      }
      // The run's own records are never read as an image nor written over.
      if (log_.is_own_file(item.image_path)) {
        raise_failure<EFOpenError>("Cannot open file " + item.image_path);
      }
      if (log_.is_own_file(item.output_path)) {
        raise_failure<EFCreateError>("Cannot create file " + item.output_path);
      }
      if (options_.dry_run) {
        write_standard_output(escaped_field(item.image_path) + '\t' +
                              escaped_field(item.output_path) + '\n');
        outcome = Outcome::converted;
      } else {
        // When the directories cannot be made, the create below fails and
        // says which file.
        if (options_.output_dir) make_parent_directories(item.output_path);
        ConversionSettings settings;
        settings.image_hold = Hold::shared_read;
        settings.encoding = encoding_;
        settings.replacement = OutputReplacement::whole_or_nothing;
        settings.durable = options_.durable;
        settings.cancelled = stop_.cancelled;
        convert_to_bitmap(item.image_path, item.output_path, *palette_, settings);
        outcome = Outcome::converted;
      }
    } catch (const ConversionCancelled&) {
      // Stopped by a second stop request: left as it was, never started.
      record_not_started(item, "cancelled");
      return;
    } catch (const Exception& failure) {
      report = current_failure_report(module_);
      try {
        class_name = failure.class_name();
        message = failure.message();
      } catch (const std::bad_alloc&) {
      }
    } catch (const std::bad_alloc&) {
      report = current_failure_report(module_);
      class_name = "EOutOfMemory";
    }
    count(outcome);
    if (options_.dry_run && outcome != Outcome::failed) return;
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    try {
      if (outcome == Outcome::failed) report_failure(item.image_path, report);
      log_.record({item.image_path, item.output_path, outcome, class_name, message, seconds});
    } catch (const std::bad_alloc&) {
      // Counted all the same; only its words are lost.
    }
  }

  // The report after the line that names its image, in one write; in
  // pieces when memory has run out even for that.
  void report_failure(const std::string& image_path, const std::string& report) {
    try {
      console_.report("Failed image: " + escaped_field(image_path) + "\n" + report);
    } catch (const std::bad_alloc&) {
      console_.report_in_pieces(image_path, report);
    }
  }

  void count(Outcome outcome) {
    switch (outcome) {
      case Outcome::converted: tally_.converted.fetch_add(1); break;
      case Outcome::skipped: tally_.skipped.fetch_add(1); break;
      case Outcome::failed: tally_.failed.fetch_add(1); break;
      case Outcome::not_started: break;
    }
  }

  void record_not_started(const WorkItem& item, std::string_view why) {
    if (options_.dry_run) return;
    try {
      log_.record({item.image_path, item.output_path, Outcome::not_started, "", why, 0});
    } catch (const std::bad_alloc&) {
    }
  }

  const Options& options_;
  const StopSource stop_;
  PathList& list_;
  const Palette* const palette_;  // none for a dry run
  Console& console_;
  RunLog& log_;
  const std::string module_;
  WorkQueue queue_;
  Tally tally_;
  FileTime newest_table_;             // for --update
  std::optional<std::size_t> total_;  // the shard's share of a total known at the start
  std::size_t entries_read_ = 0;      // by the one reader
  std::atomic<std::size_t> listed_{0};
  std::atomic<bool> list_done_{false};
  std::atomic<bool> out_of_memory_{false};
  RowEncoding encoding_ = RowEncoding::in_turn;
  std::optional<LookupPool> lookups_;  // for a list read by blocks
  std::vector<WorkItem> block_;        // the reader's block of entries
  std::vector<double> block_seconds_;  // each one's look-up when up to date, else -1
  Clock::time_point started_at_;

  std::mutex mutex_;  // guards the two below; changed_ tells of a change to either
  std::condition_variable changed_;
  unsigned workers_running_ = 0;
  bool reader_ended_ = false;
  std::thread reader_;
  std::vector<std::thread> workers_;
};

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

}  // namespace

int run_batch(const Options& options, const StopSource& stop) {
  std::unique_ptr<PathList> list;
  std::unique_ptr<RunLog> log;
  try {
    list = open_list(options);
    log = open_log(options);
  } catch (const std::runtime_error& error) {
    write_standard_error(std::string("idx2bmp-batch: ") + error.what() + "\n");
    return kExitFailure;
  }
  if (stop.status == &stop_request_status) catch_stop_requests();

  // A table that cannot be opened leaves here, before any image, for the
  // failure report around the whole run. A dry run reads neither.
  std::optional<Palette> palette;
  if (!options.dry_run)
    palette = LoadPalette(options.low_table, options.high_table, Hold::shared_read);

  const bool progress_shown = progress_wanted(options.progress);
  Console console(progress_shown, standard_error_is_terminal());
  Run run(options, stop, *list, palette ? &*palette : nullptr, console, *log);
  run.run(options.jobs != 0 ? options.jobs : available_processor_count());

  const ProgressFigures figures = run.figures();
  const std::size_t not_started = run.not_started();
  const int stop_status = stop.status();
  console.clear_progress();
  // The counts end every run but a dry run, even with no terminal to show
  // progress on, so that a log of the run has them; --no-progress leaves
  // them out unless the run was stopped or left images.
  const bool summary_shown =
      progress_shown || (options.progress == Progress::automatic && !options.dry_run);
  if (summary_shown || stop_status != 0 || not_started != 0) {
    char summary[160];
    write_standard_error(summary_line(figures, summary));
  }
  if (not_started != 0) {
    write_standard_error("idx2bmp-batch: " + std::to_string(not_started) + " not started" +
                         (run.ran_out_of_memory() ? " (out of memory)" : "") + "\n");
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
  if (stop_status != 0) return stop_status;
  if (list->read_failed()) {
    write_standard_error("idx2bmp-batch: reading the list of images failed\n");
    return kExitFailure;
  }
  return figures.failed == 0 && not_started == 0 && log_written ? kExitSuccess : kExitFailure;
}

}  // namespace idx2bmp::batch
