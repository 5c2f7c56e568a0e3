// The replacement of the global operator new and delete behind
// FailingAllocations: every form of new takes its memory from malloc (or
// aligned_alloc), every form of delete gives it back with free.
#include "support/failing_allocation.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace idx2bmp::test {
namespace {

// Each form of operator new ends in allocate(), which asks refuses() before it takes memory with
// take(); the nothrow forms go through allocate_or_null(), which turns the exception into a null
// pointer. A FailingAllocations object holds nothing itself: it restarts the count and raises the
// flag below, and both are shared by the whole process, so two objects alive at once would share
// one count. When the object goes, the flag drops and requests reach the heap directly.
std::atomic<bool> armed{false};
// Constant initialisation is required here because operator new can run in another file's static
// constructors, before any dynamic initialisation of this one.
constinit FailureCount count;

// The flag is tested first, so allocations made while nothing is armed do not use up places in the
// count.
bool refuses() noexcept { return armed.load(std::memory_order_relaxed) && count.fails_now(); }

void* take(std::size_t size, std::size_t alignment) noexcept {
  // malloc(0) may return null, which allocate() would take for exhausted memory.
  if (size == 0) size = 1;
  // malloc already meets alignments up to this one. Above it the size is rounded up: 100 bytes
  // aligned to 64 become 163 / 64 * 64 = 128.
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  // aligned_alloc wants a multiple of the alignment.
  return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

// As the standard's operator new: on failure the new handler is called,
// and with none std::bad_alloc thrown.
void* allocate(std::size_t size, std::size_t alignment) {
  // Each round asks refuses() again, so one request whose handler returns can meet several
  // refusals. The loop ends with memory, with no handler left, or with an exception from the
  // handler.
  for (;;) {
    if (!refuses()) {
      if (void* memory = take(size, alignment)) return memory;
    }
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* allocate_or_null(std::size_t size, std::size_t alignment) noexcept {
  try {
    return allocate(size, alignment);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

FailingAllocations::FailingAllocations(const CallFailure& failure) {
  // The count restarts before the flag goes up; the other way round, an allocation in between
  // would be judged by the previous object's count.
  count.start(failure);
  armed.store(true);
}

FailingAllocations::~FailingAllocations() { armed.store(false); }

std::uint64_t FailingAllocations::failed() const { return count.failed(); }

}  // namespace idx2bmp::test

using idx2bmp::test::allocate;
using idx2bmp::test::allocate_or_null;
// The same limit as in take(), so the forms without an alignment argument use malloc.
constexpr std::size_t kPlain = alignof(std::max_align_t);

void* operator new(std::size_t size) { return allocate(size, kPlain); }
void* operator new[](std::size_t size) { return allocate(size, kPlain); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_or_null(size, kPlain);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_or_null(size, kPlain);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate_or_null(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate_or_null(size, static_cast<std::size_t>(alignment));
}

// free() accepts memory from malloc and aligned_alloc alike and ignores null, so the size and
// alignment arguments go unused in the forms below.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(memory);
}
