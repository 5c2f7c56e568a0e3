// The batch run: tables, workers, progress and the exit status.
#include "batch/batch_run.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <semaphore>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "batch/console.h"
#include "batch/path_list.h"
#include "batch/work_queue.h"
#include "convert.h"
#include "failure_report.h"
#include "platform/failure.h"
#include "platform/processors.h"
#include "platform/program.h"
#include "platform/standard_streams.h"
#include "platform/stop_request.h"

namespace idx2bmp::batch {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRedrawInterval = std::chrono::milliseconds(200);

struct Counters {
  std::atomic<std::size_t> converted{0};
  std::atomic<std::size_t> failed{0};
  std::atomic<unsigned> workers_running{0};
};

class Batch {
 public:
  Batch(PathList& list, const Palette& palette, bool progress_shown)
      : queue_(list, [] { return stop_request_status() != 0; }),
        palette_(palette),
        console_(progress_shown, standard_error_is_terminal()),
        module_(program_file_name()) {}

  // Converts one image; a failure is reported and counted.
  void convert(const WorkItem& item) {
    std::string report;
    try {
      // A list entry longer than any path fails as a path that cannot be opened.
      if (item.too_long) raise_failure<EFOpenError>("Cannot open file " + item.image_path);
      ConversionSettings settings;
      settings.image_hold = Hold::shared_read;
      settings.encoding = encoding_;
      settings.replacement = OutputReplacement::whole_or_nothing;
      convert_to_bitmap(item.image_path, item.output_path, palette_, settings);
      counters_.converted.fetch_add(1);
      return;
    } catch (const Exception&) {
      report = current_failure_report(module_);
    } catch (const std::bad_alloc&) {
      report = current_failure_report(module_);
    }
    counters_.failed.fetch_add(1);
    if (!report.empty()) console_.report(report);
  }

  void work() {
    try {
      std::optional<WorkItem> item = queue_.take();
      while (item) {
        convert(*item);
        std::optional<WorkItem> next = queue_.finish(*item);
        item = next ? std::move(next) : queue_.take();
      }
    } catch (const std::bad_alloc&) {
      // Memory ran out in the queue itself, outside any one image: reported
      // and counted as a failure, and this worker takes no more.
      counters_.failed.fetch_add(1);
      const std::string report = current_failure_report(module_);
      if (!report.empty()) console_.report(report);
    }
    if (counters_.workers_running.fetch_sub(1) == 1) workers_ended_.release();
  }

  // Starts the workers; false when not even one could be started.
  bool start(unsigned jobs) {
    started_at_ = Clock::now();
    // A second thread per conversion only pays where a processor is free
    // for it; where every processor converts, it only moves the encoded rows
    // between processors' caches.
    encoding_ = std::uint64_t{jobs} * 2 <= available_processor_count()
                    ? RowEncoding::on_second_thread
                    : RowEncoding::in_turn;
    // Taken now: a vector growing while its threads run could not be given up.
    workers_.reserve(jobs);
    for (unsigned i = 0; i < jobs; ++i) {
      counters_.workers_running.fetch_add(1);
      if (!start_worker()) {
        counters_.workers_running.fetch_sub(1);
        break;
      }
    }
    return !workers_.empty();
  }

  // False when the system gives no thread, or no memory for its state:
  // the batch goes on with the workers it has.
  bool start_worker() {
    try {
      workers_.emplace_back([this] { work(); });
      return true;
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    return false;
  }

  // Redraws the progress line until every worker is done, or until a stop
  // was requested and no conversion is left under way. Returns whether the
  // workers all ended (else some are blocked reading the list).
  bool wait_for_workers() {
    for (;;) {
      try {
        console_.show_progress(figures());
      } catch (const std::bad_alloc&) {
        // No line this time, for want of memory. The workers must not be
        // left running behind an escaping failure: their threads would end
        // the process.
      }
      const auto until = Clock::now() + kRedrawInterval;
      while (Clock::now() < until) {
        if (counters_.workers_running.load() == 0) return true;
        if (stop_request_status() != 0 && !conversions_under_way()) return false;
        // Wakes at once when the last worker ends, so that a short batch
        // waits for no poll; the count above then decides (a release by a
        // worker that ended before the next was started only wakes it).
        workers_ended_.try_acquire_for(std::chrono::milliseconds(10));
      }
    }
  }

  void join() {
    for (std::thread& worker : workers_) worker.join();
  }

  // The workers still blocked in reading the list are left to the end of
  // the process.
  void abandon() {
    for (std::thread& worker : workers_) worker.detach();
  }

  ProgressFigures figures() const {
    ProgressFigures figures;
    figures.converted = counters_.converted.load();
    figures.failed = counters_.failed.load();
    figures.listed = queue_.listed();
    figures.list_done = queue_.list_done();
    if (figures.list_done) figures.total = figures.listed;
    figures.seconds = std::chrono::duration<double>(Clock::now() - started_at_).count();
    return figures;
  }

  Console& console() { return console_; }

 private:
  bool conversions_under_way() const { return queue_.busy(); }

  WorkQueue queue_;
  const Palette& palette_;
  Console console_;
  const std::string module_;
  Counters counters_;
  // Released by a worker that leaves none running (more than once should
  // one end before the next is started).
  std::counting_semaphore<> workers_ended_{0};
  std::vector<std::thread> workers_;
  Clock::time_point started_at_;
  RowEncoding encoding_ = RowEncoding::in_turn;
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

}  // namespace

int run_batch(const Options& options) {
  std::unique_ptr<PathList> list;
  try {
    list = open_list(options);
  } catch (const std::runtime_error& error) {
    write_standard_error(std::string("idx2bmp-batch: ") + error.what() + "\n");
    return kExitFailure;
  }
  catch_stop_requests();

  // A table that cannot be opened leaves here, before any image, for the
  // failure report around the whole run.
  const Palette palette = LoadPalette(options.low_table, options.high_table, Hold::shared_read);

  const bool progress_shown = progress_wanted(options.progress);
  Batch batch(*list, palette, progress_shown);
  if (!batch.start(options.jobs != 0 ? options.jobs : available_processor_count())) {
    write_standard_error("idx2bmp-batch: cannot start a worker thread\n");
    return kExitFailure;
  }
  const bool all_ended = batch.wait_for_workers();
  if (all_ended) batch.join();

  const ProgressFigures figures = batch.figures();
  const int stop_status = stop_request_status();
  batch.console().clear_progress();
  if (progress_shown || stop_status != 0) write_standard_error(summary_line(figures));
  if (!all_ended) {
    batch.abandon();
    std::_Exit(stop_status);  // no destructor may wait for the blocked readers
  }
  if (stop_status != 0) return stop_status;
  if (list->read_failed()) {
    write_standard_error("idx2bmp-batch: reading the list of images failed\n");
    return kExitFailure;
  }
  return figures.failed == 0 ? kExitSuccess : kExitFailure;
}

}  // namespace idx2bmp::batch
