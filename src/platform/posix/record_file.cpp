// Record files on POSIX systems: a writer holds its file with a shared
// lock, a merge takes a file with an exclusive one.
#include "platform/record_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/posix/system_calls.h"

namespace idx2bmp {
namespace {

constexpr int kTries = 100;

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether path still names the open file fd.
bool still_named(int fd, const std::string& path) {
  struct stat held, named;
  return system_calls.fstat(fd, &held) == 0 && system_calls.stat(path.c_str(), &named) == 0 &&
         same_file(held, named);
}

// Opens path with flags, or with fallback where access is refused for
// them; -1 when neither opens.
int open_file(const std::string& path, int flags, int fallback) {
  int fd;
  for (const int asked : {flags, fallback}) {
    do {
      fd = system_calls.open(path.c_str(), asked | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != EACCES) break;
  }
  return fd;
}

}  // namespace

NativeFile open_record_file(const std::string& path) noexcept {
  // Each try but the last met a merge that removed the file: a few are
  // plenty, however many runs merge at once.
  for (int tries = 0; tries < kTries; ++tries) {
    // Open for reading too: on NFS a shared lock is a read lock, which
    // needs it.
    const int fd = open_file(path, O_RDWR | O_CREAT | O_APPEND, O_WRONLY | O_CREAT | O_APPEND);
    if (fd < 0) return kInvalidFile;
    int locked;
    do {
      locked = system_calls.flock(fd, LOCK_SH);
    } while (locked != 0 && errno == EINTR);
    // Without locks nothing is ever taken: the file is safe unheld.
    if (locked != 0) return fd;
    // A merge may have taken and removed the file between the open and
    // the lock: its lines are merged, and a new file takes the name.
    if (still_named(fd, path)) return fd;
    system_calls.close(fd);
  }
  return kInvalidFile;
}

NativeFile take_record_file(const std::string& path) noexcept {
  // Open for writing too where it may be: on NFS an exclusive lock is a
  // write lock, which needs it; elsewhere a file only readable is taken
  // all the same.
  const int fd =
      open_file(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return kInvalidFile;
  // Only a lock granted proves no writer there; the name must still be the
  // locked file's, as another merge may have removed it meanwhile.
  struct stat held;
  if (system_calls.fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
      system_calls.flock(fd, LOCK_EX | LOCK_NB) == 0 && still_named(fd, path)) {
    return fd;
  }
  system_calls.close(fd);
  return kInvalidFile;
}

bool remove_taken_record_file(const std::string& path, NativeFile file) noexcept {
  // Removed while locked, so that a writer that opened it meanwhile finds
  // its name gone once it has the lock, and opens anew.
  const bool removed = system_calls.unlink(path.c_str()) == 0;
  system_calls.close(static_cast<int>(file));
  return removed;
}

}  // namespace idx2bmp
