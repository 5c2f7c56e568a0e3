// The worker pool alone, with a job that blocks until the test lets it go
// and a feed that blocks reading a pipe: what a stop leaves, and the same
// run with fewer threads than asked for.
#include "batch/worker_pool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/named_cases.h"
#include "support/thread_refusal.h"
#include "support/waiting.h"

namespace idx2bmp::batch {
namespace {

struct Item {
  int number = 0;
  std::string claim;  // "": claims no key
  const std::string* key() const { return claim.empty() ? nullptr : &claim; }
};

// Items 0 to count - 1, each with a key of its own. Every item it has is
// held: after abandon() it still gives the rest.
class ListedFeed final : public Feed<Item> {
 public:
  explicit ListedFeed(int count) : count_(count) {}
  std::optional<Item> next() override {
    if (next_ == count_) return std::nullopt;
    const int number = next_++;
    return Item{number, std::to_string(number)};
  }
  void abandon() noexcept override { abandoned = true; }

  std::atomic<bool> abandoned{false};

 private:
  const int count_;
  int next_ = 0;
};

// An item for each byte read from a pipe, which blocks while the test
// writes nothing; once abandoned it reads nothing more, and a read
// interrupted then ends it.
class PipeFeed final : public Feed<Item> {
 public:
  PipeFeed() {
    if (pipe(ends_) != 0) ends_[0] = ends_[1] = -1;
  }
  ~PipeFeed() override {
    close(ends_[0]);
    close_writer();
  }
  bool opened() const { return ends_[0] >= 0; }
  void write_items(int count) {
    const std::string bytes(static_cast<std::size_t>(count), 'x');
    ASSERT_EQ(write(ends_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void close_writer() {
    if (ends_[1] >= 0) close(ends_[1]);
    ends_[1] = -1;
  }

  std::optional<Item> next() override {
    while (!abandoned) {
      char byte;
      const ssize_t got = read(ends_[0], &byte, 1);
      if (got == 1) return Item{read_++, ""};
      if (got < 0 && errno == EINTR) {
        interrupted = true;
        continue;
      }
      break;
    }
    return std::nullopt;
  }
  void abandon() noexcept override { abandoned = true; }

  std::atomic<bool> abandoned{false};
  std::atomic<bool> interrupted{false};

 private:
  int ends_[2];
  int read_ = 0;
};

// A job that blocks every caller until the test opens it.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    opened_.wait(lock, [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  int waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  int waiting_ = 0;
  bool open_ = false;
};

// What the pool did with each item, and on which thread.
struct Seen {
  std::mutex mutex;
  std::vector<int> done;
  std::vector<WorkerThread> threads;
  std::vector<int> not_started;
  std::atomic<int> ticks{0};
};

class PoolTest : public testing::Test {
 protected:
  PoolWork<Item> work_for(Feed<Item>& feed, Gate* gate = nullptr) {
    return {
        .feed = feed,
        .work =
            [this, gate](const Item& item, WorkerThread thread) {
              if (gate) gate->pass();
              std::lock_guard lock(seen_.mutex);
              seen_.done.push_back(item.number);
              seen_.threads.push_back(thread);
            },
        .not_started =
            [this](const Item& item) {
              std::lock_guard lock(seen_.mutex);
              seen_.not_started.push_back(item.number);
            },
        .tick = [this] { ++seen_.ticks; },
        .stopping = [this] { return stop_.load(); },
    };
  }

  // Every item of 0 to count - 1 done or left, each once.
  void expect_each_once(int count) {
    std::vector<int> all = seen_.done;
    all.insert(all.end(), seen_.not_started.begin(), seen_.not_started.end());
    std::sort(all.begin(), all.end());
    std::vector<int> expected(static_cast<std::size_t>(count));
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(all, expected);
  }

  std::vector<int> in_order(int count) const {
    std::vector<int> numbers(static_cast<std::size_t>(count));
    std::iota(numbers.begin(), numbers.end(), 0);
    return numbers;
  }

  Seen seen_;
  std::atomic<bool> stop_{false};
};

constexpr std::size_t kOn = SIZE_MAX;
constexpr test::ThreadRefusal kNoRefusal{};

// How many threads a run has: those asked for, less those refused. The
// pool's own starts come in this order: the feed's thread, then the workers.
struct ThreadsCase {
  std::string name;
  unsigned workers;
  bool feed_thread;  // asked for
  test::ThreadRefusal refusal;
  bool feeder;      // the feed has its thread
  bool main_works;  // no worker thread is left: the main thread does every item
};

// clang-format off
const ThreadsCase kThreadsCases[] = {
    {"Workers",              3, true,  kNoRefusal,             true,  false},
    {"NoWorkerAsked",        0, true,  kNoRefusal,             true,  true},
    {"WorkersRefused",       3, true,  {1, kOn, false, false}, true,  true},
    {"LastWorkerRefused",    3, true,  {3, 3, false, false},   true,  false},
    {"NoFeedThreadAsked",    3, false, kNoRefusal,             false, true},
    {"FeedThreadRefused",    3, true,  {0, kOn, false, false}, false, true},
    {"NoMemoryForTheFeeder", 3, true,  {0, 0, false, true},    false, true},
};
// clang-format on

class PoolThreads : public PoolTest, public testing::WithParamInterface<ThreadsCase> {
 protected:
  // Runs the pool over the feed with the case's threads.
  void run_over(ListedFeed& feed) {
    const ThreadsCase& c = GetParam();
    WorkerPool<Item> pool(work_for(feed));
    test::RefusedThreads refused(c.refusal);
    pool.run(c.workers, c.feed_thread);
  }
};

// Whatever threads it has, the run does every item once; with no worker
// thread the main thread does them, in feed order.
TEST_P(PoolThreads, EveryItemDoneOnce) {
  const ThreadsCase& c = GetParam();
  ListedFeed feed(50);
  run_over(feed);
  EXPECT_TRUE(seen_.not_started.empty());
  EXPECT_FALSE(feed.abandoned);
  expect_each_once(50);
  // The first tick comes at once, but on a main thread that also reads.
  if (c.feeder) {
    EXPECT_GT(seen_.ticks.load(), 0);
  }
  const WorkerThread expected = c.main_works ? WorkerThread::main : WorkerThread::pool;
  for (const WorkerThread thread : seen_.threads) EXPECT_EQ(thread, expected);
  if (c.main_works) {
    EXPECT_EQ(seen_.done, in_order(50));
  }
}

// A stop before the first item: nothing is done, and the feed is read to
// its end, each item left as not started.
TEST_P(PoolThreads, StopBeforeTheFirstItem) {
  stop_ = true;
  ListedFeed feed(20);
  run_over(feed);
  EXPECT_TRUE(seen_.done.empty());
  EXPECT_TRUE(feed.abandoned);
  expect_each_once(20);
}

INSTANTIATE_NAMED_CASES(Threads, PoolThreads, testing::ValuesIn(kThreadsCases));

// A stop while every worker is busy (the main thread when there is none):
// what is under way finishes, nothing more starts, and every other item is
// left as not started.
TEST_F(PoolTest, StopWhileWorkersAreBusy) {
  for (const unsigned workers : {3u, 0u}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    seen_.done.clear();
    seen_.not_started.clear();
    stop_ = false;
    ListedFeed feed(30);
    Gate gate;
    WorkerPool<Item> pool(work_for(feed, &gate));
    std::thread runner([&] { pool.run(workers); });
    const int busy = std::max(workers, 1u);
    const bool all_busy = test::wait_for([&] { return gate.waiting() == busy; });
    stop_ = true;
    gate.open();
    runner.join();
    ASSERT_TRUE(all_busy);
    EXPECT_EQ(seen_.done.size(), static_cast<std::size_t>(busy));
    expect_each_once(30);
  }
}

// The feed's thread blocked in a read that no writer will end: a stop wakes
// it, the feed is abandoned, and the run returns with every thread joined.
TEST_F(PoolTest, FeedBlockedInAReadIsWokenAndAbandoned) {
  PipeFeed feed;
  ASSERT_TRUE(feed.opened());
  feed.write_items(2);
  WorkerPool<Item> pool(work_for(feed));
  std::atomic<bool> returned{false};
  std::thread runner([&] {
    pool.run(2);
    returned = true;
  });
  const bool worked = test::wait_for([&] {
    std::lock_guard lock(seen_.mutex);
    return seen_.done.size() == 2;
  });
  stop_ = true;
  const bool ended = test::wait_for([&] { return returned.load(); });
  if (!ended) feed.close_writer();  // so that the runner can be joined all the same
  runner.join();
  ASSERT_TRUE(worked);
  EXPECT_TRUE(ended);
  EXPECT_TRUE(feed.abandoned);
  EXPECT_TRUE(feed.interrupted);
  EXPECT_TRUE(seen_.not_started.empty());
}

// Workers blocked in reads that no writer will end: a cancel wakes them
// until each has seen it, and the run returns with every thread joined.
TEST_F(PoolTest, CancelWakesWorkersBlockedInARead) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::atomic<bool> cancel{false};
  std::atomic<int> reading{0}, woken{0};
  ListedFeed feed(3);
  PoolWork<Item> work = work_for(feed);
  work.work = [&](const Item&, WorkerThread) {
    ++reading;
    char byte;
    while (read(ends[0], &byte, 1) < 0 && errno == EINTR) {
      if (cancel) break;
    }
    ++woken;
  };
  work.cancelling = [&] { return cancel.load(); };
  WorkerPool<Item> pool(std::move(work));
  std::atomic<bool> returned{false};
  std::thread runner([&] {
    pool.run(3);
    returned = true;
  });
  const bool all_reading = test::wait_for([&] { return reading == 3; });
  stop_ = true;
  cancel = true;
  const bool ended = test::wait_for([&] { return returned.load(); });
  if (!ended) close(ends[1]);  // so that the runner can be joined all the same
  runner.join();
  close(ends[0]);
  if (ended) close(ends[1]);
  ASSERT_TRUE(all_reading);
  EXPECT_TRUE(ended);
  EXPECT_EQ(woken.load(), 3);
}

}  // namespace
}  // namespace idx2bmp::batch
