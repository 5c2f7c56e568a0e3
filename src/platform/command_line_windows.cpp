// Command-line arguments on Windows, which hands the program one string.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <vector>

#include "platform/command_line.h"

namespace idx2bmp {

// The C run-time's argv follows other quoting rules; the raw line decides.
void set_command_line(int, char**) noexcept {}

// Split on first use, inside the run, where memory running out is reported.
std::string command_line_argument(int n) {
  static const std::vector<std::string> items = split_command_line(GetCommandLineA());
  return n >= 1 && static_cast<std::size_t>(n) < items.size() ? items[n] : std::string();
}

}  // namespace idx2bmp
