// The running program as the operating system sees it: its image in memory,
// its file name, and its standard output.
#pragma once

#include <string>
#include <string_view>

namespace idx2bmp {

// The address at which the program's executable image is loaded.
const void* program_image_base() noexcept;

// The file name of the running executable without its directories, as the
// operating system reports it ("idx2bmp", "idx2bmp.exe").
std::string program_file_name();

// Writes the bytes to standard output unchanged, in one write where the
// system allows, waiting for room on a full non-blocking pipe. Never fails:
// when standard output is closed, broken or full, the bytes are lost and the
// call still returns.
void write_standard_output(std::string_view bytes) noexcept;

}  // namespace idx2bmp
