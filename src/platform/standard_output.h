// The program's standard output, where the failure report goes.
#pragma once

#include <string_view>

namespace idx2bmp {

// Writes the bytes to standard output unchanged, in one write where the
// system allows, waiting for room on a full non-blocking pipe. Never fails:
// when standard output is closed, broken or full, the bytes are lost and the
// call still returns.
void write_standard_output(std::string_view bytes) noexcept;

}  // namespace idx2bmp
