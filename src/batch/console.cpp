// Reports and the progress line.
#include "batch/console.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "batch/run_log.h"
#include "platform/standard_streams.h"
#include "platform/terminal_width.h"

namespace idx2bmp::batch {
namespace {

// When the terminal does not say how wide it is.
constexpr std::size_t kAssumedColumns = 80;

std::size_t done(const ProgressFigures& figures) {
  return figures.converted + figures.skipped + figures.failed;
}

// Images a second so far. At zero seconds it gives 0 instead of dividing by zero, and
// progress_fields then leaves out the time left.
double rate(const ProgressFigures& figures) {
  return figures.seconds > 0 ? static_cast<double>(done(figures)) / figures.seconds : 0;
}

// "4:05", or "1:02:03" from an hour on.
std::string clock_time(double seconds) {
  // Rounded to the nearest second before the form is chosen, so 3599.6 becomes 3600 and prints as
  // 1:00:00, not 60:00.
  const auto whole = static_cast<unsigned long long>(seconds + 0.5);
  char text[48];
  if (whole < 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu", whole / 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60,
                  whole % 60);
  }
  return text;
}

// A total given from the start wins; otherwise the count of listed images serves once the list has
// ended, as it can no longer grow.
std::optional<std::size_t> total_of(const ProgressFigures& figures) {
  if (figures.total) return figures.total;
  if (figures.list_done) return figures.listed;
  return std::nullopt;
}

// The fields in the order they matter to a reader, so a narrow terminal
// drops the last ones first.
std::vector<std::string> progress_fields(const ProgressFigures& figures) {
  std::vector<std::string> fields;
  const std::optional<std::size_t> total = total_of(figures);
  std::string images = std::to_string(done(figures));
  if (total) images.append("/").append(std::to_string(*total));
  fields.push_back(images + " images");
  if (const std::optional<double> left = seconds_left(figures)) {
    fields.push_back(clock_time(*left) + " left");
  }
  fields.push_back(std::to_string(figures.failed) + " failed");
  if (figures.skipped > 0) fields.push_back(std::to_string(figures.skipped) + " skipped");
  fields.push_back(std::to_string(static_cast<unsigned long long>(rate(figures) + 0.5)) + "/s");
  return fields;
}

}  // namespace

std::optional<double> seconds_left(const ProgressFigures& figures) {
  const std::optional<std::size_t> total = total_of(figures);
  const std::size_t ended = figures.converted + figures.failed;
  if (!total || *total <= done(figures) || ended == 0 || figures.seconds <= 0) return std::nullopt;
  // Skips are decided as the list is read, ahead of the conversions: those
  // read and not done are conversions waiting their turn.
  const std::size_t read_so_far = std::max(figures.listed, done(figures));
  const double waiting = static_cast<double>(read_so_far - done(figures));
  const double unread = static_cast<double>(*total > read_so_far ? *total - read_so_far : 0);
  const double share_to_convert =
      static_cast<double>(read_so_far - figures.skipped) / static_cast<double>(read_so_far);
  return (waiting + unread * share_to_convert) * figures.seconds / static_cast<double>(ended);
}

std::string progress_line(const ProgressFigures& figures, std::size_t width) {
  const std::vector<std::string> fields = progress_fields(figures);
  std::string line = fields.front().substr(0, width);
  for (std::size_t i = 1; i < fields.size(); ++i) {
    // The 2 is for the comma and space. Stopping at the first field that does not fit keeps the
    // order: at width 22, "120/2000 images" (15) cannot take "0:04 left" (9), and a later "480/s"
    // is not tried though it would fit.
    if (line.size() + 2 + fields[i].size() > width) break;
    line.append(", ").append(fields[i]);
  }
  return line;
}

std::string_view summary_line(const ProgressFigures& figures, std::span<char> room) noexcept {
  const int length =
      std::snprintf(room.data(), room.size(), "%zu converted, %zu skipped, %zu failed in %.1f s\n",
                    figures.converted, figures.skipped, figures.failed, figures.seconds);
  if (length < 0 || room.empty()) return {};
  return std::string_view(room.data(), std::min(static_cast<std::size_t>(length), room.size() - 1));
}

ConsoleStreams standard_console_streams() {
  return {write_standard_output, write_standard_error, standard_error_columns};
}

Console::Console(bool progress_shown, bool on_terminal, ConsoleStreams streams)
    : progress_shown_(progress_shown), on_terminal_(on_terminal), streams_(std::move(streams)) {}

void Console::report(std::string_view text) {
  // One lock covers erasing and writing, so no redraw can put the line back in between.
  std::lock_guard lock(mutex_);
  erase_locked();
  streams_.output(text);
}

void Console::report_in_pieces(std::string_view image_path, std::string_view report) {
  std::lock_guard lock(mutex_);
  erase_locked();
  streams_.output("Failed image: ");
  write_escaped_field(image_path, streams_.output);
  streams_.output("\n");
  streams_.output(report);
}

void Console::show_progress(const ProgressFigures& figures) {
  if (!progress_shown_) return;
  if (!on_terminal_) {
    if (figures.seconds < next_log_line_at_) return;
    // Counted from this line, not in fixed steps: one written at 10.3 seconds puts the next at
    // 20.3 or later.
    next_log_line_at_ = figures.seconds + kLogInterval;
    const std::string line = progress_line(figures) + "\n";
    std::lock_guard lock(mutex_);
    streams_.error(line);
    return;
  }
  const std::size_t width = usable_width();
  const std::string line = progress_line(figures, width);
  // Padded over what is left of a longer previous line, never past the
  // width: a terminal made narrower would wrap the padding.
  std::string text = "\r" + line;
  std::lock_guard lock(mutex_);
  const std::size_t stale = std::min(drawn_length_, width);
  if (line.size() < stale) text.append(stale - line.size(), ' ');
  streams_.error(text);
  // The padding is not counted: it is blank, so the next redraw has nothing of it to cover.
  drawn_length_ = line.size();
}

void Console::clear_progress() {
  std::lock_guard lock(mutex_);
  erase_locked();
}

// The last column stays empty: a line that fills it leaves the cursor
// waiting to wrap, and a Windows console wraps at once.
std::size_t Console::usable_width() const {
  const std::size_t columns = streams_.error_columns().value_or(kAssumedColumns);
  return columns > 1 ? columns - 1 : 1;
}

// Needs mutex_ held by the caller; taking it again here would deadlock. drawn_length_ stays 0 when
// standard error is no terminal, so no carriage returns reach a log.
void Console::erase_locked() {
  if (drawn_length_ == 0) return;
  // Two more than the columns to blank, for the carriage returns at both ends: a line of 20
  // becomes a return, 20 spaces and a return.
  std::string text(std::min(drawn_length_, usable_width()) + 2, ' ');
  text.front() = text.back() = '\r';
  streams_.error(text);
  drawn_length_ = 0;
}

}  // namespace idx2bmp::batch
