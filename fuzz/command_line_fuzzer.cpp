// libFuzzer target: arbitrary command lines split by split_command_line,
// compared with a character-by-character model of the splitting rule.
//
// The input is the command line up to its first zero byte, as the system
// hands it over: a C string.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "command_line/split.h"

namespace {

constexpr std::size_t kLongestArgument = 4096;

bool separates(unsigned char c) { return c >= 1 && c <= 32; }

// One state a character: between arguments, in an argument, in a quoted
// stretch. A stretch that runs past the longest argument keeps its first
// characters and still ends at its closing quote.
std::vector<std::string> model_split(std::string_view line) {
  enum class State { kBetween, kArgument, kQuoted };
  std::vector<std::string> items;
  std::string argument;
  State state = State::kBetween;
  for (std::size_t i = 0; i < line.size();) {
    const auto c = static_cast<unsigned char>(line[i]);
    switch (state) {
      case State::kBetween:
        if (separates(c)) {
          ++i;
        } else if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
          i += 2;  // an empty quoted argument is dropped
        } else {
          state = State::kArgument;
        }
        break;
      case State::kArgument:
        if (separates(c) || argument.size() == kLongestArgument) {
          items.push_back(std::move(argument));
          argument.clear();
          state = State::kBetween;
        } else if (c == '"') {
          state = State::kQuoted;
          ++i;
        } else {
          argument += static_cast<char>(c);
          ++i;
        }
        break;
      case State::kQuoted:
        if (c == '"') {
          state = State::kArgument;
        } else if (argument.size() < kLongestArgument) {
          argument += static_cast<char>(c);
        }
        ++i;
        break;
    }
  }
  if (state != State::kBetween) items.push_back(std::move(argument));
  return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* text = reinterpret_cast<const char*>(data);
  const std::string_view line(text, strnlen(text, size));

  const std::vector<std::string> items = idx2bmp::split_command_line(line);
  const std::vector<std::string> expected = model_split(line);
  if (items != expected) {
    std::fprintf(stderr, "command_line_fuzzer: %zu items, expected %zu\n", items.size(),
                 expected.size());
    for (std::size_t i = 0; i < items.size() || i < expected.size(); ++i) {
      std::fprintf(
          stderr, "  %zu: got %zu chars%s\n", i, i < items.size() ? items[i].size() : 0,
          i < items.size() && i < expected.size() && items[i] == expected[i] ? "" : " (differs)");
    }
    std::abort();
  }
  for (const std::string& item : items) {
    if (item.size() > kLongestArgument || item.find('"') != std::string::npos) std::abort();
  }
  // One item taken alone is the same as that item of the whole split.
  for (std::size_t n = 0; n <= items.size(); ++n) {
    const std::string alone = idx2bmp::command_line_item(line, n);
    if (alone != (n < items.size() ? items[n] : std::string())) {
      std::fprintf(stderr, "command_line_fuzzer: item %zu taken alone differs\n", n);
      std::abort();
    }
  }
  return 0;
}
