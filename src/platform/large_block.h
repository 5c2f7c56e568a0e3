// Large blocks of memory straight from the system, for stores that a
// picture's size makes too big for the ordinary heap to serve cheaply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace idx2bmp {

// An uninitialised block of bytes, given back to the system when destroyed.
class LargeBlock {
 public:
  LargeBlock() noexcept = default;

  // A block of size bytes (at least 1); an empty block (data() null) when the
  // system cannot give that much. Where the system offers it, the block is
  // backed by large pages, so that its first touch costs far fewer faults.
  static LargeBlock allocate(std::size_t size) noexcept;

  LargeBlock(LargeBlock&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        mapping_(std::exchange(other.mapping_, nullptr)),
        mapping_size_(std::exchange(other.mapping_size_, 0)) {}
  LargeBlock& operator=(LargeBlock&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      mapping_ = std::exchange(other.mapping_, nullptr);
      mapping_size_ = std::exchange(other.mapping_size_, 0);
    }
    return *this;
  }
  LargeBlock(const LargeBlock&) = delete;
  LargeBlock& operator=(const LargeBlock&) = delete;
  ~LargeBlock() { release(); }

  std::uint8_t* data() const noexcept { return data_; }
  std::uint8_t& operator[](std::size_t index) const noexcept { return data_[index]; }
  explicit operator bool() const noexcept { return data_ != nullptr; }

  // Gives the memory back; the block is then empty.
  void release() noexcept;

 private:
  std::uint8_t* data_ = nullptr;
  // What the system handed out, which may start before data_ and be longer.
  void* mapping_ = nullptr;
  std::size_t mapping_size_ = 0;
};

}  // namespace idx2bmp
