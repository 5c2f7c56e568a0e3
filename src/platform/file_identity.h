// Which file a path or standard input is, whatever the name it goes by:
// every spelling, hard link and symbolic link of one file gives the same
// identity. Only the batch program uses it, to keep its own files apart
// from the files it reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_system.h"

namespace idx2bmp {

// The device and file number on POSIX; the volume serial number and file
// index on Windows.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The file or directory at path, through symbolic links; nothing when there
// is none or it cannot be looked at.
std::optional<FileIdentity> file_identity(const std::string& path) noexcept;

// What tells one state of a file from another: which file it is, its
// length and its last modification. A file written again, or replaced
// under its name, has another.
struct FileStatus {
  FileIdentity identity;
  std::uint64_t size = 0;
  FileTime modified;
  bool operator==(const FileStatus&) const = default;
};

// The regular file at path, through symbolic links; nothing when there is
// none, it is something else or it cannot be looked at.
std::optional<FileStatus> file_status(const std::string& path) noexcept;

// The file standard input reads, when that is a regular file; nothing for a
// pipe, a terminal, a device or a closed stream.
std::optional<FileIdentity> standard_input_identity() noexcept;

}  // namespace idx2bmp
