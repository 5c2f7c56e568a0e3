// What the batch writes while it runs: failure reports on standard output,
// each whole, and the progress on standard error.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace idx2bmp::batch {

struct ProgressFigures {
  std::size_t converted = 0, skipped = 0, failed = 0;
  std::size_t listed = 0;            // images read from the list so far
  std::optional<std::size_t> total;  // known from the start for operands and a regular-file list
  bool list_done = false;
  double seconds = 0;  // since the first image was handed out
};

// The seconds the conversions still to come will take: those read from
// the list and not yet done, and the rest of the list in the share of the
// images read so far that were not skipped (the rest will have its skips
// too), at the rate conversions (converted or failed) have ended so far.
// Skips, far quicker, count for nothing. None without a total, with
// nothing left, or before the first conversion has ended.
std::optional<double> seconds_left(const ProgressFigures& figures);

// "120/2000 images, 0:04 left, 1 failed, 480/s" (the rate that of every
// image done, skips included); "3 skipped" after the
// failures when any were; without a total, "120 images, 1 failed, 480/s".
// Only the fields that fit in width columns, whole, from the first; the
// first alone cut to the width when even it is wider.
std::string progress_line(const ProgressFigures& figures, std::size_t width = std::string::npos);

// "1999 converted, 0 skipped, 1 failed in 4.2 s", with its line break,
// written into room (its end cut where room is too small) without the heap:
// the counts end the run even when memory has run out.
std::string_view summary_line(const ProgressFigures& figures, std::span<char> room) noexcept;

// Where the console writes, and how wide the terminal is; tests give their own.
struct ConsoleStreams {
  std::function<void(std::string_view)> output;
  std::function<void(std::string_view)> error;
  std::function<std::optional<std::size_t>()> error_columns;
};
ConsoleStreams standard_console_streams();

class Console {
 public:
  // progress_shown: whether show_progress shows anything; on_terminal:
  // whether standard error is a terminal, where the line is redrawn in place.
  Console(bool progress_shown, bool on_terminal)
      : Console(progress_shown, on_terminal, standard_console_streams()) {}
  Console(bool progress_shown, bool on_terminal, ConsoleStreams streams);

  // Writes one failure report whole; the progress line, if drawn, is erased
  // first and comes back with the next redraw.
  void report(std::string_view text);

  // As report("Failed image: " + the image's path escaped as in the joblog
  // + "\n" + report), but written a piece at a time: it allocates nothing,
  // so that memory running out cannot lose the image's name.
  void report_in_pieces(std::string_view image_path, std::string_view report);

  // Called a few times a second. On a terminal, redraws the line over the
  // previous one, fitted to the terminal's width as it is now. Otherwise
  // writes whole lines, at most one per kLogInterval of figures.seconds (the
  // first once that much has passed), so that a log is not flooded.
  void show_progress(const ProgressFigures& figures);

  // Erases the progress line, if drawn, leaving the cursor where it began.
  void clear_progress();

  static constexpr double kLogInterval = 10;

 private:
  std::size_t usable_width() const;
  void erase_locked();

  const bool progress_shown_;
  const bool on_terminal_;
  const ConsoleStreams streams_;
  std::mutex mutex_;
  std::size_t drawn_length_ = 0;
  double next_log_line_at_ = kLogInterval;
};

}  // namespace idx2bmp::batch
