// Standard error on POSIX systems.
#include <unistd.h>

#include <cerrno>

#include "platform/terminal.h"

namespace idx2bmp {

// Writes to standard error until every byte is taken, going on after a short write; an error other
// than EINTR drops the rest.
bool standard_error_is_terminal() noexcept { return isatty(STDERR_FILENO) == 1; }

void write_standard_error(std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    // Interrupted before any byte went out: same bytes again.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace idx2bmp
