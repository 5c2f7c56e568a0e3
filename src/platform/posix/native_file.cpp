// File calls on POSIX systems. Holding, which Windows gets from its share
// modes, comes from an advisory flock on every open file: exclusive, or
// shared among readers.
#include "platform/native_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "platform/error_reason.h"
#include "platform/posix/system_calls.h"

namespace idx2bmp {
namespace {

// One write() stores at most about 2 GiB on Linux; ask for no more at once.
constexpr std::size_t kLargestRequest = 1u << 30;

// What the call returned, made again as long as a signal interrupted it
// (it then fails with EINTR), unless give_up reads true by then.
template <class Call>
auto retried_on_interrupt(Call call, const std::atomic<bool>* give_up = nullptr) noexcept {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR && (give_up == nullptr || !give_up->load()));
  return result;
}

// The bytes one read or write moved; 0 on end of file or failure.
template <class Transfer>
std::size_t bytes_moved(Transfer transfer, const std::atomic<bool>* give_up = nullptr) noexcept {
  const ssize_t moved = retried_on_interrupt(transfer, give_up);
  return moved > 0 ? static_cast<std::size_t>(moved) : 0;
}

// A descriptor that the process or the system lacks now (EMFILE, ENFILE)
// is waited for, as other conversions at once close theirs: the open is
// made again every 10 ms, for 30 s at most.
constexpr int kOpenTries = 3000;
constexpr auto kDescriptorWait = std::chrono::milliseconds(10);

int open_descriptor(const char* path, int flags, mode_t mode) noexcept {
  for (int tries = 1;; ++tries) {
    const int fd = retried_on_interrupt([&] { return system_calls.open(path, flags, mode); });
    if (fd >= 0 || (errno != EMFILE && errno != ENFILE) || tries == kOpenTries) return fd;
    std::this_thread::sleep_for(kDescriptorWait);
  }
}

// Only a lock held elsewhere refuses the file. Where the file system has no
// locks (ENOLCK, EOPNOTSUPP, ENOSYS on some network and FUSE mounts), the
// file opens unheld rather than not at all.
bool lock(int fd, Hold hold) noexcept {
  const int operation = hold == Hold::shared_read ? LOCK_SH : LOCK_EX;
  const int result =
      retried_on_interrupt([&] { return system_calls.flock(fd, operation | LOCK_NB); });
  return result == 0 || errno != EWOULDBLOCK;
}

// The type of file at path now, 0 when there is none.
mode_t type_at(const char* path) noexcept {
  struct stat status;
  return system_calls.stat(path, &status) == 0 ? status.st_mode & S_IFMT : 0;
}

// Opens the file, of type as type_at gave it, and locks it. A FIFO or a
// device is opened with O_NONBLOCK, so that a FIFO without a partner cannot
// stop the open forever. A regular file is not: there the flag would turn
// the wait for a lease elsewhere to be given up (a Samba oplock, say) into
// an immediate failure.
int open_locked(const char* path, mode_t type, int flags, Hold hold, mode_t mode = 0) noexcept {
  if (type != 0 && type != S_IFREG) flags |= O_NONBLOCK;
  const int fd = open_descriptor(path, flags | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  if (!lock(fd, hold)) {
    const int refusal = errno;
    system_calls.close(fd);
    errno = refusal;
    return -1;
  }
  return fd;
}

// Closes a file found unfit, leaving the reason set before in errno.
void close_keeping_reason(int fd) noexcept {
  const int reason = errno;
  system_calls.close(fd);
  errno = reason;
}

// Cuts a regular file to length 0. A file that is empty already only gets
// the new modification time the cut would give it: on ext4, truncating to 0
// makes the close start writing the new content to disk at once, which for
// a large output costs more than its writing.
bool cut_to_empty(int fd, const struct stat& status) noexcept {
  if (status.st_size != 0) return system_calls.ftruncate(fd, 0) == 0;
  const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  futimens(fd, times);  // a time left unchanged is no reason to fail
  return true;
}

// Whether the open file is other's file (kInvalidFile is no file).
bool is_file_of(const struct stat& status, NativeFile other) noexcept {
  struct stat other_status;
  return other != kInvalidFile && system_calls.fstat(static_cast<int>(other), &other_status) == 0 &&
         other_status.st_dev == status.st_dev && other_status.st_ino == status.st_ino;
}

// Whether the file is other's, then saying so in errno.
bool refused_as_input(const struct stat& status, NativeFile other) noexcept {
  if (!is_file_of(status, other)) return false;
  set_last_error_is_input();
  return true;
}

void make_blocking(int fd) noexcept { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK); }

// Gives the new file the permissions of like, as the cut file would have
// kept them; best effort. like may be kInvalidFile: then nothing changes.
void take_mode_of(int fd, NativeFile like) noexcept {
  struct stat status;
  if (like != kInvalidFile && system_calls.fstat(static_cast<int>(like), &status) == 0) {
    fchmod(fd, status.st_mode & 0777);
  }
}

}  // namespace

