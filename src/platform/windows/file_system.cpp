// Modification times and directories on Windows. Paths are in the ANSI code
// page, whose double-byte characters may hide a backslash in their second
// byte.
#include "platform/file_system.h"

#include <windows.h>

#include <new>
#include <string>
#include <vector>

#include "platform/code_page.h"

namespace idx2bmp {
namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;  // FILETIME counts 100 ns

bool is_separator(char c) { return c == '/' || c == '\\'; }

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

bool make_parent_directories(const std::string& file_path) noexcept {
  try {
    // Where each prefix before a separator ends, from the top.
    std::vector<std::size_t> prefix_ends;
    for (std::size_t i = 0; i < file_path.size(); ++i) {
      if (is_double_byte_lead(static_cast<unsigned char>(file_path[i]))) {
        ++i;
      } else if (is_separator(file_path[i]) && i > 0 && !is_separator(file_path[i - 1])) {
        prefix_ends.push_back(i);
      }
    }
    if (prefix_ends.empty()) return true;
    const std::string parent = file_path.substr(0, prefix_ends.back());
    auto parent_is_directory = [&] {
      const DWORD attributes = GetFileAttributesA(parent.c_str());
      return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    };
    // Nearly always made already, for an earlier image.
    if (parent_is_directory()) return true;
    // Those that cannot be made (a drive, a share, one that is there
    // already) are judged by the look at the end.
    for (const std::size_t end : prefix_ends) {
      CreateDirectoryA(file_path.substr(0, end).c_str(), nullptr);
    }
    return parent_is_directory();
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace idx2bmp
