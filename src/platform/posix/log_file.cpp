// Record files on POSIX systems.
#include "platform/log_file.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/posix/system_calls.h"

namespace idx2bmp {

// Creates the file or empties one already there, taking no lock; on failure errno still holds
// open's reason.
NativeFile create_log_file(const std::string& path) noexcept {
  int fd;
  // A stop signal, caught without SA_RESTART, can interrupt the open; that alone is tried again.
  do {
    fd = system_calls.open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? kInvalidFile : fd;
}

}  // namespace idx2bmp
