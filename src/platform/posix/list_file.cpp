// List files on POSIX systems.
#include "platform/list_file.h"

#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>

#include "platform/error_reason.h"
#include "platform/posix/system_calls.h"

namespace idx2bmp {

std::FILE* open_list_file(const std::string& path) noexcept {
  std::FILE* list = std::fopen(path.c_str(), "rb");
  if (list && is_directory(list)) {
    std::fclose(list);
    set_last_error_is_directory();
    return nullptr;
  }
  return list;
}

bool is_directory(std::FILE* stream) noexcept {
  struct stat status;
  return fstat(fileno(stream), &status) == 0 && S_ISDIR(status.st_mode);
}

// PATH_MAX counts the terminating NUL.
std::size_t longest_path_bytes() noexcept { return PATH_MAX - 1; }

bool is_regular_file(std::FILE* stream) noexcept {
  struct stat status;
  return fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode);
}

// Takes no stream lock, so no other thread may use the stream meanwhile.
int next_byte_unlocked(std::FILE* stream) noexcept { return getc_unlocked(stream); }

bool wait_until_readable(std::FILE* stream) noexcept {
  if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
  pollfd ready{fileno(stream), POLLIN, 0};
  // Interrupted (a stop request, or the run waking its list's reader), the
  // wait gives up as a blocked read does: waiting on would never let the
  // reader see the stop while the writer sends nothing.
  return system_calls.poll(&ready, 1, -1) >= 0;
}

}  // namespace idx2bmp
