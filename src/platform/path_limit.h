// The longest path the system accepts, in bytes. Only the batch program uses
// it, to bound what one entry of its list may hold.
#pragma once

#include <cstddef>

namespace idx2bmp {

// No longer path can be opened: a list entry past it names no file.
std::size_t longest_path_bytes() noexcept;

}  // namespace idx2bmp
