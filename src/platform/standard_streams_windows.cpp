// Standard output and error on Windows.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/standard_streams.h"

namespace idx2bmp {
namespace {

// Both writers share one loop, which looks up the stream's handle on each call and silently gives
// up at the first write that fails; the terminal check asks for a console mode instead.
void write_whole(DWORD stream, std::string_view bytes) noexcept {
  HANDLE handle = GetStdHandle(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  while (!bytes.empty()) {
    DWORD written = 0;
    DWORD wanted = bytes.size() > 65536 ? 65536 : static_cast<DWORD>(bytes.size());
    // A success that took 0 bytes also ends the loop, which could otherwise spin on the same
    // bytes.
    if (!WriteFile(handle, bytes.data(), wanted, &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

}  // namespace

void write_standard_output(std::string_view bytes) noexcept {
  write_whole(STD_OUTPUT_HANDLE, bytes);
}

void write_standard_error(std::string_view bytes) noexcept { write_whole(STD_ERROR_HANDLE, bytes); }

// Standard handles are never non-blocking there: a failed read is real.
bool wait_until_readable(std::FILE*) noexcept { return false; }

bool standard_error_is_terminal() noexcept {
  DWORD mode = 0;
  // A file or a pipe has no console mode, so the call fails for it.
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != FALSE;
}

}  // namespace idx2bmp
