// The standard handles on Windows. A file opened later may be given the
// value of a handle the caller passed already closed, so such a handle is
// replaced by one on the null device. One that was never given is null,
// which no file is ever given.
#include "platform/standard_descriptors.h"

#include <windows.h>

#include <initializer_list>

namespace idx2bmp {
namespace {

bool is_open(HANDLE handle) noexcept {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  SetLastError(NO_ERROR);
  return GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

}  // namespace

ClosedAtStart open_closed_standard_streams() noexcept {
  ClosedAtStart closed;
  for (DWORD stream : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    if (is_open(GetStdHandle(stream))) continue;
    if (stream == STD_INPUT_HANDLE) closed.standard_input = true;
    const DWORD access = stream == STD_INPUT_HANDLE ? GENERIC_READ : GENERIC_WRITE;
    HANDLE null = CreateFileA("NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (null != INVALID_HANDLE_VALUE) SetStdHandle(stream, null);
  }
  return closed;
}

}  // namespace idx2bmp
