// Stop requests on POSIX systems: SIGHUP, SIGINT and SIGTERM.
#include "platform/stop_request.h"

#include <signal.h>

#include <atomic>

namespace idx2bmp {
namespace {

constexpr int kStopSignals[] = {SIGHUP, SIGINT, SIGTERM};

std::atomic<int> requested_status{0};
std::atomic<bool> cancelled{false};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

int status_of(int signal_number) {
  switch (signal_number) {
    case SIGHUP: return kExitHungUp;
    case SIGINT: return kExitInterrupted;
    default: return kExitTerminated;
  }
}

// Puts the default action back for each stop signal that has this handler
// (an ignored one stays ignored).
void restore_defaults(void (*handler)(int)) noexcept {
  for (const int signal_number : kStopSignals) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler != handler) continue;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
  }
}

// The first request is recorded, the second cancels; with the defaults back
// for the stop signals, the next one ends the process.
void record(int signal_number) {
  if (requested_status.load() == 0) {
    requested_status.store(status_of(signal_number));
    return;
  }
  restore_defaults(record);
  cancelled.store(true);
}

}  // namespace

void catch_stop_requests() noexcept {
  struct sigaction action {};
  action.sa_handler = record;
  // All blocked while the handler runs, so a second signal cannot overtake it.
  sigemptyset(&action.sa_mask);
  for (const int signal_number : kStopSignals) sigaddset(&action.sa_mask, signal_number);
  // No SA_RESTART: a read of the list that blocks the main thread, in a run
  // with no thread of its own for the list, gives up at the request as a
  // woken list thread's does. The calls a conversion makes are made again
  // on EINTR, until the cancel.
  action.sa_flags = 0;
  for (const int signal_number : kStopSignals) {
    // Ignored by whoever started the program (nohup, or SIGINT for a
    // background job of a script): it wants the run left alone.
    struct sigaction inherited {};
    if (sigaction(signal_number, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
      continue;
    sigaction(signal_number, &action, nullptr);
  }
}

int stop_request_status() noexcept { return requested_status.load(); }

const std::atomic<bool>& cancel_requested() noexcept { return cancelled; }

void run_ended() noexcept {}

}  // namespace idx2bmp
