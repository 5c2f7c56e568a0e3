// A pool of workers that knows nothing of what it works on: one thread
// takes the items from a feed into a bounded queue, up to N workers take
// them out, and the main thread watches for a stop and ticks between its
// waits. With fewer threads to be had it is the same run: without a worker
// the main thread does the items itself; without a thread for the feed it
// also reads them, one after the other.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "batch/work_queue.h"
#include "batch/worker_thread.h"
#include "platform/blocked_read.h"
#include "platform/thread_start.h"

namespace idx2bmp::batch {

// Where the items come from; read on one thread at a time.
template <class Item>
class Feed {
 public:
  virtual ~Feed() = default;

  // The next item, or nullopt at the end. May block (a pipe's slow writer).
  virtual std::optional<Item> next() = 0;

  // From any thread, after a stop: next() reads nothing new (a read under
  // way gives up at its next byte; one blocked in a read is woken by the
  // pool) and then gives only the items it already holds, then nullopt.
  virtual void abandon() noexcept = 0;
};

template <class Item>
struct PoolWork {
  Feed<Item>& feed;
  // Does one item; lets nothing out but std::bad_alloc.
  std::function<void(const Item&, WorkerThread)> work;
  // An item fed and never done, for a stop; lets nothing out.
  std::function<void(const Item&)> not_started;
  // On the main thread, at most every kTickInterval while the pool runs.
  std::function<void()> tick;
  // True once nothing more is to start.
  std::function<bool()> stopping;
  // True once the items under way are to give up: a worker blocked in a
  // read is then woken, again and again, until every worker has ended.
  std::function<bool()> cancelling = [] { return false; };
};

template <class Item>
class WorkerPool {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kTickInterval = std::chrono::milliseconds(200);
  // How often a blocked read is woken until its thread has seen the stop:
  // a wake that comes just before the read starts is lost.
  static constexpr auto kWakeInterval = std::chrono::milliseconds(50);

