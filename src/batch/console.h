// What the batch writes while it runs: failure reports on standard output,
// each whole, and the progress line on standard error.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace idx2bmp::batch {

struct ProgressFigures {
  std::size_t converted = 0, skipped = 0, failed = 0;
  std::size_t listed = 0;    // images read from the list so far
  std::optional<std::size_t> total;
  bool list_done = false;    // listed is then the total
  double seconds = 0;        // since the first image was handed out
};

// "120/2000 images, 1 failed, 480/s, 0:04 left"; without a total (the list
// still being read), "120 images, 1 failed, 480/s".
std::string progress_line(const ProgressFigures& figures);

// "1999 converted, 1 failed in 4.2 s"
std::string summary_line(const ProgressFigures& figures);

class Console {
 public:
  Console(bool progress_shown, bool /*on_terminal*/) : progress_shown_(progress_shown) {}

  // Writes one failure report whole; the progress line, if drawn, is erased
  // first and comes back with the next redraw.
  void report(std::string_view text);

  // Draws the line over the previous one. Nothing unless progress is shown.
  void show_progress(const ProgressFigures& figures);

  // Erases the progress line, if drawn.
  void clear_progress();

 private:
  void erase_locked();

  const bool progress_shown_;
  std::mutex mutex_;
  std::size_t drawn_length_ = 0;
};

}  // namespace idx2bmp::batch
