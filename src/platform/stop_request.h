// Requests to stop the run from outside: SIGHUP, SIGINT and SIGTERM on
// POSIX; Ctrl+C, Ctrl+Break and the console's close, logoff and shutdown on
// Windows. Only the batch program uses them.
#pragma once

#include <atomic>

namespace idx2bmp {

inline constexpr int kExitHungUp = 129;       // SIGHUP; the console closed, logoff, shutdown
inline constexpr int kExitInterrupted = 130;  // SIGINT, Ctrl+C
inline constexpr int kExitTerminated = 143;   // SIGTERM, Ctrl+Break

// From now on, the first request is recorded and the run goes on; the second
// sets cancel_requested(), for the conversions under way to give up; a third
// ends the process at once. On POSIX a request also ends a read that the
// thread it lands on is blocked in (EINTR); a signal that was ignored when
// the program started stays ignored (nohup, a background job of a script).
// On Windows a console close, logoff or shutdown, after which the system
// ends the process within seconds, cancels at once: its handler waits, a
// few seconds at most, for run_ended() before the process ends.
void catch_stop_requests() noexcept;

// 0 while no stop was requested; then kExitHungUp, kExitInterrupted or
// kExitTerminated, after the first request.
int stop_request_status() noexcept;

// True from the second request on.
const std::atomic<bool>& cancel_requested() noexcept;

// Says that the run is over: every conversion has ended (their temporary
// files removed) and the records are written.
void run_ended() noexcept;

}  // namespace idx2bmp
