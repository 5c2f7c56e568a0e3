// Record files on Windows.
#include "platform/log_file.h"

#include <windows.h>

#include "platform/windows/system_calls.h"

namespace idx2bmp {

NativeFile create_log_file(const std::string& path) noexcept {
  // No system call is made here, so the reason is set by hand: last_error_reason then says "no
  // such file".
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return kInvalidFile;
  }
  // CREATE_ALWAYS empties an existing file. Others may read while it is open, but a second writer
  // is refused.
  const HANDLE handle =
      system_calls.CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  return handle == INVALID_HANDLE_VALUE ? kInvalidFile : reinterpret_cast<NativeFile>(handle);
}

}  // namespace idx2bmp
