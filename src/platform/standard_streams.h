// The program's standard output, where reports go, and standard error, where
// the batch program draws its progress line; both wait for room when a caller
// made them non-blocking.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace idx2bmp {

// Write the bytes unchanged, in one write where the system allows, waiting
// for room on a full non-blocking pipe. Never fail: when the stream is
// closed, broken or full, the bytes are lost and the call still returns.
void write_standard_output(std::string_view bytes) noexcept;
void write_standard_error(std::string_view bytes) noexcept;

// As write_standard_output, for text whose loss is a failure of the program
// (the usage, the version): the system's reason when not every byte could
// be written ("No space left on device"), nothing when all were.
std::optional<std::string> write_standard_output_checked(std::string_view bytes);

// True when standard error is a terminal (a console on Windows).
bool standard_error_is_terminal() noexcept;

}  // namespace idx2bmp
