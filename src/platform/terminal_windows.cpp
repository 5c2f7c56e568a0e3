// Standard error on Windows.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/terminal.h"

namespace idx2bmp {

// Tells a console from a file or pipe by whether its mode can be read, and writes in bounded
// pieces until done or refused.
bool standard_error_is_terminal() noexcept {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != FALSE;
}

void write_standard_error(std::string_view bytes) noexcept {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  // Null means the process has no such handle, INVALID_HANDLE_VALUE that the lookup failed.
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  while (!bytes.empty()) {
    DWORD written = 0;
    DWORD wanted = bytes.size() > 65536 ? 65536 : static_cast<DWORD>(bytes.size());
    if (!WriteFile(error, bytes.data(), wanted, &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

}  // namespace idx2bmp
