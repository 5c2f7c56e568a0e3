// Requests to stop the run from outside: SIGINT and SIGTERM on POSIX; Ctrl+C
// and Ctrl+Break on Windows. (Closing the console is recorded too, but there
// Windows ends the process as soon as the handler returns.) Only the batch
// program uses them.
#pragma once

#include <atomic>

namespace idx2bmp {

inline constexpr int kExitInterrupted = 130;  // SIGINT, Ctrl+C
inline constexpr int kExitTerminated = 143;   // SIGTERM, Ctrl+Break

// From now on, the first request is recorded and the run goes on; the second
// sets cancel_requested(), for the conversions under way to give up; a third
// ends the process at once. On POSIX a request also ends a read that the
// thread it lands on is blocked in (EINTR).
void catch_stop_requests() noexcept;

// 0 while no stop was requested; then kExitInterrupted or kExitTerminated,
// after the first request.
int stop_request_status() noexcept;

// True from the second request on.
const std::atomic<bool>& cancel_requested() noexcept;

}  // namespace idx2bmp
