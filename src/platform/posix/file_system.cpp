// Modification times and directories on POSIX systems.
#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "platform/posix/system_calls.h"

namespace idx2bmp {

std::optional<FileTime> modification_time(const std::string& path) noexcept {
  struct stat status;
  if (path.empty() || system_calls.stat(path.c_str(), &status) != 0) return std::nullopt;
  return FileTime{static_cast<std::int64_t>(status.st_mtim.tv_sec),
                  static_cast<std::int64_t>(status.st_mtim.tv_nsec)};
}

bool is_directory(const std::string& path) noexcept {
  struct stat status;
  return system_calls.stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

void make_directory(const std::string& path) noexcept { system_calls.mkdir(path.c_str(), 0777); }

bool list_directory(const std::string& path, const std::function<bool(std::string_view)>& take) {
  const std::unique_ptr<DIR, int (*)(DIR*)> directory(system_calls.opendir(path.c_str()),
                                                      &::closedir);
  if (!directory) return false;
  for (;;) {
    // readdir tells its end from a failure only by errno.
    errno = 0;
    const dirent* entry = system_calls.readdir(directory.get());
    if (entry == nullptr) return errno == 0;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!take(name)) return true;
  }
}

bool remove_if_unheld(const std::string& path) noexcept {
  const int fd = system_calls.open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return false;
  // Only a lock granted proves its writer gone; the name must still be the
  // locked file's, as a writer that let go may have renamed it meanwhile.
  struct stat held, named;
  const bool removed = system_calls.fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
                       system_calls.flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                       system_calls.stat(path.c_str(), &named) == 0 &&
                       named.st_dev == held.st_dev && named.st_ino == held.st_ino &&
                       system_calls.unlink(path.c_str()) == 0;
  system_calls.close(fd);
  return removed;
}

}  // namespace idx2bmp
