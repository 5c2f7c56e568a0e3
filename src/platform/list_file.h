// What reading a list of paths asks of the system: its opening, the longest
// path it accepts, whether the list is a regular file, and the wait a list on a
// non-blocking stream needs. Only the batch program uses it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace idx2bmp {

// Opens the list at path for reading its bytes as they are; nullptr when it
// cannot be, or is a directory, the reason then in the last error (see
// error_reason.h).
std::FILE* open_list_file(const std::string& path) noexcept;

// True when the stream reads a directory (a list given as one).
bool is_directory(std::FILE* stream) noexcept;

// In bytes: no longer path can be opened, so a list entry past it names no file.
std::size_t longest_path_bytes() noexcept;

// True when the stream reads a regular file (not a pipe, terminal, device
// or directory), which can be read through once more without loss.
bool is_regular_file(std::FILE* stream) noexcept;

// The stream's next byte, or EOF, as std::getc gives it but without
// taking the stream's lock: for a stream only one thread reads.
int next_byte_unlocked(std::FILE* stream) noexcept;

// Called at once when a read of the stream has just failed. When it failed
// only because the stream is non-blocking and has nothing yet (a caller may
// have made standard input so), waits until it has and returns true: read
// on. Otherwise returns false: the failure is real, or the wait was
// interrupted by a signal (EINTR), which ends the read as it ends a
// blocking one.
bool wait_until_readable(std::FILE* stream) noexcept;

}  // namespace idx2bmp
