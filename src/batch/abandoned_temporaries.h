// The temporary files that runs killed before their commit (kill -9, a
// crash) left beside their outputs, removed by a later run as it writes
// into their folder.
#pragma once

#include <mutex>
#include <string>
#include <unordered_set>

namespace idx2bmp::batch {

// Removes each temporary file in the folder at the start of output_path
// (up to the start of its name) that no process holds: one that a live run writes is
// held from before it has a name. Gives up quietly on what it cannot do.
void remove_abandoned_temporaries(const std::string& output_path) noexcept;

// The folders a run has swept: the first output into each has its folder
// swept, the later ones none, so that a run lists a folder at most once.
// Safe on many threads at once.
class AbandonedTemporaries {
 public:
  void remove_beside(const std::string& output_path);

 private:
  std::mutex mutex_;
  std::unordered_set<std::string> swept_;
};

}  // namespace idx2bmp::batch
