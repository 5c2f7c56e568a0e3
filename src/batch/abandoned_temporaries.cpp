// Temporary files of runs that are gone, found by their names and proved
// abandoned by their holds.
#include "batch/abandoned_temporaries.h"

#include <new>

#include "files/output_file.h"
#include "paths/path_rules.h"
#include "platform/file_system.h"

namespace idx2bmp::batch {

void remove_abandoned_temporaries(const std::string& output_path) noexcept {
  try {
    const std::string folder = output_path.substr(0, name_start(output_path, kNativePathRules));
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
    if (!swept_.emplace(output_path, 0, name_start(output_path, kNativePathRules)).second) return;
  }
  remove_abandoned_temporaries(output_path);
}

}  // namespace idx2bmp::batch
