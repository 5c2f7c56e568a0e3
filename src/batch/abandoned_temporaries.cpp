// Temporary files of runs that are gone, found by their names and proved
// abandoned by their holds.
#include "batch/abandoned_temporaries.h"

#include <new>

#include "files/output_file.h"
#include "paths/path_rules.h"
#include "platform/file_system.h"

namespace idx2bmp::batch {

std::size_t folder_end(std::string_view path) {
  std::size_t begin = after_root(path, kNativePathRules);
  for (;;) {
    const std::size_t end = component_end(path, begin, kNativePathRules);
    if (end >= path.size()) return begin;
    begin = end + 1;
  }
}

void remove_abandoned_temporaries(const std::string& output_path) noexcept {
  try {
    const std::string folder = output_path.substr(0, folder_end(output_path));
    list_directory(folder.empty() ? "." : folder, [&](std::string_view name) {
      if (is_temporary_name(name)) remove_if_unheld(folder + std::string(name));
      return true;
    });
  } catch (const std::bad_alloc&) {
    // Left for a later run: nothing of this one depends on it.
  }
}

void AbandonedTemporaries::remove_beside(const std::string& output_path) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!swept_.emplace(output_path, 0, folder_end(output_path)).second) return;
  }
  remove_abandoned_temporaries(output_path);
}

}  // namespace idx2bmp::batch
