// The batch's work queue.
#include "batch/work_queue.h"

#include <chrono>
#include <utility>

#include "output_name.h"

namespace idx2bmp::batch {

WorkQueue::WorkQueue(PathList& list, std::function<bool()> stopping, std::size_t most_waiting)
    : list_(list),
      stopping_(std::move(stopping)),
      most_waiting_(most_waiting),
      known_total_(list.known_total()) {}

std::optional<WorkItem> WorkQueue::take() {
  // Reading and claiming happen under one lock, so an image can never claim
  // its output ahead of an earlier one with the same output.
  std::lock_guard list_lock(list_mutex_);
  for (;;) {
    if (stopping_()) return std::nullopt;
    std::optional<ListEntry> listed = list_.next();
    std::unique_lock state_lock(state_mutex_);
    if (!listed) {
      list_done_ = true;
      return std::nullopt;
    }
    // Asked again under the lock that busy() takes: once a stop is seen
    // there with nothing busy, nothing more becomes busy.
    if (stopping_()) return std::nullopt;
    ++listed_;
    // Reported, never converted: it claims no output.
    if (listed->too_long) return WorkItem{std::move(listed->path), "", true};
    std::string output = output_path_for(listed->path);
    auto [entry, claimed] = busy_outputs_.try_emplace(output);
    if (claimed) return WorkItem{std::move(listed->path), std::move(output)};
    entry->second.push_back(std::move(listed->path));
    ++waiting_;
    // Waiting images cost memory: past the bound, wait for the busy outputs
    // to take some (polled, so that a stop request is seen too).
    while (waiting_ >= most_waiting_ && !stopping_()) {
      room_to_wait_.wait_for(state_lock, std::chrono::milliseconds(100));
    }
  }
}

std::optional<WorkItem> WorkQueue::finish(const WorkItem& item) {
  if (item.too_long) return std::nullopt;
  std::lock_guard state_lock(state_mutex_);
  auto entry = busy_outputs_.find(item.output_path);
  if (entry->second.empty() || stopping_()) {
    waiting_ -= entry->second.size();
    busy_outputs_.erase(entry);
    room_to_wait_.notify_all();
    return std::nullopt;
  }
  WorkItem next{std::move(entry->second.front()), item.output_path};
  entry->second.pop_front();
  --waiting_;
  room_to_wait_.notify_all();
  return next;
}

bool WorkQueue::busy() const {
  std::lock_guard state_lock(state_mutex_);
  return !busy_outputs_.empty();
}

std::size_t WorkQueue::listed() const {
  if (known_total_) return *known_total_;
  std::lock_guard state_lock(state_mutex_);
  return listed_;
}

bool WorkQueue::list_done() const {
  if (known_total_) return true;
  std::lock_guard state_lock(state_mutex_);
  return list_done_;
}

}  // namespace idx2bmp::batch
