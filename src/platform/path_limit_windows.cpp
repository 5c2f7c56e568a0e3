// The longest path on Windows: 32767 UTF-16 units. A narrow path spends at
// most 3 bytes on one unit (UTF-8 as the active code page), so no path
// the system accepts is longer in bytes than that.
#include "platform/path_limit.h"

namespace idx2bmp {

std::size_t longest_path_bytes() noexcept { return 32767 * 3; }

}  // namespace idx2bmp
