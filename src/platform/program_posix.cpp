// The running program on POSIX systems.
#include <signal.h>
#include <unistd.h>

#include <climits>

#include "platform/program.h"

// Defined by the linker at the first byte of the executable's image.
extern "C" char __executable_start;

namespace idx2bmp {

const void* program_image_base() noexcept { return &__executable_start; }

std::string program_file_name() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0) return "idx2bmp";
  std::string name(path, static_cast<std::size_t>(length));
  return name.substr(name.find_last_of('/') + 1);
}

void ignore_write_signals() noexcept {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

}  // namespace idx2bmp
