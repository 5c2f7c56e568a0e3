// What the batch program (and only it) asks of the file system around its
// outputs: when a file was last changed (for --update), the directories an
// output needs (for --output-dir, one directory a call), and the names in a
// directory (for finding the temporary files a killed run left behind).
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

// Whether path names a directory (on POSIX through symbolic links).
bool is_directory(const std::string& path) noexcept;

// Makes the directory at path. Whether it is there after is for the caller
// to look: one that was there already, or that another process made
// meanwhile, serves as well as a new one.
void make_directory(const std::string& path) noexcept;

// Gives take the name of each entry of the directory at path but "." and
// "..", one at a time as the system reads them, in its order (none sorted,
// none descended into), until take returns false. False when the directory
// cannot be opened or its reading fails before its end. What take throws
// passes through, the directory closed.
bool list_directory(const std::string& path, const std::function<bool(std::string_view)>& take);

// Removes the regular file at path if no process holds it: on POSIX only
// when an exclusive lock on it is granted at once (so never on a file
// system without locks), on Windows only when it opens with share mode 0.
// True when it was removed.
bool remove_if_unheld(const std::string& path) noexcept;

}  // namespace idx2bmp
