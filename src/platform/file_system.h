// What the batch program (and only it) asks of the file system around its
// outputs: when a file was last changed (for --update), and the directories
// an output needs (for --output-dir).
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace idx2bmp {

// A file's last modification, to the system's finest unit (nanoseconds on
// POSIX, 100 ns on Windows); only the order of two of them means anything.
struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  auto operator<=>(const FileTime&) const = default;
};

// When the file at path (on POSIX through symbolic links) was last modified;
// nothing when there is no such file or it cannot be looked at.
std::optional<FileTime> modification_time(const std::string& path) noexcept;

// Makes the directories above the file at file_path that are missing, one
// by one from the top; true when its directory is there at the end (also
// when another process made some of them meanwhile).
bool make_parent_directories(const std::string& file_path) noexcept;

}  // namespace idx2bmp
