// The running program on POSIX systems.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "platform/program.h"

// Defined by the linker at the first byte of the executable's image.
extern "C" char __executable_start;

namespace idx2bmp {
namespace {

bool names_running_executable(const std::string& path) noexcept {
  struct stat named, running;
  return stat(path.c_str(), &named) == 0 && stat("/proc/self/exe", &running) == 0 &&
         named.st_dev == running.st_dev && named.st_ino == running.st_ino;
}

}  // namespace

const void* program_image_base() noexcept { return &__executable_start; }

std::string program_file_name() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0) return "idx2bmp";
  std::string name(path, static_cast<std::size_t>(length));
  // An executable removed or replaced since it started (a package upgrade)
  // is reported with " (deleted)" after its path. That is its name only when
  // a file of exactly that name is the one running.
  const std::string_view deleted = " (deleted)";
  if (name.ends_with(deleted) && !names_running_executable(name)) {
    name.resize(name.size() - deleted.size());
  }
  return name.substr(name.find_last_of('/') + 1);
}

void ignore_write_signals() noexcept {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

}  // namespace idx2bmp
