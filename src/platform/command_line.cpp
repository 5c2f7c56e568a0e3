// The command-line splitting rule, kept free of system calls so that every
// platform can test it.
#include "platform/command_line.h"

namespace idx2bmp {
namespace {

constexpr std::size_t kLongestArgument = 4096;

bool is_blank_or_control(unsigned char c) { return c >= 1 && c <= 32; }

}  // namespace

std::vector<std::string> split_command_line(std::string_view line) {
  std::vector<std::string> items;
  std::size_t pos = 0;
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(line[i]); };
  for (;;) {
    // Blanks, control characters and empty "" pairs before an argument.
    for (;;) {
      while (pos < line.size() && is_blank_or_control(at(pos))) ++pos;
      if (pos + 1 < line.size() && line[pos] == '"' && line[pos + 1] == '"') {
        pos += 2;
        continue;
      }
      break;
    }
    if (pos >= line.size() || at(pos) == 0) break;

    std::string argument;
    while (pos < line.size() && at(pos) > 32 && argument.size() < kLongestArgument) {
      if (line[pos] != '"') {
        argument += line[pos++];
        continue;
      }
      // A quoted stretch: runs to the next quote or the end of the line.
      for (++pos; pos < line.size() && line[pos] != '"'; ++pos) {
        if (argument.size() < kLongestArgument) argument += line[pos];
      }
      if (pos < line.size()) ++pos;
    }
    items.push_back(std::move(argument));
  }
  return items;
}

}  // namespace idx2bmp
