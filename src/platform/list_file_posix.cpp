// List files on POSIX systems.
#include <sys/stat.h>

#include <climits>

#include "platform/list_file.h"

namespace idx2bmp {

// PATH_MAX counts the terminating NUL.
std::size_t longest_path_bytes() noexcept { return PATH_MAX - 1; }

bool is_regular_file(std::FILE* stream) noexcept {
  struct stat status;
  return fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace idx2bmp
