// Thread starts refused in-process, as a system short of threads refuses
// them, through the entry of the system-call table the program calls before
// each start.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <new>
#include <system_error>
#include <thread>

#include "platform/thread_start.h"

namespace idx2bmp::test {

// Which starts are refused. Those made by the thread that armed the refusal
// (a run's main thread) are numbered from 0, in the order it makes them, so
// a case can name one; those made by any other thread (a worker's encoding
// thread) are refused all or none, since their order is the scheduler's.
struct ThreadRefusal {
  std::size_t first = SIZE_MAX;  // the first refused start of the arming thread
  std::size_t last = SIZE_MAX;   // its last refused start
  bool other_threads = false;
  bool as_bad_alloc = false;  // else as std::system_error with EAGAIN, as pthread_create says
};

// While an object lives, starts are refused as its refusal says, and
// counted.
class RefusedThreads {
 public:
  explicit RefusedThreads(const ThreadRefusal& refusal) {
    state().refusal = refusal;
    state().arming_thread = std::this_thread::get_id();
    state().main_starts = 0;
    state().other_starts = 0;
    system_calls.before_thread_start = &check;
  }
  ~RefusedThreads() { system_calls.before_thread_start = SystemCalls{}.before_thread_start; }
  RefusedThreads(const RefusedThreads&) = delete;
  RefusedThreads& operator=(const RefusedThreads&) = delete;

  // Starts asked for so far, refused or not.
  std::size_t main_starts() const { return state().main_starts.load(); }
  std::size_t other_starts() const { return state().other_starts.load(); }

 private:
  struct State {
    ThreadRefusal refusal;
    std::thread::id arming_thread;
    std::atomic<std::size_t> main_starts{0};
    std::atomic<std::size_t> other_starts{0};
  };
  static State& state() {
    static State the_state;
    return the_state;
  }

  static void check() {
    State& s = state();
    bool refused;
    if (std::this_thread::get_id() == s.arming_thread) {
      const std::size_t n = s.main_starts.fetch_add(1);
      refused = n >= s.refusal.first && n <= s.refusal.last;
    } else {
      s.other_starts.fetch_add(1);
      refused = s.refusal.other_threads;
    }
    if (!refused) return;
    if (s.refusal.as_bad_alloc) throw std::bad_alloc();
    throw std::system_error(EAGAIN, std::generic_category(), "thread refused");
  }
};

}  // namespace idx2bmp::test
