// The longest path on POSIX systems: PATH_MAX counts the terminating NUL.
#include <climits>

#include "platform/path_limit.h"

namespace idx2bmp {

std::size_t longest_path_bytes() noexcept { return PATH_MAX - 1; }

}  // namespace idx2bmp
