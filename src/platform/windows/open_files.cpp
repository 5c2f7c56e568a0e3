// Windows sets no limit on the handles a process holds open that a batch
// could come near.
#include "platform/open_files.h"

namespace idx2bmp {

std::optional<std::uint64_t> raise_open_file_limit() noexcept { return std::nullopt; }

}  // namespace idx2bmp
