// A few threads that share out the look-ups of one block of images: the
// caller hands over a block, takes its own share, and has them all back,
// done, before it goes on.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace idx2bmp::batch {

class LookupPool {
 public:
  // Starts up to helpers threads (fewer, or none, when the system gives no
  // more): the caller then does the work alone.
  explicit LookupPool(unsigned helpers);
  LookupPool(const LookupPool&) = delete;
  LookupPool& operator=(const LookupPool&) = delete;
  // Joins the helpers.
  ~LookupPool();

  // Calls look_up(first, end) for shares of the indices below count, each
  // index in one share, on the helpers and the calling thread, and returns
  // when every call has returned. The first `alone` indices are shares of
  // their own, each a long task; the rest go by a few at a time. look_up
  // must not throw. For one caller at a time.
  using LookUp = std::function<void(std::size_t first, std::size_t end)>;
  void for_each(std::size_t count, const LookUp& look_up, std::size_t alone = 0);

 private:
  void help();
  void take_shares();

  std::mutex mutex_;
  std::condition_variable work_given_;  // a new block, or the end
  std::condition_variable work_done_;   // the last helper has left the block
  const LookUp* look_up_ = nullptr;
  std::size_t count_ = 0;
  std::size_t alone_ = 0;  // the indices handed out one at a time
  std::size_t next_ = 0;   // the first index not yet taken
  std::size_t block_ = 0;  // counts the blocks handed out, for the helpers to see a new one
  unsigned helpers_busy_ = 0;
  bool ending_ = false;
  std::vector<std::thread> helpers_;
};

}  // namespace idx2bmp::batch
