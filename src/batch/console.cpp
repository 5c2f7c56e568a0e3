// Reports and the progress line.
#include "batch/console.h"

#include <cstdio>

#include "platform/standard_streams.h"

namespace idx2bmp::batch {
namespace {

std::size_t done(const ProgressFigures& figures) {
  return figures.converted + figures.skipped + figures.failed;
}

double rate(const ProgressFigures& figures) {
  return figures.seconds > 0 ? static_cast<double>(done(figures)) / figures.seconds : 0;
}

std::string minutes_and_seconds(double seconds) {
  const auto whole = static_cast<unsigned long long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%llu:%02llu", whole / 60, whole % 60);
  return text;
}

}  // namespace

std::string progress_line(const ProgressFigures& figures) {
  std::string line = std::to_string(done(figures));
  if (figures.list_done) line.append("/").append(std::to_string(figures.listed));
  line += " images, " + std::to_string(figures.failed) + " failed, ";
  line += std::to_string(static_cast<unsigned long long>(rate(figures) + 0.5)) + "/s";
  if (figures.list_done && rate(figures) > 0) {
    const double left = static_cast<double>(figures.listed - done(figures)) / rate(figures);
    line += ", " + minutes_and_seconds(left) + " left";
  }
  return line;
}

std::string summary_line(const ProgressFigures& figures) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", figures.seconds);
  return std::to_string(figures.converted) + " converted, " + std::to_string(figures.skipped) +
         " skipped, " + std::to_string(figures.failed) +
         " failed in " + seconds + " s\n";
}

void Console::report(std::string_view text) {
  std::lock_guard lock(mutex_);
  erase_locked();
  write_standard_output(text);
}

void Console::show_progress(const ProgressFigures& figures) {
  if (!progress_shown_) return;
  const std::string line = progress_line(figures);
  std::lock_guard lock(mutex_);
  // Padded over what is left of a longer previous line.
  std::string text = "\r" + line;
  if (line.size() < drawn_length_) text.append(drawn_length_ - line.size(), ' ');
  write_standard_error(text);
  drawn_length_ = line.size();
}

void Console::clear_progress() {
  std::lock_guard lock(mutex_);
  erase_locked();
}

void Console::erase_locked() {
  if (drawn_length_ == 0) return;
  std::string text(drawn_length_ + 2, ' ');
  text.front() = text.back() = '\r';
  write_standard_error(text);
  drawn_length_ = 0;
}

}  // namespace idx2bmp::batch
