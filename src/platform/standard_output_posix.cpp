// Standard output on POSIX systems.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/standard_output.h"

namespace idx2bmp {

void write_standard_output(std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    // A caller may have made standard output non-blocking: a full pipe then
    // says EAGAIN, and the report waits until the pipe can take it.
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd room{STDOUT_FILENO, POLLOUT, 0};
      if (::poll(&room, 1, -1) >= 0 || errno == EINTR) continue;
      return;
    }
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace idx2bmp
