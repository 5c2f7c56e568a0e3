// Waking a blocked reader on Windows: its synchronous read is cancelled and
// fails with ERROR_OPERATION_ABORTED.
#include "platform/blocked_read.h"

#include <pthread.h>
#include <windows.h>

namespace idx2bmp {

void interrupt_blocked_read(std::thread& reader) noexcept {
  // std::thread runs on the posix threads of MinGW-w64: its handle is theirs.
  CancelSynchronousIo(static_cast<HANDLE>(pthread_gethandle(reader.native_handle())));
}

}  // namespace idx2bmp