NativeFile native_open_for_reading(const std::string& path, Hold hold) noexcept {
  if (path.empty()) {
    errno = ENOENT;
    return kInvalidFile;
  }
  int fd = open_locked(path.c_str(), type_at(path.c_str()), O_RDONLY, hold);
  if (fd < 0) return kInvalidFile;
  struct stat status;
  if (system_calls.fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    if (S_ISDIR(status.st_mode)) set_last_error_is_directory();
    close_keeping_reason(fd);
    return kInvalidFile;
  }
  make_blocking(fd);  // so that a pipe delivers what its writer sends, in order
  return fd;
}

NativeFile native_create(const std::string& path, NativeFile must_differ_from) noexcept {
  if (path.empty()) {
    errno = ENOENT;
    return kInvalidFile;
  }
  // A FIFO is opened for writing only, and only while it has a reader (the
  // non-blocking open fails at once without one). Opened for reading too,
  // even for a moment, it would complete a waiting reader's open and, once
  // closed, hand that reader an end of file before any data.
  const mode_t type = type_at(path.c_str());
  const bool fifo = type == S_IFIFO;
  // No O_TRUNC: the file is cut only once it is held, so a create that fails
  // because the file is held elsewhere leaves its content as it was.
  int fd = fifo ? open_locked(path.c_str(), type, O_WRONLY, Hold::exclusive)
                : open_locked(path.c_str(), type, O_RDWR | O_CREAT, Hold::exclusive, 0666);
  if (fd < 0) return kInvalidFile;
  // Locks may be missing, or only between processes (NFS, CIFS): the file's
  // identity, not its lock, keeps the output from being the image itself. A
  // FIFO that took the name's place since the look above is refused too.
  struct stat status;
  if (system_calls.fstat(fd, &status) != 0 || S_ISFIFO(status.st_mode) != fifo ||
      refused_as_input(status, must_differ_from) ||
      (S_ISREG(status.st_mode) && !cut_to_empty(fd, status))) {
    close_keeping_reason(fd);
    return kInvalidFile;
  }
  make_blocking(fd);
  return fd;
}

NativeFile native_hold_existing(const std::string& path, NativeFile must_differ_from,
                                ExistingOutput& found) noexcept {
  found = ExistingOutput::refused;
  if (path.empty()) {
    errno = ENOENT;
    return kInvalidFile;
  }
  struct stat status;
  if (system_calls.stat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) found = ExistingOutput::none;
    return kInvalidFile;
  }
  if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
    found = ExistingOutput::other;
    return kInvalidFile;
  }
  // Opened for writing, though it is never written: a file the in-place
  // create could not open is not replaced either, and an open for writing
  // waits for a lease elsewhere to be given up, as that create's does. The
  // exclusive lock, as the in-place create takes it, keeps other
  // conversions off it until it is replaced.
  const int fd = open_locked(path.c_str(), S_IFREG, O_WRONLY, Hold::exclusive);
  if (fd < 0) {
    // Opened without O_NONBLOCK, only the refused lock says EWOULDBLOCK;
    // the image's own lock is never let go, so that file is refused.
    if (errno == EWOULDBLOCK && !is_file_of(status, must_differ_from)) found = ExistingOutput::held;
    return kInvalidFile;
  }
  if (system_calls.fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      refused_as_input(status, must_differ_from)) {
    close_keeping_reason(fd);
    return kInvalidFile;
  }
  found = ExistingOutput::regular;
  return fd;
}

NativeFile native_create_new(const std::string& path, NativeFile like) noexcept {
  const int fd = open_locked(path.c_str(), 0, O_RDWR | O_CREAT | O_EXCL, Hold::exclusive, 0666);
  if (fd < 0) return kInvalidFile;
  // Between the create and the lock, a run removing abandoned temporary
  // files could take the lock and the name: held, the file must still be
  // the name's.
  struct stat held, named;
  if (system_calls.fstat(fd, &held) != 0 || system_calls.stat(path.c_str(), &named) != 0 ||
      held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
    system_calls.close(fd);
    return kInvalidFile;
  }
  take_mode_of(fd, like);
  return fd;
}

