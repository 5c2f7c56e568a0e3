// The terminal's width on POSIX systems: its window size.
#include "platform/terminal_width.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace idx2bmp {

std::optional<std::size_t> standard_error_columns() noexcept {
  winsize size{};
  // A terminal whose size was never set says 0 columns.
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return size.ws_col;
}

}  // namespace idx2bmp
