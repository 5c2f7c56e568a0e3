// The console's width on Windows: its visible window, not its buffer.
#include "platform/terminal_width.h"

#include <windows.h>

namespace idx2bmp {

std::optional<std::size_t> standard_error_columns() noexcept {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return std::nullopt;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  if (columns <= 0) return std::nullopt;
  return static_cast<std::size_t>(columns);
}

}  // namespace idx2bmp
