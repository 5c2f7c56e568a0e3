// Reasons of failed calls on Windows, from the thread's last error.
#include "platform/error_reason.h"

#include <windows.h>

namespace idx2bmp {
namespace {

// An application's own code (bit 29 set): set only by set_last_error_is_input.
constexpr DWORD kIsInput = 0x20000001;

}  // namespace

// Reads the calling thread's last error, which a later Windows call may overwrite, so ask right
// after the failure, before any clean-up. Codes not listed come back as "system error".
const char* last_error_reason() noexcept {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE: return "no such file";
    case ERROR_ACCESS_DENIED: return "permission denied";
    // Set through set_last_error_is_directory by callers that looked at the attributes: opening a
    // directory as a file fails with ERROR_ACCESS_DENIED, which would read "permission denied".
    case ERROR_DIRECTORY: return "is a directory";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return kHeldElsewhere;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return "no space left";
    case ERROR_WRITE_PROTECT: return "read-only file system";
    case ERROR_FILENAME_EXCED_RANGE: return "name too long";
    case ERROR_TOO_MANY_OPEN_FILES: return "too many open files";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return "out of memory";
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_IO_DEVICE: return "input/output error";
    case ERROR_FILE_TOO_LARGE: return "file too large";
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED: return "no reader";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return "file exists";
    // What a blocked read fails with once interrupt_blocked_read cancels it.
    case ERROR_OPERATION_ABORTED: return "interrupted";
    case kIsInput: return "is the image itself";
    default: return "system error";
  }
}

// Call it after closing the handle, as unfit in native_file.cpp does: a failing CloseHandle would
// replace the code.
void set_last_error_is_input() noexcept { SetLastError(kIsInput); }

void set_last_error_is_directory() noexcept { SetLastError(ERROR_DIRECTORY); }

}  // namespace idx2bmp
