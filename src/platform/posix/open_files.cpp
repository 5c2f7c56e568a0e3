// The limit on open files on POSIX systems: RLIMIT_NOFILE.
#include "platform/open_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>

namespace idx2bmp {
namespace {

// Descriptors looked at one by one where no folder lists them.
constexpr std::uint64_t kLongestScan = 65536;

// The descriptors open now, from the folder that lists them where there is
// one, else by asking each one below the limit.
std::uint64_t open_descriptors(std::uint64_t limit) noexcept {
  for (const char* folder : {"/proc/self/fd", "/dev/fd"}) {
    DIR* listing = opendir(folder);
    if (listing == nullptr) continue;
    std::uint64_t count = 0;
    while (const dirent* entry = readdir(listing)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(listing);
    return count > 0 ? count - 1 : 0;  // the listing's own
  }
  std::uint64_t count = 0;
  for (std::uint64_t fd = 0; fd < std::min(limit, kLongestScan); ++fd) {
    if (fcntl(static_cast<int>(fd), F_GETFD) != -1) ++count;
  }
  return count;
}

}  // namespace

std::optional<std::uint64_t> raise_open_file_limit() noexcept {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  if (limit.rlim_cur != limit.rlim_max) {
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // Refused where the hard limit is more than the system takes (macOS):
    // the soft one is left as it was.
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  const auto most = static_cast<std::uint64_t>(limit.rlim_cur);
  const std::uint64_t open = open_descriptors(most);
  return most > open ? most - open : 0;
}

}  // namespace idx2bmp
