// The command-line splitting rule, kept free of system calls so that every
// platform can test it.
#include "command_line/split.h"

namespace idx2bmp {
namespace {

constexpr std::size_t kLongestArgument = 4096;

bool is_blank_or_control(unsigned char c) { return c >= 1 && c <= 32; }

// Walks the items of the line in order. An item's characters are collected
// only when keep(index) says so; each item then goes to take(index, item),
// which returns false to stop the walk.
template <class Keep, class Take>
void walk_command_line(std::string_view line, Keep keep, Take take) {
  std::size_t pos = 0;
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(line[i]); };
  for (std::size_t index = 0;; ++index) {
    // Blanks, control characters and empty "" pairs before an argument.
    for (;;) {
      while (pos < line.size() && is_blank_or_control(at(pos))) ++pos;
      if (pos + 1 < line.size() && line[pos] == '"' && line[pos + 1] == '"') {
        pos += 2;
        continue;
      }
      break;
    }
    if (pos >= line.size() || at(pos) == 0) return;

    const bool kept = keep(index);
    std::string argument;
    std::size_t length = 0;
    auto append = [&](char c) {
      if (kept) argument += c;
      ++length;
    };
    while (pos < line.size() && at(pos) > 32 && length < kLongestArgument) {
      if (line[pos] != '"') {
        append(line[pos++]);
        continue;
      }
      // A quoted stretch: runs to the next quote or the end of the line.
      for (++pos; pos < line.size() && line[pos] != '"'; ++pos) {
        if (length < kLongestArgument) append(line[pos]);
      }
      if (pos < line.size()) ++pos;
    }
    if (!take(index, std::move(argument))) return;
  }
}

}  // namespace

std::vector<std::string> split_command_line(std::string_view line) {
  std::vector<std::string> items;
  walk_command_line(
      line, [](std::size_t) { return true; },
      [&](std::size_t, std::string item) {
        items.push_back(std::move(item));
        return true;
      });
  return items;
}

std::size_t command_line_item_count(std::string_view line) noexcept {
  std::size_t count = 0;
  walk_command_line(
      line, [](std::size_t) { return false; },
      [&](std::size_t, std::string) {
        ++count;
        return true;
      });
  return count;
}

std::string command_line_item(std::string_view line, std::size_t n) {
  std::string found;
  walk_command_line(
      line, [n](std::size_t index) { return index == n; },
      [&](std::size_t index, std::string item) {
        if (index != n) return true;
        found = std::move(item);
        return false;
      });
  return found;
}

}  // namespace idx2bmp
