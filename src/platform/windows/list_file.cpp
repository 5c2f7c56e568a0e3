// List files on Windows.
#include "platform/list_file.h"

#include <io.h>
#include <windows.h>

#include "platform/error_reason.h"

namespace idx2bmp {

std::FILE* open_list_file(const std::string& path) noexcept {
  std::FILE* list = std::fopen(path.c_str(), "rb");
  if (list) return list;
  // A directory does not open as a file: the system says access denied.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    set_last_error_is_directory();
  return nullptr;
}

bool is_directory(std::FILE* stream) noexcept {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  BY_HANDLE_FILE_INFORMATION information;
  return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK &&
         GetFileInformationByHandle(handle, &information) &&
         (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// 32767 UTF-16 units. A narrow path spends at most 3 bytes on one unit
// (UTF-8 as the active code page), so no path the system accepts is longer
// in bytes than that.
std::size_t longest_path_bytes() noexcept { return 32767 * 3; }

// A disk file: pipes, consoles and devices such as NUL are of other types.
bool is_regular_file(std::FILE* stream) noexcept {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK;
}

int next_byte_unlocked(std::FILE* stream) noexcept { return _getc_nolock(stream); }

// Standard handles are never non-blocking there: a failed read is real.
bool wait_until_readable(std::FILE*) noexcept { return false; }

}  // namespace idx2bmp
