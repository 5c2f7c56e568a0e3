// The lock call that holds files on POSIX systems, kept in one place so that
// a test can point it elsewhere to stand for a file system without locks.
#pragma once

#include <sys/file.h>

namespace idx2bmp {

inline constinit decltype(&::flock) flock_call = &::flock;

}  // namespace idx2bmp
