// Modification times and directories on Windows. Paths are in the ANSI code
// page, whose double-byte characters may hide a backslash in their second
// byte.
#include "platform/file_system.h"

#include <windows.h>

#include <memory>
#include <string>

#include "platform/code_page.h"
#include "platform/windows/system_calls.h"

namespace idx2bmp {
namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;  // FILETIME counts 100 ns

// What FindFirstFileA is given for every entry of the directory at path:
// path, a backslash unless it ends in a separator or a drive's colon (not
// the second byte of a double-byte character), and "*".
std::string directory_pattern(const std::string& path) {
  bool separated = true;  // an empty path: the working directory, as "*" is
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    separated = c == '/' || c == '\\' || c == ':';
    if (is_double_byte_lead(static_cast<unsigned char>(c))) ++i;
  }
  return path + (separated ? "*" : "\\*");
}

}  // namespace

std::optional<FileTime> modification_time(const std::string& path) noexcept {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (path.empty() || !GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
    return std::nullopt;
  }
  const auto ticks =
      static_cast<std::int64_t>(std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32 |
                                data.ftLastWriteTime.dwLowDateTime);
  return FileTime{ticks / kTicksPerSecond, ticks % kTicksPerSecond * 100};
}

bool is_directory(const std::string& path) noexcept {
  const DWORD attributes = system_calls.GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void make_directory(const std::string& path) noexcept {
  system_calls.CreateDirectoryA(path.c_str(), nullptr);
}

bool list_directory(const std::string& path, const std::function<bool(std::string_view)>& take) {
  WIN32_FIND_DATAA found;
  const HANDLE first = system_calls.FindFirstFileA(directory_pattern(path).c_str(), &found);
  // Only a drive's empty root directory has not even "." and "..".
  if (first == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  const std::unique_ptr<void, BOOL(WINAPI*)(HANDLE)> search(first, &FindClose);
  do {
    const std::string_view name = found.cFileName;
    if (name != "." && name != ".." && !take(name)) return true;
  } while (system_calls.FindNextFileA(search.get(), &found));
  return GetLastError() == ERROR_NO_MORE_FILES;
}

bool remove_if_unheld(const std::string& path) noexcept {
  // Share mode 0 opens only a file that no handle holds, a writer's
  // temporary above all; a directory does not open at all.
  const HANDLE handle = system_calls.CreateFileA(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  FILE_DISPOSITION_INFO disposition{TRUE};
  const bool removed = system_calls.SetFileInformationByHandle(handle, FileDispositionInfo,
                                                               &disposition, sizeof disposition);
  system_calls.CloseHandle(handle);
  return removed;
}

}  // namespace idx2bmp
