// The one writer of the images' outcomes: it counts each image that ends,
// writes its joblog record and, for a failure, its report on standard
// output, whole even when memory runs out for it.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "batch/console.h"
#include "batch/image_item.h"
#include "batch/image_job.h"
#include "batch/run_log.h"

namespace idx2bmp::batch {

class Ledger {
 public:
  Ledger(Console& console, RunLog& log) : console_(console), log_(log) {}

  // The run's own files, which no image or output may be.
  const RunLog& log() const { return log_; }

  // An image a job ended; whatever memory is left, it is counted once.
  void record(const ImageItem& item, const JobOutcome& outcome);
  // An image whose output is up to date: the seconds the look took.
  void skipped(const ImageItem& item, double seconds);
  // The images of a block whose look-up found them up to date, those of
  // seconds[i] >= 0 (the seconds it took), found together: each counted,
  // their joblog lines written at once.
  void skipped_together(const std::vector<ImageItem>& block, const std::vector<double>& seconds);
  // An image never started (a stop); not counted: the run counts those
  // from what is left.
  void not_started(const ImageItem& item, std::string_view why = "");

  // The counts so far, into the figures.
  void count_into(ProgressFigures& figures) const;
  // The images that ended lacking bytes of their header's size.
  std::size_t short_images() const { return short_.load(); }

 private:
  void count(Outcome outcome);
  void report_failure(const std::string& image_path, const std::string& report);
  void report_not_right(const std::string& output_path, const std::string& what);

  Console& console_;
  RunLog& log_;
  std::atomic<std::size_t> converted_{0};
  std::atomic<std::size_t> skipped_{0};
  std::atomic<std::size_t> failed_{0};
  std::atomic<std::size_t> right_{0};
  std::atomic<std::size_t> missing_{0};
  std::atomic<std::size_t> different_{0};
  std::atomic<std::size_t> short_{0};
};

}  // namespace idx2bmp::batch
