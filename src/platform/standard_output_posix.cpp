// Standard output on POSIX systems.
#include <unistd.h>

#include <cerrno>

#include "platform/standard_output.h"

namespace idx2bmp {

void write_standard_output(std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace idx2bmp
