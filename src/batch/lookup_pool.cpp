#include "batch/lookup_pool.h"

#include <algorithm>
#include <new>
#include <utility>

#include "platform/thread_start.h"

namespace idx2bmp::batch {
namespace {

// Indices taken at a time: enough to make the taking cheap beside the
// look-ups, few enough to share out a block evenly.
constexpr std::size_t kShare = 16;

}  // namespace

LookupPool::LookupPool(unsigned helpers) {
  try {
    helpers_.reserve(helpers);
  } catch (const std::bad_alloc&) {
    return;
  }
  for (unsigned i = 0; i < helpers; ++i) {
    std::thread helper;
    if (!start_thread(helper, [this] { help(); })) break;
    helpers_.push_back(std::move(helper));
  }
}

LookupPool::~LookupPool() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  work_given_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
}

void LookupPool::for_each(std::size_t count, const LookUp& look_up, std::size_t alone) {
  std::unique_lock lock(mutex_);
  look_up_ = &look_up;
  count_ = count;
  alone_ = alone;
  next_ = 0;
  ++block_;
  if (!helpers_.empty() && (count > kShare || alone > 0)) work_given_.notify_all();
  take_shares();
  // A helper may still be on its last share; none takes one after this.
  work_done_.wait(lock, [&] { return helpers_busy_ == 0; });
  look_up_ = nullptr;
  count_ = 0;
}

void LookupPool::help() {
  std::unique_lock lock(mutex_);
  std::size_t seen = block_;
  for (;;) {
    work_given_.wait(lock, [&] { return ending_ || block_ != seen; });
    if (ending_) return;
    seen = block_;
    ++helpers_busy_;
    take_shares();
    if (--helpers_busy_ == 0) work_done_.notify_one();
  }
}

// With the lock held, released while looking up: shares until none is left.
// A helper that wakes after the block is done finds nothing left.
void LookupPool::take_shares() {
  while (next_ < count_) {
    const LookUp& look_up = *look_up_;
    const std::size_t first = next_;
    const std::size_t end = first < alone_ ? first + 1 : std::min(count_, first + kShare);
    next_ = end;
    mutex_.unlock();
    look_up(first, end);
    mutex_.lock();
  }
}

}  // namespace idx2bmp::batch