  explicit WorkerPool(PoolWork<Item> work) : work_(std::move(work)) {}
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs the feed on a thread of its own (when feed_thread and the system
  // gives one) and up to `workers` workers beside it, until the feed ends
  // or a stop. After a stop the feed is read to its end, each item left
  // counted as not started. Returns once every thread it started has ended.
  void run(unsigned workers, bool feed_thread = true) {
    // Taken before any thread starts: memory running out here must leave
    // none of them running when the failure leaves the run.
    workers_.reserve(workers);
    if (feed_thread && start_thread(feeder_, [this] { feed_queue(); })) start_workers(workers);
    // The first tick comes at once, but on a main thread that also reads the
    // feed: it ticks only between its items, once the interval has passed.
    auto last_tick = feeder_.joinable() ? Clock::time_point{} : Clock::now();
    for (bool more = true; more;) {
      if (Clock::now() - last_tick >= kTickInterval) {
        work_.tick();
        last_tick = Clock::now();
      }
      if (work_.stopping()) queue_.stop();
      if (!feeder_.joinable()) {
        more = feed_and_work_on_main();
      } else if (workers_.empty()) {
        more = work_on_main();
      } else {
        more = wait_for_workers();
      }
    }
    queue_.stop();
    if (feeder_.joinable()) {
      end_feeder();
    } else if (work_.stopping()) {
      try {
        leave_rest_of_feed();
      } catch (const std::bad_alloc&) {
        out_of_memory_.store(true);
      }
    }
    for (std::thread& worker : workers_) worker.join();
    for (const Item& item : queue_.not_started()) work_.not_started(item);
  }

  // True when memory ran out for the feed or a worker's own steps, which
  // then left what remained not started.
  bool ran_out_of_memory() const { return out_of_memory_.load(); }

 private:
  void start_workers(unsigned workers) {
    for (unsigned i = 0; i < workers; ++i) {
      std::thread worker;
      {
        std::lock_guard lock(mutex_);
        ++workers_running_;
      }
      if (!start_thread(worker, [this] { work_on_worker(); })) {
        std::lock_guard lock(mutex_);
        --workers_running_;
        return;
      }
      workers_.push_back(std::move(worker));
    }
  }

  // The feeder's thread: the feed into the queue until it ends or a stop.
  void feed_queue() {
    try {
      bool refused = false;
      while (!refused && !work_.stopping()) {
        std::optional<Item> item = work_.feed.next();
        if (!item) break;
        if (!queue_.put(*item)) {
          work_.not_started(*item);
          refused = true;
        }
      }
      if (refused || work_.stopping()) leave_rest_of_feed();
    } catch (const std::bad_alloc&) {
      // What is left of the feed is counted as not started.
      out_of_memory_.store(true);
    }
    queue_.close();
    std::lock_guard lock(mutex_);
    feeder_ended_ = true;
    changed_.notify_all();
  }

  void leave_rest_of_feed() {
    work_.feed.abandon();
    while (std::optional<Item> item = work_.feed.next()) work_.not_started(*item);
  }

  void work_on_worker() {
    try {
      while (std::optional<Item> item = queue_.take())
        work_in_turn(std::move(*item), WorkerThread::pool);
    } catch (const std::bad_alloc&) {
      out_of_memory_.store(true);  // kept from ending the process
    }
    std::lock_guard lock(mutex_);
    --workers_running_;
    changed_.notify_all();
  }

  // The item, then each one that waited for its key. Asked before each: a
  // stop seen here starts nothing more, whether or not the main thread has
  // seen it yet.
  void work_in_turn(Item item, WorkerThread thread) {
    for (;;) {
      if (work_.stopping()) {
        queue_.stop();
        work_.not_started(item);
        return;
      }
      work_.work(item, thread);
      std::optional<Item> next = queue_.finish(item);
      if (!next) return;
      item = std::move(*next);
    }
  }

  // One wait of the main thread while workers work: false once none is left.
  // After a cancel, the workers are woken from any read before each wait.
  bool wait_for_workers() {
    const bool cancelling = work_.cancelling();
    if (cancelling) {
      for (std::thread& worker : workers_) interrupt_blocked_read(worker);
    }
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, cancelling ? kWakeInterval : kTickInterval,
                      [&] { return workers_running_ == 0; });
    return workers_running_ != 0;
  }

  // No worker: the main thread does what the feeder queues. False at the end.
  bool work_on_main() {
    try {
      bool ended = false;
      std::optional<Item> item = queue_.take_for(kTickInterval, ended);
      if (!item) return !ended;
      work_in_turn(std::move(*item), WorkerThread::main);
      return true;
    } catch (const std::bad_alloc&) {
      out_of_memory_.store(true);
      return false;
    }
  }

  // No feeder either: the main thread reads the next item and does it.
  // False at the end of the feed or on a stop.
  bool feed_and_work_on_main() {
    if (work_.stopping()) return false;
    try {
      std::optional<Item> item = work_.feed.next();
      if (!item) return false;
      work_.work(*item, WorkerThread::main);
      return true;
    } catch (const std::bad_alloc&) {
      out_of_memory_.store(true);
      return false;
    }
  }

  // The feeder may be blocked reading after a stop: woken until it has
  // seen the stop, then joined.
  void end_feeder() {
    std::unique_lock lock(mutex_);
    if (!feeder_ended_) work_.feed.abandon();
    while (!feeder_ended_) {
      lock.unlock();
      interrupt_blocked_read(feeder_);
      lock.lock();
      changed_.wait_for(lock, kWakeInterval, [&] { return feeder_ended_; });
    }
    lock.unlock();
    feeder_.join();
  }

  const PoolWork<Item> work_;
  WorkQueue<Item> queue_;
  std::atomic<bool> out_of_memory_{false};
  std::mutex mutex_;  // guards the two below; changed_ tells of a change to either
  std::condition_variable changed_;
  unsigned workers_running_ = 0;
  bool feeder_ended_ = false;
  std::thread feeder_;
  std::vector<std::thread> workers_;
};

}  // namespace idx2bmp::batch
