// Standard error, where the batch program draws its progress line.
#pragma once

#include <string_view>

namespace idx2bmp {

// True when standard error is a terminal (a console on Windows).
bool standard_error_is_terminal() noexcept;

// Writes the bytes to standard error unchanged. Never fails: when standard
// error is closed, broken or full, the bytes are lost.
void write_standard_error(std::string_view bytes) noexcept;

}  // namespace idx2bmp
