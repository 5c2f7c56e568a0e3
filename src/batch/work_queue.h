// The images between the list's reader and the workers: a bounded queue that
// hands them out in list order, one conversion at a time for each output
// path, so that images with the same output are converted one after the
// other in the order they were listed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace idx2bmp::batch {

struct WorkItem {
  std::string image_path;
  std::string output_path;
  bool too_long = false;      // an entry longer than any path: image_path is its start
  bool outside_tree = false;  // under -o, an output not inside the tree: refused, never written
};

class WorkQueue {
 public:
  explicit WorkQueue(std::size_t capacity = 4096) : capacity_(capacity) {}

  // For the one reader, in list order: moves item in. Waits while the queue holds capacity
  // images. False, the item not taken, once the queue is stopped.
  bool put(WorkItem& item);

  // The list is done: take() returns nullopt once nothing is left.
  void close();

  // Nothing more is handed out; put() and take() return at once.
  void stop();

  // The next image whose output no other worker is writing: waits for one,
  // and gives nullopt when the list is done and every image handed out, or
  // the queue is stopped.
  std::optional<WorkItem> take();

  // As take(), but gives nullopt after waiting for at most `wait` too;
  // `ended` then says whether that was the end.
  std::optional<WorkItem> take_for(std::chrono::milliseconds wait, bool& ended);

  // Called when item's conversion is over: the next image waiting for the
  // same output, which the caller converts next, or nullopt when none is or
  // the queue is stopped.
  std::optional<WorkItem> finish(const WorkItem& item);

  // The images held and never handed out, in list order for each output;
  // for after the run, once no thread uses the queue.
  std::vector<WorkItem> not_started();

 private:
  // The first ready image, nothing once stopped or when none is ready.
  std::optional<WorkItem> take_ready_locked();
  // Moves out the first of the images, which the queue held, making room.
  WorkItem pop_held_locked(std::deque<WorkItem>& items);
  bool ended_locked() const;

  const std::size_t capacity_;
  std::mutex mutex_;
  // Workers wait on ready_changed_, the reader on room_changed_: each
  // change wakes one thread that can use it, not every thread.
  std::condition_variable ready_changed_;
  std::condition_variable room_changed_;
  std::deque<WorkItem> ready_;
  // Each output claimed by a ready or running image, with the images that
  // wait for it in list order.
  std::unordered_map<std::string, std::deque<WorkItem>> claimed_outputs_;
  std::size_t held_ = 0;  // ready and waiting
  bool closed_ = false;
  bool stopped_ = false;
};

}  // namespace idx2bmp::batch
