// The signals of a refused write on Windows.
#include "platform/write_signals.h"

namespace idx2bmp {

// Windows raises no signal for a refused write: it fails as it is.
void ignore_write_signals() noexcept {}

}  // namespace idx2bmp
