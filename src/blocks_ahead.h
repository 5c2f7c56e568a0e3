// Blocks made on a second thread while the calling thread hands on the ones
// before them, so that making a block and writing one overlap.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/thread_start.h"

namespace idx2bmp {

// Calls make(b, buffer) for b = 0 to count - 1 on a second thread and
// deliver(b, buffer) with each finished block, in order, on the calling
// one; buffers holds buffer_count blocks of block_size bytes, used in turn.
// make must not throw. A failure that deliver throws stops the making and
// propagates. With one buffer, or without a second thread to be had, blocks
// are made and delivered one by one in the first buffer, which then stays
// in the cache.
//
// Making is faster than delivering, so the maker mostly waits for a free
// buffer. It waits without spinning, and once all buffers are full it sleeps
// until half of them are free again: each wake-up of a sleeping thread costs
// far more than a block's wait, so the two threads meet once every
// buffer_count / 2 blocks, not at every block.
template <class Make, class Deliver>
void make_blocks_ahead(std::size_t count, std::size_t block_size, std::uint8_t* buffers,
                       std::size_t buffer_count, Make make, Deliver deliver) {
  auto buffer = [&](std::size_t b) { return buffers + b % buffer_count * block_size; };
  const std::size_t wake_at = buffer_count / 2;  // full buffers left when the maker is woken
  std::mutex mutex;
  std::condition_variable maker_wakes;
  std::condition_variable deliverer_wakes;
  // Under the mutex: blocks made and delivered so far, and who sleeps.
  std::size_t made = 0;
  std::size_t delivered = 0;
  bool stopped = false;
  bool maker_sleeps = false;
  bool deliverer_sleeps = false;
  std::thread maker;
  if (count > 1 && buffer_count > 1) {
    // Without a second thread the blocks go one by one below: the output
    // exists already, so the conversion goes on without it.
    start_thread(maker, [&] {
      for (std::size_t b = 0; b < count; ++b) {
        {
          std::unique_lock lock(mutex);
          if (b - delivered == buffer_count) {
            maker_sleeps = true;
            maker_wakes.wait(lock, [&] { return stopped || b - delivered <= wake_at; });
            maker_sleeps = false;
          }
          if (stopped) return;
        }
        make(b, buffer(b));
        std::lock_guard lock(mutex);
        made = b + 1;
        if (deliverer_sleeps) deliverer_wakes.notify_one();
      }
    });
  }
  if (!maker.joinable()) {
    for (std::size_t b = 0; b < count; ++b) {
      make(b, buffers);
      deliver(b, buffers);
    }
    return;
  }
  try {
    for (std::size_t b = 0; b < count; ++b) {
      {
        std::unique_lock lock(mutex);
        if (made == b) {
          deliverer_sleeps = true;
          deliverer_wakes.wait(lock, [&] { return made > b; });
          deliverer_sleeps = false;
        }
      }
      deliver(b, buffer(b));
      std::lock_guard lock(mutex);
      delivered = b + 1;
      if (maker_sleeps && made - delivered <= wake_at) maker_wakes.notify_one();
    }
  } catch (...) {
    {
      std::lock_guard lock(mutex);
      stopped = true;
      maker_wakes.notify_one();  // should the maker wait for a buffer
    }
    maker.join();
    throw;
  }
  maker.join();
}

}  // namespace idx2bmp
