// The parent directories, one system call a directory.
#include "paths/parent_directories.h"

#include <cstddef>
#include <new>
#include <vector>

#include "platform/file_system.h"

namespace idx2bmp {

bool make_parent_directories(const std::string& file_path, PathRules rules) noexcept {
  try {
    // Where each directory above the file ends, from the top: every
    // component but the last, unless empty (a root, a repeated separator).
    std::vector<std::size_t> directory_ends;
    for (std::size_t begin = 0;;) {
      const std::size_t end = component_end(file_path, begin, rules);
      if (end == file_path.size()) break;
      if (end > begin) directory_ends.push_back(end);
      begin = end + 1;
    }
    if (directory_ends.empty()) return true;  // the working or root directory
    const std::string parent = file_path.substr(0, directory_ends.back());
    // Nearly always made already, for an earlier image.
    if (is_directory(parent)) return true;
    // Those that cannot be made (a drive, a share, one that is there
    // already) are judged by the look at the end.
    for (const std::size_t end : directory_ends) make_directory(file_path.substr(0, end));
    return is_directory(parent);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace idx2bmp
