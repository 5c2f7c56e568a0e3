// Stop requests on POSIX systems: SIGINT and SIGTERM.
#include "platform/stop_request.h"

#include <signal.h>

#include <atomic>

namespace idx2bmp {
namespace {

std::atomic<int> requested_status{0};
std::atomic<bool> cancelled{false};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void restore_default(int signal_number) noexcept {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

// The first request is recorded, the second cancels; with the defaults back
// for both signals, the next one ends the process.
void record(int signal_number) {
  if (requested_status.load() == 0) {
    requested_status.store(signal_number == SIGINT ? kExitInterrupted : kExitTerminated);
    return;
  }
  restore_default(SIGINT);
  restore_default(SIGTERM);
  cancelled.store(true);
}

}  // namespace

void catch_stop_requests() noexcept {
  struct sigaction action {};
  action.sa_handler = record;
  // Both blocked while the handler runs, so a second signal cannot overtake it.
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  // No SA_RESTART: a read of the list that blocks the main thread, in a run
  // with no thread of its own for the list, gives up at the request as a
  // woken list thread's does. The calls a conversion makes are made again
  // on EINTR.
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int stop_request_status() noexcept { return requested_status.load(); }

const std::atomic<bool>& cancel_requested() noexcept { return cancelled; }

}  // namespace idx2bmp
