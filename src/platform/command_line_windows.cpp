// Command-line arguments on Windows, which hands the program one string.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <vector>

#include "platform/command_line.h"

namespace idx2bmp {

// The C run-time's argv follows other quoting rules; the raw line decides.
void set_command_line(int, char**) {}

const std::vector<std::string>& command_line_items() {
  static const std::vector<std::string> split = split_command_line(GetCommandLineA());
  return split;
}

}  // namespace idx2bmp
