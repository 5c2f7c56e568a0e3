// Command-line arguments on POSIX systems, which pass them already split.
#include "platform/command_line.h"

namespace idx2bmp {
namespace {

int stored_count = 0;
char** stored_values = nullptr;

}  // namespace

void set_command_line(int argc, char** argv) noexcept {
  stored_count = argc;
  stored_values = argv;
}

std::size_t command_line_argument_count() noexcept {
  return stored_count > 1 ? static_cast<std::size_t>(stored_count - 1) : 0;
}

std::vector<std::string> command_line_arguments() {
  if (stored_count <= 1) return {};
  return std::vector<std::string>(stored_values + 1, stored_values + stored_count);
}

// Copied only when asked for, inside the run: the arguments it ignores cost
// nothing, and memory running out for those it uses is reported.
std::string command_line_argument(int n) {
  return n >= 1 && n < stored_count ? std::string(stored_values[n]) : std::string();
}

}  // namespace idx2bmp
