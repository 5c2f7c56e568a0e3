// The program's standard output, where reports go, standard error, where the
// batch program draws its progress line, and the waits that a caller's
// non-blocking standard streams need.
#pragma once

#include <cstdio>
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

// Called at once when a read of the stream has just failed. When it failed
// only because the stream is non-blocking and has nothing yet (a caller may
// have made standard input so), waits until it has and returns true: read
// on. Otherwise returns false: the failure is real.
bool wait_until_readable(std::FILE* stream) noexcept;

}  // namespace idx2bmp
