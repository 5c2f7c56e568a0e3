// Record files on Windows: a writer holds its file with a share mode that
// refuses its removal, a merge takes a file with share mode 0.
#include "platform/record_file.h"

#include <windows.h>

#include "platform/windows/system_calls.h"

namespace idx2bmp {
namespace {

HANDLE handle_of(NativeFile file) { return reinterpret_cast<HANDLE>(file); }

// How long a writer waits, at most, for a merge that holds its file to let
// it go: a merge holds a file only while it reads it and writes the merge.
constexpr int kTries = 200;
constexpr DWORD kPause = 10;  // milliseconds

}  // namespace

NativeFile open_record_file(const std::string& path) noexcept {
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return kInvalidFile;
  }
  for (int tries = 1;; ++tries) {
    const HANDLE handle = system_calls.CreateFileA(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return reinterpret_cast<NativeFile>(handle);
    // Refused while a merge holds the file (a sharing violation) or while
    // its removal is pending (access denied): open anew once let go.
    const DWORD error = GetLastError();
    if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) || tries == kTries)
      return kInvalidFile;
    Sleep(kPause);
  }
}

NativeFile take_record_file(const std::string& path) noexcept {
  // Share mode 0 opens only a file that no handle holds; a directory does
  // not open at all.
  const HANDLE handle = system_calls.CreateFileA(path.c_str(), GENERIC_READ | DELETE, 0, nullptr,
                                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return handle == INVALID_HANDLE_VALUE ? kInvalidFile : reinterpret_cast<NativeFile>(handle);
}

bool remove_taken_record_file(const std::string& /*path*/, NativeFile file) noexcept {
  FILE_DISPOSITION_INFO disposition{TRUE};
  const bool removed =
      system_calls.SetFileInformationByHandle(handle_of(file), FileDispositionInfo, &disposition,
                                              sizeof disposition) != FALSE;
  system_calls.CloseHandle(handle_of(file));
  return removed;
}

}  // namespace idx2bmp
