// Command-line arguments on Windows, which hands the program one string.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <vector>

#include "platform/command_line.h"

namespace idx2bmp {
namespace {

const std::vector<std::string>& arguments() {
  static const std::vector<std::string> split = split_command_line(GetCommandLineA());
  return split;
}

}  // namespace

// The C run-time's argv follows other quoting rules; the raw line decides.
void set_command_line(int, char**) {}

std::string command_line_argument(int n) {
  const auto& split = arguments();
  return n >= 1 && static_cast<std::size_t>(n) < split.size() ? split[n] : std::string();
}

}  // namespace idx2bmp
