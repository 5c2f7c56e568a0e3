// Standard output and error on POSIX systems.
#include "platform/standard_streams.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/system_calls.h"

namespace idx2bmp {
namespace {

// 0 when every byte was written, else the error that stopped the write.
int write_whole(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    ssize_t written = system_calls.write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    // A caller may have made the stream non-blocking: a full pipe then says
    // EAGAIN, and the bytes wait until the pipe can take them.
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd room{fd, POLLOUT, 0};
      if (system_calls.poll(&room, 1, -1) >= 0 || errno == EINTR) continue;
      return errno;
    }
    if (written < 0) return errno;
    if (written == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace

void write_standard_output(std::string_view bytes) noexcept { write_whole(STDOUT_FILENO, bytes); }

void write_standard_error(std::string_view bytes) noexcept { write_whole(STDERR_FILENO, bytes); }

std::optional<std::string> write_standard_output_checked(std::string_view bytes) {
  const int error = write_whole(STDOUT_FILENO, bytes);
  if (error == 0) return std::nullopt;
  return std::strerror(error);
}

bool standard_error_is_terminal() noexcept { return isatty(STDERR_FILENO) == 1; }

}  // namespace idx2bmp
