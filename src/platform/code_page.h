// What the system's narrow-character code page says about single bytes.
#pragma once

namespace idx2bmp {

// True when the byte opens a double-byte character in the active ANSI code
// page, so the byte after it is not a character of its own.
bool is_double_byte_lead(unsigned char byte) noexcept;

}  // namespace idx2bmp
