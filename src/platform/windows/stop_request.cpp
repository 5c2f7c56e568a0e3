// Stop requests on Windows: the console's control events.
#include "platform/stop_request.h"

#include <windows.h>

#include <atomic>

namespace idx2bmp {
namespace {

// After a close, logoff or shutdown event the system ends the process
// about five seconds after its handler was called, whatever it returns.
constexpr DWORD kEndingWait = 4000;

std::atomic<int> requested_status{0};
std::atomic<bool> cancelled{false};
// Set by run_ended(); made by catch_stop_requests().
HANDLE ended = nullptr;

bool process_ending(DWORD event) {
  return event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

int status_of(DWORD event) {
  if (event == CTRL_C_EVENT) return kExitInterrupted;
  return process_ending(event) ? kExitHungUp : kExitTerminated;
}

// Runs on a thread of its own that the system starts for each event. With
// the process about to end, there is no time to finish what is under way:
// it is cancelled at once, and the handler waits for the conversions to
// remove their temporary files before it lets the process end.
BOOL WINAPI record(DWORD event) {
  int none = 0;
  const bool first = requested_status.compare_exchange_strong(none, status_of(event));
  if (process_ending(event)) {
    cancelled.store(true);
    if (ended != nullptr) WaitForSingleObject(ended, kEndingWait);
    ExitProcess(static_cast<UINT>(requested_status.load()));
  }
  if (first) return TRUE;
  if (cancelled.exchange(true)) ExitProcess(static_cast<UINT>(status_of(event)));
  return TRUE;
}

}  // namespace

void catch_stop_requests() noexcept {
  ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(record, TRUE);
}

int stop_request_status() noexcept { return requested_status.load(); }

const std::atomic<bool>& cancel_requested() noexcept { return cancelled; }

void run_ended() noexcept {
  if (ended != nullptr) SetEvent(ended);
}

}  // namespace idx2bmp
