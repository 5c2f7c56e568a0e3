// Modification times and directories on POSIX systems.
#include "platform/file_system.h"

#include <sys/stat.h>

#include <new>

namespace idx2bmp {

std::optional<FileTime> modification_time(const std::string& path) noexcept {
  struct stat status;
  if (path.empty() || ::stat(path.c_str(), &status) != 0) return std::nullopt;
  return FileTime{static_cast<std::int64_t>(status.st_mtim.tv_sec),
                  static_cast<std::int64_t>(status.st_mtim.tv_nsec)};
}

bool make_parent_directories(const std::string& file_path) noexcept {
  const std::size_t last = file_path.find_last_of('/');
  if (last == std::string::npos || last == 0) return true;  // the working or root directory
  try {
    const std::string parent = file_path.substr(0, last);
    auto parent_is_directory = [&] {
      struct stat status;
      return ::stat(parent.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    };
    // Nearly always made already, for an earlier image.
    if (parent_is_directory()) return true;
    // Each prefix ending before a slash, unless the slash repeats one. A
    // failure here (the directory is there already, say) is judged by the
    // look at the end.
    for (std::size_t slash = file_path.find('/', 1); slash <= last;
         slash = file_path.find('/', slash + 1)) {
      if (file_path[slash - 1] != '/') ::mkdir(file_path.substr(0, slash).c_str(), 0777);
    }
    return parent_is_directory();
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace idx2bmp