namespace {

// The directory part of path, with its slash, or "." for none.
std::string directory_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

}  // namespace

NativeFile native_create_unnamed_beside(const std::string& path, NativeFile like) noexcept {
#ifdef O_TMPFILE
  // Naming it needs its /proc link (a link from the open file itself needs
  // a privilege): without /proc the file could not be named at all.
  static const bool nameable = ::access("/proc/self/fd", F_OK) == 0;
  if (!nameable || path.empty()) return kInvalidFile;
  try {
    const int fd =
        open_locked(directory_of(path).c_str(), 0, O_RDWR | O_TMPFILE, Hold::exclusive, 0666);
    if (fd >= 0) take_mode_of(fd, like);
    return fd < 0 ? kInvalidFile : fd;
  } catch (const std::bad_alloc&) {
    return kInvalidFile;
  }
#else
  (void)path;
  (void)like;
  return kInvalidFile;
#endif
}

bool native_keep_on_close(NativeFile /*file: never marked here*/) noexcept { return true; }

bool native_close_holding(NativeFile& file) noexcept {
  // The second descriptor shares the open file and so its lock; a close
  // reports lost data (NFS) for each descriptor closed, not only the last.
  const int second = fcntl(static_cast<int>(file), F_DUPFD_CLOEXEC, 0);
  if (second < 0) return true;
  const bool kept = native_close(file);
  file = second;
  if (!kept) {
    native_close(std::exchange(file, kInvalidFile));
  }
  return kept;
}

bool native_name(NativeFile file, const std::string& path) noexcept {
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", static_cast<int>(file));
  return system_calls.linkat(AT_FDCWD, link, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool native_flush(NativeFile file) noexcept {
  return retried_on_interrupt([&] { return system_calls.fsync(static_cast<int>(file)); }) == 0;
}

bool native_replace(const std::string& from, const std::string& path, NativeFile existing,
                    bool /*durable: native_flush_directory_of does it here*/) noexcept {
  const bool renamed = system_calls.rename(from.c_str(), path.c_str()) == 0;
  if (existing != kInvalidFile) system_calls.close(static_cast<int>(existing));
  return renamed;
}

bool native_replace_refused_for_an_open(const std::string& /*path*/) noexcept { return false; }

bool native_flush_directory_of(const std::string& path) noexcept {
  int fd;
  try {
    fd = open_descriptor(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (fd < 0) return false;
  // Some file systems cannot flush a directory (EINVAL): there is nothing
  // more to be done for the rename then.
  const bool flushed = native_flush(fd) || errno == EINVAL;
  system_calls.close(fd);
  return flushed;
}

bool native_remove(const std::string& path) noexcept {
  return system_calls.unlink(path.c_str()) == 0;
}

std::size_t native_read(NativeFile file, void* destination, std::size_t count,
                        const std::atomic<bool>* give_up) noexcept {
  if (count > kLargestRequest) count = kLargestRequest;
  return bytes_moved([&] { return system_calls.read(static_cast<int>(file), destination, count); },
                     give_up);
}

std::size_t native_read_at(NativeFile file, std::uint64_t position, void* destination,
                           std::size_t count) noexcept {
  if (position > static_cast<std::uint64_t>(LLONG_MAX)) return 0;
  if (count > kLargestRequest) count = kLargestRequest;
  return bytes_moved([&] {
    return system_calls.pread(static_cast<int>(file), destination, count,
                              static_cast<off_t>(position));
  });
}

std::optional<std::uint64_t> native_length(NativeFile file) noexcept {
  struct stat status;
  if (system_calls.fstat(static_cast<int>(file), &status) != 0 || !S_ISREG(status.st_mode))
    return {};
  return static_cast<std::uint64_t>(status.st_size);
}

bool native_seek(NativeFile file, std::uint64_t position) noexcept {
  if (position > static_cast<std::uint64_t>(LLONG_MAX)) return false;
  return system_calls.lseek(static_cast<int>(file), static_cast<off_t>(position), SEEK_SET) >= 0;
}

std::size_t native_write(NativeFile file, const void* data, std::size_t count) noexcept {
  if (count > kLargestRequest) count = kLargestRequest;
  return bytes_moved([&] { return system_calls.write(static_cast<int>(file), data, count); });
}

bool native_close(NativeFile file) noexcept {
  // Not retried on EINTR: the descriptor is gone either way.
  return system_calls.close(static_cast<int>(file)) == 0;
}

}  // namespace idx2bmp
