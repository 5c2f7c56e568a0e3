// The running program on Windows.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/program.h"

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

// Windows raises no signal for a refused write: it fails as it is.
void ignore_write_signals() noexcept {}

}  // namespace idx2bmp
