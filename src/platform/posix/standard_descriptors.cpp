// The standard descriptors 0, 1 and 2 on POSIX systems.
#include "platform/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace idx2bmp {

ClosedAtStart open_closed_standard_streams() noexcept {
  ClosedAtStart closed;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDIN_FILENO) closed.standard_input = true;
    // The lowest free number: this one, as every lower one is open by now.
    // Without /dev/null (a bare chroot) the number stays free.
    while (open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) < 0 && errno == EINTR) {
    }
  }
  return closed;
}

}  // namespace idx2bmp
