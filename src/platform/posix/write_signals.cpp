// The signals of a refused write on POSIX systems.
#include "platform/write_signals.h"

#include <signal.h>

namespace idx2bmp {

void ignore_write_signals() noexcept {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

}  // namespace idx2bmp
