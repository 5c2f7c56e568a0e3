// The running executable on POSIX systems.
#include "platform/executable.h"

#include <errno.h>  // program_invocation_short_name
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

// Defined by the linker at the first byte of the executable's image.
extern "C" char __executable_start;

namespace idx2bmp {
namespace {

bool names_running_executable(const char* path) noexcept {
  struct stat named, running;
  return stat(path, &named) == 0 && stat("/proc/self/exe", &running) == 0 &&
         named.st_dev == running.st_dev && named.st_ino == running.st_ino;
}

}  // namespace

const void* program_image_base() noexcept { return &__executable_start; }

std::string_view program_file_name(std::span<char> room) noexcept {
  char path[PATH_MAX + 1];
  ssize_t length = readlink("/proc/self/exe", path, PATH_MAX);
  // Without /proc (a bare chroot), the name it was started by.
  std::string_view name = program_invocation_short_name;
  if (length > 0) {
    path[length] = '\0';
    name = std::string_view(path, static_cast<std::size_t>(length));
    // An executable removed or replaced since it started (a package
    // upgrade) is reported with " (deleted)" after its path. That is its
    // name only when a file of exactly that name is the one running.
    const std::string_view deleted = " (deleted)";
    if (name.ends_with(deleted) && !names_running_executable(path)) {
      name.remove_suffix(deleted.size());
    }
    name.remove_prefix(name.find_last_of('/') + 1);
  }
  const std::size_t kept = std::min(name.size(), room.size());
  std::copy_n(name.begin(), kept, room.begin());
  return std::string_view(room.data(), kept);
}

std::string program_file_name() {
  char room[PATH_MAX];
  return std::string(program_file_name(std::span<char>(room)));
}

}  // namespace idx2bmp
