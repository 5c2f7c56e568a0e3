// Large blocks on Windows: the process heap serves them as they are. Large
// pages there need a privilege that ordinary accounts lack.
#include "platform/large_block.h"

#include <new>

namespace idx2bmp {

LargeBlock LargeBlock::allocate(std::size_t size) noexcept {
  LargeBlock block;
  if (size == 0) return block;
  block.data_ = new (std::nothrow) std::uint8_t[size];
  block.mapping_ = block.data_;
  block.mapping_size_ = block.data_ != nullptr ? size : 0;
  return block;
}

void LargeBlock::release() noexcept {
  delete[] static_cast<std::uint8_t*>(mapping_);
  data_ = nullptr;
  mapping_ = nullptr;
  mapping_size_ = 0;
}

}  // namespace idx2bmp
