// Stop requests on POSIX systems: SIGINT and SIGTERM.
#include <signal.h>

#include <atomic>

#include "platform/stop_request.h"

namespace idx2bmp {
namespace {

std::atomic<int> requested_status{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

void restore_default(int signal_number) noexcept {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

// The first request is recorded; with the defaults back for both signals,
// the next one ends the process.
void record(int signal_number) {
  restore_default(SIGINT);
  restore_default(SIGTERM);
  requested_status.store(signal_number == SIGINT ? kExitInterrupted : kExitTerminated);
}

}  // namespace

void catch_stop_requests() noexcept {
  struct sigaction action {};
  action.sa_handler = record;
  // Both blocked while the handler runs, so a second signal cannot overtake it.
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int stop_request_status() noexcept { return requested_status.load(); }

}  // namespace idx2bmp
