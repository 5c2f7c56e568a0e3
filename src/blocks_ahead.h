// Blocks made on a second thread while the calling thread hands on the ones
// before them, so that making a block and writing one overlap.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <semaphore>
#include <system_error>
#include <thread>

namespace idx2bmp {

// Calls make(b, buffer) for b = 0 to count - 1 on a second thread and
// deliver(b, buffer) with each finished block, in order, on the calling
// one; buffers holds buffer_count blocks of block_size bytes, used in turn.
// make must not throw. A failure that deliver throws stops the making and
// propagates. With one buffer, or without a second thread to be had, blocks
// are made and delivered one by one in the first buffer, which then stays
// in the cache.
template <class Make, class Deliver>
void make_blocks_ahead(std::size_t count, std::size_t block_size, std::uint8_t* buffers,
                       std::size_t buffer_count, Make make, Deliver deliver) {
  auto buffer = [&](std::size_t b) { return buffers + b % buffer_count * block_size; };
  std::counting_semaphore<> free_buffers(static_cast<std::ptrdiff_t>(buffer_count));
  std::counting_semaphore<> finished(0);
  std::atomic<bool> stopped = false;
  std::thread maker;
  if (count > 1 && buffer_count > 1) {
    try {
      maker = std::thread([&] {
        for (std::size_t b = 0; b < count; ++b) {
          free_buffers.acquire();
          if (stopped) return;
          make(b, buffer(b));
          finished.release();
        }
      });
    } catch (const std::system_error&) {
      // No thread to be had: the blocks go one by one below.
    } catch (const std::bad_alloc&) {
      // Nor memory for one: the output exists already, so go on without.
    }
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
      finished.acquire();
      deliver(b, buffer(b));
      free_buffers.release();
    }
  } catch (...) {
    stopped = true;
    free_buffers.release();  // wakes the maker should it wait for a buffer
    maker.join();
    throw;
  }
  maker.join();
}

}  // namespace idx2bmp
