// The POSIX system calls whose failures the platform layer acts on,
// gathered in one table so that a test can put a call of its own in front
// of any of them in-process: a short write, a close that loses data, a refused rename, a
// file system without locks, a poll that fails, an affinity mask that
// cannot be read, which no input can make the system do.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace idx2bmp {

// Each entry has the call's own type, without the attributes of its
// declaration.
struct SystemCalls {
  // open's mode is its one optional argument, always passed here.
  int (*open)(const char* path, int flags, mode_t mode) =
      [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); };
  int (*close)(int) = &::close;
  ssize_t (*read)(int, void*, size_t) = &::read;
  ssize_t (*pread)(int, void*, size_t, off_t) = &::pread;
  ssize_t (*write)(int, const void*, size_t) = &::write;
  off_t (*lseek)(int, off_t, int) = &::lseek;
  int (*stat)(const char*, struct stat*) = &::stat;
  int (*fstat)(int, struct stat*) = &::fstat;
  int (*ftruncate)(int, off_t) = &::ftruncate;
  int (*fsync)(int) = &::fsync;
  int (*flock)(int, int) = &::flock;
  int (*linkat)(int, const char*, int, const char*, int) = &::linkat;
  int (*rename)(const char*, const char*) = &::rename;
  int (*unlink)(const char*) = &::unlink;
  int (*mkdir)(const char*, mode_t) = &::mkdir;
  DIR* (*opendir)(const char*) = &::opendir;
  dirent* (*readdir)(DIR*) = &::readdir;
  int (*poll)(pollfd*, nfds_t, int) = &::poll;
#ifdef __linux__
  int (*sched_getaffinity)(pid_t, size_t, cpu_set_t*) = &::sched_getaffinity;
#endif
  long (*sysconf)(int) = &::sysconf;
  // Called before each thread start (the standard library makes the
  // system's call): it does nothing, and a test points it at a call that
  // throws what a refusing system throws, to refuse starts in-process.
  void (*before_thread_start)() = [] {};
};

// The system's own calls. Only a test changes them, and only while nothing
// runs that makes them.
inline constinit SystemCalls system_calls{};

}  // namespace idx2bmp
