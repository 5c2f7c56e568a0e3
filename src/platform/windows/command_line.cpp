// Command-line arguments on Windows, which hands the program one string.
#include "platform/command_line.h"

#include <windows.h>

#include "command_line/split.h"

namespace idx2bmp {

// The C run-time's argv follows other quoting rules; the raw line decides.
void set_command_line(int, char**) noexcept {}

std::size_t command_line_argument_count() noexcept {
  const std::size_t items = command_line_item_count(GetCommandLineA());
  return items > 1 ? items - 1 : 0;
}

std::vector<std::string> command_line_arguments() {
  std::vector<std::string> items = split_command_line(GetCommandLineA());
  if (!items.empty()) items.erase(items.begin());
  return items;
}

// Only the argument asked for is copied, inside the run: the ones it ignores
// cost nothing, and memory running out for those it uses is reported.
std::string command_line_argument(int n) {
  return n >= 1 ? command_line_item(GetCommandLineA(), static_cast<std::size_t>(n)) : std::string();
}

}  // namespace idx2bmp
