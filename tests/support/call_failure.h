// Which calls of one kind fail, the same for every in-process fault the
// tests make: a system call through the platform's table (FailingCall) or
// an allocation (FailingAllocations).
#pragma once

#include <atomic>
#include <cstdint>

namespace idx2bmp::test {

struct CallFailure {
  std::uint64_t nth = 0;      // the first call that fails, counted from 0 once installed
  bool from_then_on = false;  // every later call fails too; else that one alone
  int error = 0;              // the error code a failed system call leaves
};

// The calls counted, from any thread, and each one's failure decided.
class FailureCount {
 public:
  void start(const CallFailure& failure) noexcept {
    failure_ = failure;
    failed_.store(0);
    calls_.store(0);
  }
  bool fails_now() noexcept {
    const std::uint64_t n = calls_.fetch_add(1, std::memory_order_relaxed);
    const bool fails = n == failure_.nth || (failure_.from_then_on && n > failure_.nth);
    if (fails) failed_.fetch_add(1, std::memory_order_relaxed);
    return fails;
  }
  const CallFailure& failure() const noexcept { return failure_; }
  std::uint64_t failed() const noexcept { return failed_.load(); }

 private:
  CallFailure failure_;
  std::atomic<std::uint64_t> calls_{0};
  std::atomic<std::uint64_t> failed_{0};
};

}  // namespace idx2bmp::test
