// Waking a blocked reader on POSIX systems: a signal to that thread alone,
// whose handler does nothing and asks for no restart, so that the read
// returns EINTR.
#include "platform/blocked_read.h"

#include <pthread.h>
#include <signal.h>

namespace idx2bmp {
namespace {

// SIGURG is ignored by default: a handler that does nothing changes nothing
// for anyone else who sends it.
constexpr int kWakeSignal = SIGURG;

void do_nothing(int) {}

void install_wake_handler() noexcept {
  struct sigaction action {};
  action.sa_handler = do_nothing;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the read must give up
  sigaction(kWakeSignal, &action, nullptr);
}

}  // namespace

void interrupt_blocked_read(std::thread& reader) noexcept {
  static const bool installed = (install_wake_handler(), true);
  (void)installed;
  pthread_kill(reader.native_handle(), kWakeSignal);
}

}  // namespace idx2bmp
