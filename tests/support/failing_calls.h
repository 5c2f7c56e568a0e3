// System calls failed in-process through the platform's table of them: the
// one installer of the tests' system-call faults.
#pragma once

#include <cerrno>
#include <cstdint>
#include <type_traits>

#include "platform/system_calls.h"
#include "support/call_failure.h"

namespace idx2bmp::test {

// While an object lives, the table's entry (&SystemCalls::write, say) fails
// as failure says: a failing call returns what the system's returns on
// failure and leaves failure.error in errno (on Windows as the last error),
// without calling the system; the others go to the entry as it was. One
// object at a time for each entry.
template <auto Entry>
class FailingCall {
  using Pointer = std::remove_cvref_t<decltype(system_calls.*Entry)>;

 public:
  explicit FailingCall(const CallFailure& failure) {
    count().start(failure);
    previous() = system_calls.*Entry;
    system_calls.*Entry = Replacement<Pointer>::call;
  }
  ~FailingCall() { system_calls.*Entry = previous(); }
  FailingCall(const FailingCall&) = delete;
  FailingCall& operator=(const FailingCall&) = delete;

  // How many calls failed so far.
  std::uint64_t failed() const { return count().failed(); }

 private:
  static FailureCount& count() {
    static FailureCount the_count;
    return the_count;
  }
  static Pointer& previous() {
    static Pointer the_previous;
    return the_previous;
  }

  template <class Result>
  static Result failed_result() noexcept {
#ifdef _WIN32
    // Win32 calls say failure with INVALID_HANDLE_VALUE, FALSE, or all bits
    // set (INVALID_FILE_ATTRIBUTES).
    if constexpr (std::is_same_v<Result, HANDLE>) {
      return INVALID_HANDLE_VALUE;
    } else if constexpr (std::is_same_v<Result, BOOL>) {
      return FALSE;
    } else {
      return static_cast<Result>(-1);
    }
#else
    // POSIX calls say failure with a null pointer or -1.
    if constexpr (std::is_pointer_v<Result>) {
      return nullptr;
    } else {
      return static_cast<Result>(-1);
    }
#endif
  }
  static void leave_error(int error) noexcept {
#ifdef _WIN32
    SetLastError(static_cast<DWORD>(error));
#else
    errno = error;
#endif
  }

  template <class P>
  struct Replacement;
  template <class Result, class... Arguments>
  struct Replacement<Result (*)(Arguments...)> {
    static Result call(Arguments... arguments) {
      if (!count().fails_now()) return previous()(arguments...);
      leave_error(count().failure().error);
      return failed_result<Result>();
    }
  };
};

}  // namespace idx2bmp::test
