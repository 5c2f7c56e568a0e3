// Standard output and error on Windows.
#include "platform/standard_streams.h"

#include <windows.h>

#include <string>

#include "platform/windows/system_calls.h"

namespace idx2bmp {
namespace {

// ERROR_SUCCESS when every byte was written, else the error that stopped
// the write.
DWORD write_whole(DWORD stream, std::string_view bytes) noexcept {
  HANDLE handle = GetStdHandle(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
  while (!bytes.empty()) {
    DWORD written = 0;
    DWORD wanted = bytes.size() > 65536 ? 65536 : static_cast<DWORD>(bytes.size());
    if (!system_calls.WriteFile(handle, bytes.data(), wanted, &written, nullptr))
      return GetLastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    bytes.remove_prefix(written);
  }
  return ERROR_SUCCESS;
}

// The system's text for the error, without the line break that ends it.
std::string reason_for(DWORD error) {
  char text[512];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                error, 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
  if (length == 0) return "error " + std::to_string(error);
  return std::string(text, length);
}

}  // namespace

void write_standard_output(std::string_view bytes) noexcept {
  write_whole(STD_OUTPUT_HANDLE, bytes);
}

void write_standard_error(std::string_view bytes) noexcept { write_whole(STD_ERROR_HANDLE, bytes); }

std::optional<std::string> write_standard_output_checked(std::string_view bytes) {
  const DWORD error = write_whole(STD_OUTPUT_HANDLE, bytes);
  if (error == ERROR_SUCCESS) return std::nullopt;
  return reason_for(error);
}

bool standard_error_is_terminal() noexcept {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != FALSE;
}

}  // namespace idx2bmp
