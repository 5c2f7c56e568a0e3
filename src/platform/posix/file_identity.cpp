// File identities on POSIX systems: st_dev and st_ino.
#include "platform/file_identity.h"

#include <sys/stat.h>
#include <unistd.h>

namespace idx2bmp {
namespace {

// An inode number is unique only within its device, so two files match only when both halves do.
FileIdentity identity_of(const struct stat& status) noexcept {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

}  // namespace

std::optional<FileIdentity> file_identity(const std::string& path) noexcept {
  struct stat status;
  if (path.empty() || ::stat(path.c_str(), &status) != 0) return std::nullopt;
  return identity_of(status);
}

std::optional<FileStatus> file_status(const std::string& path) noexcept {
  struct stat status;
  // The order matters: st_mode holds a value only once stat has succeeded.
  if (path.empty() || ::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    return std::nullopt;
  // Identity, size and time all come from the one stat call above, not from separate looks at the
  // path.
  return FileStatus{identity_of(status), static_cast<std::uint64_t>(status.st_size),
                    FileTime{static_cast<std::int64_t>(status.st_mtim.tv_sec),
                             static_cast<std::int64_t>(status.st_mtim.tv_nsec)}};
}

std::optional<FileIdentity> standard_input_identity() noexcept {
  struct stat status;
  // Asks the descriptor, as there is no path here; with "< a.idx" the result equals
  // file_identity("a.idx").
  if (::fstat(STDIN_FILENO, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return identity_of(status);
}

}  // namespace idx2bmp
