// The batch's work queue.
#include "batch/work_queue.h"

#include <utility>

namespace idx2bmp::batch {

bool WorkQueue::put(WorkItem& item) {
  std::unique_lock lock(mutex_);
  // held_ counts waiting images as well as ready ones, so many images for one output can also fill
  // the queue and block the reader.
  room_changed_.wait(lock, [&] { return held_ < capacity_ || stopped_; });
  if (stopped_) return false;
  if (item.too_long) {
    // Reported, never converted: it claims no output.
    ready_.push_back(std::move(item));
    ++held_;
    ready_changed_.notify_one();
    return true;
  }
  // The first image for an output creates the claim and becomes ready; later ones queue behind it.
  // If a.raw and b.raw both give out.bmp, a.raw goes to ready_ and b.raw into the claim's deque.
  auto [entry, claimed] = claimed_outputs_.try_emplace(item.output_path);
  if (!claimed) {
    entry->second.push_back(std::move(item));
  } else {
    try {
      ready_.push_back(std::move(item));
    } catch (...) {
      claimed_outputs_.erase(entry);  // no claim without its image
      throw;
    }
  }
  ++held_;
  // An image that only waits wakes nobody: take() could not hand it out.
  if (claimed) ready_changed_.notify_one();
  return true;
}

void WorkQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  ready_changed_.notify_all();
}

void WorkQueue::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  ready_changed_.notify_all();
  room_changed_.notify_all();
}

// Images waiting for a claimed output go only to the worker converting it,
// through finish(): the others are done once nothing is ready.
bool WorkQueue::ended_locked() const { return stopped_ || (closed_ && ready_.empty()); }

WorkItem WorkQueue::pop_held_locked(std::deque<WorkItem>& items) {
  WorkItem item = std::move(items.front());
  items.pop_front();
  // Room is made when an image leaves the queue, not when its conversion ends; its claim stays
  // until finish().
  --held_;
  room_changed_.notify_one();
  return item;
}

std::optional<WorkItem> WorkQueue::take_ready_locked() {
  if (stopped_ || ready_.empty()) return std::nullopt;
  return pop_held_locked(ready_);
}

std::optional<WorkItem> WorkQueue::take() {
  std::unique_lock lock(mutex_);
  ready_changed_.wait(lock, [&] { return !ready_.empty() || ended_locked(); });
  return take_ready_locked();
}

std::optional<WorkItem> WorkQueue::take_for(std::chrono::milliseconds wait, bool& ended) {
  std::unique_lock lock(mutex_);
  ready_changed_.wait_for(lock, wait, [&] { return !ready_.empty() || ended_locked(); });
  // Read before the pop, under the same lock, so an image is never returned together with ended
  // set, even the last one.
  ended = ended_locked();
  return take_ready_locked();
}

std::optional<WorkItem> WorkQueue::finish(const WorkItem& item) {
  if (item.too_long) return std::nullopt;
  std::lock_guard lock(mutex_);
  // The result is used unchecked: item must still carry the output_path it was put with, and its
  // claim must still stand.
  auto entry = claimed_outputs_.find(item.output_path);
  if (stopped_ && !entry->second.empty()) return std::nullopt;  // left for not_started()
  if (entry->second.empty()) {
    // With the claim gone, a later image for this output starts as ready again.
    claimed_outputs_.erase(entry);
    return std::nullopt;
  }
  return pop_held_locked(entry->second);
}

std::vector<WorkItem> WorkQueue::not_started() {
  std::lock_guard lock(mutex_);
  std::vector<WorkItem> items(std::make_move_iterator(ready_.begin()),
                              std::make_move_iterator(ready_.end()));
  ready_.clear();
  // Ready images come first, then the waiting ones. The map has no order, so list order holds only
  // within one output.
  for (auto& [output, waiting] : claimed_outputs_) {
    for (WorkItem& item : waiting) items.push_back(std::move(item));
  }
  claimed_outputs_.clear();
  held_ = 0;
  return items;
}

}  // namespace idx2bmp::batch
