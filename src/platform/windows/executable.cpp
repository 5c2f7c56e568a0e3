// The running executable on Windows.
#include "platform/executable.h"

#include <windows.h>

namespace idx2bmp {

const void* program_image_base() noexcept { return GetModuleHandleA(nullptr); }

std::string program_file_name() {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return "idx2bmp.exe";
    // A full buffer may mean a cut path: try again with more room.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(path.find_last_of('\\') + 1);
}

std::string_view program_file_name(std::span<char> room) noexcept {
  char path[32768];  // the longest path Windows has
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string_view name = "idx2bmp.exe";
  if (length > 0 && length < sizeof path) {
    name = std::string_view(path, length);
    name.remove_prefix(name.find_last_of('\\') + 1);
  }
  const std::size_t kept = name.size() < room.size() ? name.size() : room.size();
  for (std::size_t i = 0; i < kept; ++i) room[i] = name[i];
  return std::string_view(room.data(), kept);
}

}  // namespace idx2bmp
