// Preloaded into the program under test, it stands for a file system that
// has no locks (some network and FUSE mounts): every flock fails with ENOLCK.
#include <cerrno>

extern "C" int flock(int, int) {
  errno = ENOLCK;
  return -1;
}
