// Stop requests on Windows: the console's control events.
#include "platform/stop_request.h"

#include <windows.h>

#include <atomic>

namespace idx2bmp {
namespace {

std::atomic<int> requested_status{0};
std::atomic<bool> cancelled{false};

// Runs on a thread of its own that the system starts for each event.
BOOL WINAPI record(DWORD event) {
  const int status = event == CTRL_C_EVENT ? kExitInterrupted : kExitTerminated;
  int none = 0;
  if (requested_status.compare_exchange_strong(none, status)) return TRUE;
  if (cancelled.exchange(true)) ExitProcess(status);
  return TRUE;
}

}  // namespace

void catch_stop_requests() noexcept { SetConsoleCtrlHandler(record, TRUE); }

int stop_request_status() noexcept { return requested_status.load(); }

const std::atomic<bool>& cancel_requested() noexcept { return cancelled; }

}  // namespace idx2bmp
