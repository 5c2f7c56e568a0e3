// The items between a feed and the workers: a bounded queue that hands them
// out in feed order, one at a time for each key, so that items with the
// same key are done one after the other in the order they were fed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace idx2bmp::batch {

// Item is movable and has `const std::string* key() const`: the key it
// claims, or null when it claims none.
template <class Item>
class WorkQueue {
 public:
  explicit WorkQueue(std::size_t capacity = 4096) : capacity_(capacity) {}

  // For the one feeder, in feed order: moves item in. Waits while the queue
  // holds capacity items. False, the item not taken, once the queue is stopped.
  bool put(Item& item) {
    std::unique_lock lock(mutex_);
    room_changed_.wait(lock, [&] { return held_ < capacity_ || stopped_; });
    if (stopped_) return false;
    const std::string* key = item.key();
    if (!key) {
      ready_.push_back(std::move(item));
      ++held_;
      ready_changed_.notify_one();
      return true;
    }
    auto [entry, claimed] = claimed_keys_.try_emplace(*key);
    if (!claimed) {
      entry->second.push_back(std::move(item));
    } else {
      try {
        ready_.push_back(std::move(item));
      } catch (...) {
        claimed_keys_.erase(entry);  // no claim without its item
        throw;
      }
    }
    ++held_;
    if (claimed) ready_changed_.notify_one();
    return true;
  }

  // The feed is done: take() returns nullopt once nothing is left.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_changed_.notify_all();
  }

  // Nothing more is handed out; put() and take() return at once.
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    ready_changed_.notify_all();
    room_changed_.notify_all();
  }

  // The next item whose key no other worker holds: waits for one, and gives
  // nullopt when the feed is done and every item handed out, or the queue
  // is stopped.
  std::optional<Item> take() {
    std::unique_lock lock(mutex_);
    ready_changed_.wait(lock, [&] { return !ready_.empty() || ended_locked(); });
    return take_ready_locked();
  }

  // As take(), but gives nullopt after waiting for at most `wait` too;
  // `ended` then says whether that was the end.
  std::optional<Item> take_for(std::chrono::milliseconds wait, bool& ended) {
    std::unique_lock lock(mutex_);
    ready_changed_.wait_for(lock, wait, [&] { return !ready_.empty() || ended_locked(); });
    ended = ended_locked();
    return take_ready_locked();
  }

  // Called when item is done: the next item waiting for the same key, which
  // the caller does next, or nullopt when none is or the queue is stopped.
  std::optional<Item> finish(const Item& item) {
    const std::string* key = item.key();
    if (!key) return std::nullopt;
    std::lock_guard lock(mutex_);
    auto entry = claimed_keys_.find(*key);
    if (stopped_ && !entry->second.empty()) return std::nullopt;  // left for not_started()
    if (entry->second.empty()) {
      claimed_keys_.erase(entry);
      return std::nullopt;
    }
    return pop_held_locked(entry->second);
  }

  // The items held and never handed out, in feed order for each key; for
  // after the run, once no thread uses the queue.
  std::vector<Item> not_started() {
    std::lock_guard lock(mutex_);
    std::vector<Item> items(std::make_move_iterator(ready_.begin()),
                            std::make_move_iterator(ready_.end()));
    ready_.clear();
    for (auto& [key, waiting] : claimed_keys_) {
      for (Item& item : waiting) items.push_back(std::move(item));
    }
    claimed_keys_.clear();
    held_ = 0;
    return items;
  }

 private:
  // Items waiting for a claimed key go only to the worker holding it,
  // through finish(): the others are done once nothing is ready.
  bool ended_locked() const { return stopped_ || (closed_ && ready_.empty()); }

  // The first ready item, nothing once stopped or when none is ready.
  std::optional<Item> take_ready_locked() {
    if (stopped_ || ready_.empty()) return std::nullopt;
    return pop_held_locked(ready_);
  }

  // Moves out the first of the items, which the queue held, making room.
  Item pop_held_locked(std::deque<Item>& items) {
    Item item = std::move(items.front());
    items.pop_front();
    --held_;
    room_changed_.notify_one();
    return item;
  }

  const std::size_t capacity_;
  std::mutex mutex_;
  // Workers wait on ready_changed_, the feeder on room_changed_: each
  // change wakes one thread that can use it, not every thread.
  std::condition_variable ready_changed_;
  std::condition_variable room_changed_;
  std::deque<Item> ready_;
  // Each key claimed by a ready or running item, with the items that wait
  // for it in feed order.
  std::unordered_map<std::string, std::deque<Item>> claimed_keys_;
  std::size_t held_ = 0;  // ready and waiting
  bool closed_ = false;
  bool stopped_ = false;
};

}  // namespace idx2bmp::batch
