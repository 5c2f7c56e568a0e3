// The program's standard output, where reports go, and standard error, where
// the batch program draws its progress line.
#pragma once

#include <string_view>

namespace idx2bmp {

// Write the bytes unchanged, in one write where the system allows, waiting
// for room on a full non-blocking pipe. Never fail: when the stream is
// closed, broken or full, the bytes are lost and the call still returns.
void write_standard_output(std::string_view bytes) noexcept;
void write_standard_error(std::string_view bytes) noexcept;

// True when standard error is a terminal (a console on Windows).
bool standard_error_is_terminal() noexcept;

}  // namespace idx2bmp
