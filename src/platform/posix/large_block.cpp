// Large blocks on POSIX systems: anonymous mappings, aligned so that Linux can
// back them with transparent huge pages.
#include "platform/large_block.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/posix/address_sanitizer.h"

#ifdef IDX2BMP_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace idx2bmp {
namespace {

// The huge-page size of x86-64 and most ARM64 systems; elsewhere the advice is
// merely not taken.
constexpr std::size_t kHugePageSize = std::size_t{2} << 20;

#ifdef IDX2BMP_ADDRESS_SANITIZER
// The mapping's length in whole pages: what the system really maps.
std::size_t whole_pages(std::size_t size) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return (size + page - 1) / page * page;
}
#endif

// AddressSanitizer knows nothing of mappings: the bytes past the block, up to
// the end of its last page, are marked unaddressable so that an overrun is
// reported as it would be on the heap.
void guard_slack([[maybe_unused]] std::uint8_t* data, [[maybe_unused]] std::size_t size,
                 [[maybe_unused]] std::size_t mapping_size) {
#ifdef IDX2BMP_ADDRESS_SANITIZER
  ASAN_POISON_MEMORY_REGION(data + size, whole_pages(mapping_size) - size);
#endif
}

}  // namespace

LargeBlock LargeBlock::allocate(std::size_t size) noexcept {
  LargeBlock block;
  if (size == 0 || size > SIZE_MAX - 2 * kHugePageSize) return block;
  if (size < kHugePageSize) {
    void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return block;
    block.data_ = static_cast<std::uint8_t*>(mapping);
    block.mapping_ = mapping;
    block.mapping_size_ = size;
    guard_slack(block.data_, size, size);
    return block;
  }
  const std::size_t mapped_size = (size + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
  // Mapped with room to spare, then cut to a huge-page boundary at both ends.
  const std::size_t spare_size = mapped_size + kHugePageSize;
  void* spare =
      mmap(nullptr, spare_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (spare == MAP_FAILED) return block;
  const auto start = reinterpret_cast<std::uintptr_t>(spare);
  const std::uintptr_t aligned = (start + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
  const std::size_t head = aligned - start;
  if (head > 0) munmap(spare, head);
  const std::size_t tail = spare_size - head - mapped_size;
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + mapped_size), tail);
#ifdef MADV_HUGEPAGE
  // Without huge pages a picture of a few hundred megabytes costs tens of
  // thousands of page faults, which take longer than reading its file.
  madvise(reinterpret_cast<void*>(aligned), mapped_size, MADV_HUGEPAGE);
#endif
  block.data_ = reinterpret_cast<std::uint8_t*>(aligned);
  block.mapping_ = block.data_;
  block.mapping_size_ = mapped_size;
  guard_slack(block.data_, size, mapped_size);
  return block;
}

void LargeBlock::release() noexcept {
  if (mapping_ != nullptr) {
#ifdef IDX2BMP_ADDRESS_SANITIZER
    // The sanitizer's marks outlive the mapping; a later one at the same
    // address must not inherit them.
    ASAN_UNPOISON_MEMORY_REGION(mapping_, whole_pages(mapping_size_));
#endif
    munmap(mapping_, mapping_size_);
  }
  data_ = nullptr;
  mapping_ = nullptr;
  mapping_size_ = 0;
}

}  // namespace idx2bmp
