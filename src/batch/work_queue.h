// Hands out the images to the workers in list order, one conversion at a
// time for each output path, so that images with the same output are
// converted one after the other in the order they were listed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "batch/path_list.h"

namespace idx2bmp::batch {

struct WorkItem {
  std::string image_path;
  std::string output_path;
  bool too_long = false;  // a list entry that names no file (see ListEntry)
};

class WorkQueue {
 public:
  // stopping() is asked before each image is handed out; once it says true,
  // no further image is.
  WorkQueue(PathList& list, std::function<bool()> stopping, std::size_t most_waiting = 16384);

  // The next image whose output no other worker is writing, or nullopt when
  // the list is done or the run is stopping. Images whose output is busy wait
  // for it (at most most_waiting of them; beyond that the caller waits).
  std::optional<WorkItem> take();

  // Called when item's conversion is over: the next image waiting for the
  // same output, which the caller converts next, or nullopt when none is.
  std::optional<WorkItem> finish(const WorkItem& item);

  // True while any image handed out is not finished.
  bool busy() const;

  // Images read from the list so far (all of them when their number is
  // known beforehand), and whether that is all of them.
  std::size_t listed() const;
  bool list_done() const;

 private:
  PathList& list_;
  std::function<bool()> stopping_;
  const std::size_t most_waiting_;

  std::mutex list_mutex_;  // held while reading the list; taken before state_mutex_
  mutable std::mutex state_mutex_;
  std::condition_variable room_to_wait_;
  // Each output being written, with the images waiting for it in list order.
  std::unordered_map<std::string, std::deque<std::string>> busy_outputs_;
  const std::optional<std::size_t> known_total_;
  std::size_t waiting_ = 0;
  std::size_t listed_ = 0;
  bool list_done_ = false;
};

}  // namespace idx2bmp::batch
