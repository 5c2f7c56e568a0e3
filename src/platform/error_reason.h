// Why the last system call failed, in one of a fixed set of words that is
// the same on every system: "no such file", "permission denied", "is a
// directory", "held by another process" (a refused lock or share mode),
// "no space left", "read-only file system", "name too long", "too many open
// files", "out of memory", "input/output error", "file too large", "no
// reader" (a FIFO or pipe without one), "file exists", "interrupted",
// "is the image itself", or "system error" for any other.
#pragma once

namespace idx2bmp {

// The reason for a refused lock or share mode: a hold that another process
// may let go.
inline constexpr char kHeldElsewhere[] = "held by another process";

// The reason for the last error of this thread (errno on POSIX, the last
// error on Windows). Call it at once after the failing call.
const char* last_error_reason() noexcept;

// Makes the last error say that a file to write is the file being read,
// by whatever name: "is the image itself".
void set_last_error_is_input() noexcept;

// Makes the last error say that the file is a directory.
void set_last_error_is_directory() noexcept;

}  // namespace idx2bmp
