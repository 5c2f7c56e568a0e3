// Standard output on Windows.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/standard_output.h"

namespace idx2bmp {

// Hands the bytes to WriteFile piece by piece, cutting off what each call took, until none are
// left or a call fails.
void write_standard_output(std::string_view bytes) noexcept {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return;
  while (!bytes.empty()) {
    DWORD written = 0;
    // 70000 bytes go as 65536, then 4464.
    DWORD wanted = bytes.size() > 65536 ? 65536 : static_cast<DWORD>(bytes.size());
    if (!WriteFile(output, bytes.data(), wanted, &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

}  // namespace idx2bmp
