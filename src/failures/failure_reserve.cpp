// The reserve is one block of the heap: freed, it is where the next small
// allocations come from, the exception object and the report's strings.
#include "failures/failure_reserve.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace idx2bmp {
namespace {

// Enough for the exception object, the program's file name and a report
// of the longest length with the copies made while it is built.
constexpr std::size_t kReserveSize = 16 * 1024;

std::atomic<void*> reserve{nullptr};

// The failed request is not tried again: the reserve is for the report.
void give_reserve_and_fail() {
  release_failure_reserve();
  throw std::bad_alloc();
}

}  // namespace

bool take_failure_reserve() noexcept {
  if (reserve.load() == nullptr) {
    void* block = std::malloc(kReserveSize);
    if (block == nullptr) return false;
    void* none = nullptr;
    if (!reserve.compare_exchange_strong(none, block)) std::free(block);
  }
  std::set_new_handler(give_reserve_and_fail);
  return true;
}

void release_failure_reserve() noexcept { std::free(reserve.exchange(nullptr)); }

}  // namespace idx2bmp
