// Double-byte characters of the active ANSI code page on Windows.
#include "platform/code_page.h"

#include <windows.h>

namespace idx2bmp {

bool is_double_byte_lead(unsigned char byte) noexcept { return IsDBCSLeadByte(byte) != FALSE; }

}  // namespace idx2bmp
