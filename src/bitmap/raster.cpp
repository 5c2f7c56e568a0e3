// The raster's store and its saving.
#include "bitmap/raster.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <semaphore>
#include <system_error>
#include <thread>

#include "platform/failure.h"
#include "platform/file_stream.h"

namespace idx2bmp {
namespace {

// Rows are encoded and written about this many bytes at a time, so that no
// buffer the size of the file is ever needed.
constexpr std::size_t kWriteBlockSize = 1 << 20;

constexpr int kSlots = 256;

// Blocks that may be encoded but not yet written.
constexpr std::size_t kBlocksAhead = 3;

// Calls encode(b, buffer) for b = 0 to count - 1 on a second thread and
// deliver(b, buffer) with each finished block, in order, on this one, so that
// encoding overlaps writing; buffers holds buffer_count blocks of block_size
// bytes. A failure in deliver stops the encoding and propagates. Without a
// second thread to be had, blocks go one by one.
template <class Encode, class Deliver>
void encode_ahead(std::size_t count, std::size_t block_size, std::uint8_t* buffers,
                  std::size_t buffer_count, Encode encode, Deliver deliver) {
  auto buffer = [&](std::size_t b) { return buffers + b % buffer_count * block_size; };

  std::counting_semaphore<> free_buffers(static_cast<std::ptrdiff_t>(buffer_count));
  std::counting_semaphore<> finished(0);
  std::atomic<bool> stopped = false;
  std::thread encoder;
  if (count > 1) {
    try {
      encoder = std::thread([&] {
        for (std::size_t b = 0; b < count; ++b) {
          free_buffers.acquire();
          if (stopped) return;
          encode(b, buffer(b));
          finished.release();
        }
      });
    } catch (const std::system_error&) {
      // No thread to be had: encoder stays empty.
    }
  }
  if (!encoder.joinable()) {
    for (std::size_t b = 0; b < count; ++b) {
      encode(b, buffer(b));
      deliver(b, buffer(b));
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
    free_buffers.release();  // wakes the encoder should it wait for a buffer
    encoder.join();
    throw;
  }
  encoder.join();
}

}  // namespace

Raster::Raster(int depth) : depth_(is_bitmap_depth(depth) ? depth : 24) {}

void Raster::set_width(std::int32_t width) {
  if (width != width_) resize(width, height_);
}

void Raster::set_height(std::int32_t height) {
  if (height != height_) resize(width_, height);
}

void Raster::resize(std::int32_t width, std::int32_t height) {
  slots_.release();
  colours_.reset();
  slot_count_ = 0;
  slot_of_colour_.clear();
  filled_ = 0;
  fill_colour_ = kWhite;
  pixel_count_ = 0;
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  if (width_ == 0 || height_ == 0) return;

  const std::uint64_t count = std::uint64_t(width_) * std::uint64_t(height_);
  if (bitmap_file_size(width_, height_, depth_) <= kLargestFileSize) {
    // Left uninitialised: pixels are written front to back before use.
    slots_ = LargeBlock::allocate(static_cast<std::size_t>(count));
  }
  if (!slots_) {
    width_ = height_ = 0;
    raise_failure<EOutOfResources>("Out of system resources");
  }
  pixel_count_ = count;
}

void Raster::draw_rectangle(std::int32_t x1, std::int32_t y1, std::int32_t x2,
                            std::int32_t y2) {
  if (pixel_count_ == 0) return;
  if (x1 < 0 && y1 < 0 && x2 > width_ && y2 > height_) {
    // The outline lies wholly outside: every pixel becomes white.
    if (colours_) {
      std::fill_n(colours_.get(), pixel_count_, kWhite);
    } else {
      filled_ = 0;
      fill_colour_ = kWhite;
      slot_count_ = 0;
      slot_of_colour_.clear();
    }
    return;
  }
  for (std::int32_t y = std::max(y1, 0); y < std::min(y2, height_); ++y) {
    for (std::int32_t x = std::max(x1, 0); x < std::min(x2, width_); ++x) {
      bool outline = x == x1 || x == x2 - 1 || y == y1 || y == y2 - 1;
      set_pixel(x, y, outline ? kBlack : kWhite);
    }
  }
}

void Raster::set_pixel(std::int32_t x, std::int32_t y, Colour colour) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  const std::size_t p = position(x, y);
  if (!colours_) fill_gap_before(p);
  if (!colours_) {
    int slot = slot_for(colour);
    if (slot >= 0) {
      slots_[p] = static_cast<std::uint8_t>(slot);
      filled_ = std::max(filled_, p + 1);
      return;
    }
  }
  colours_[p] = colour;
}

void Raster::set_row(std::int32_t y, const std::uint8_t* indices, const ColourTable& colours) {
  if (y < 0 || y >= height_ || width_ == 0) return;
  const std::size_t p = position(0, y);
  if (!colours_ && filled_ == 0 && p == 0) adopt_table(colours);
  if (!colours_ && p <= filled_ && slot_count_ == kSlots && slot_colours_ == colours) {
    // The slots are the colour table's own indices.
    std::memcpy(slots_.data() + p, indices, static_cast<std::size_t>(width_));
    filled_ = std::max(filled_, p + static_cast<std::size_t>(width_));
    return;
  }
  for (std::int32_t x = 0; x < width_; ++x) set_pixel(x, y, colours[indices[x]]);
}

void Raster::fill_from(std::int32_t x, std::int32_t y, Colour colour) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  const std::size_t p = position(x, y);
  if (!colours_) fill_gap_before(p);
  if (colours_) {
    std::fill(colours_.get() + p, colours_.get() + pixel_count_, colour);
    return;
  }
  filled_ = p;
  fill_colour_ = colour;
}

Colour Raster::pixel(std::int32_t x, std::int32_t y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return kBlack;
  const std::size_t p = position(x, y);
  if (colours_) return colours_[p];
  return p < filled_ ? slot_colours_[slots_[p]] : fill_colour_;
}

void Raster::fill_gap_before(std::size_t position) {
  if (position <= filled_) return;
  int slot = slot_for(fill_colour_);
  if (slot < 0) return;
  std::memset(slots_.data() + filled_, slot, position - filled_);
  filled_ = position;
}

// The slot holding the colour, taking a new one if need be; -1 once the
// raster has moved to whole colours for want of a free slot.
int Raster::slot_for(Colour colour) {
  auto found = slot_of_colour_.find(colour);
  if (found != slot_of_colour_.end()) return found->second;
  if (slot_count_ == kSlots && !free_unused_slots()) {
    keep_whole_colours();
    return -1;
  }
  slot_colours_[slot_count_] = colour;
  slot_of_colour_.emplace(colour, static_cast<std::uint8_t>(slot_count_));
  return slot_count_++;
}

void Raster::adopt_table(const ColourTable& colours) {
  slot_colours_ = colours;
  slot_count_ = kSlots;
  rebuild_slot_index();
}

void Raster::rebuild_slot_index() {
  slot_of_colour_.clear();
  for (int slot = 0; slot < slot_count_; ++slot) {
    slot_of_colour_.emplace(slot_colours_[slot], static_cast<std::uint8_t>(slot));
  }
}

// Drops the slots no stored pixel uses; false when every slot is in use.
bool Raster::free_unused_slots() {
  std::array<bool, kSlots> used{};
  for (std::size_t p = 0; p < filled_; ++p) used[slots_[p]] = true;
  std::array<std::uint8_t, kSlots> renumbered{};
  int count = 0;
  for (int slot = 0; slot < kSlots; ++slot) {
    if (!used[slot]) continue;
    renumbered[slot] = static_cast<std::uint8_t>(count);
    slot_colours_[count++] = slot_colours_[slot];
  }
  if (count == kSlots) return false;
  for (std::size_t p = 0; p < filled_; ++p) slots_[p] = renumbered[slots_[p]];
  slot_count_ = count;
  rebuild_slot_index();
  return true;
}

void Raster::keep_whole_colours() {
  std::unique_ptr<Colour[]> colours(new Colour[pixel_count_]);
  for (std::size_t p = 0; p < pixel_count_; ++p) {
    colours[p] = p < filled_ ? slot_colours_[slots_[p]] : fill_colour_;
  }
  colours_ = std::move(colours);
  slots_.release();
  slot_of_colour_.clear();
  slot_count_ = 0;
}

void Raster::write_to(const ByteSink& sink) const {
  if (pixel_count_ == 0) return;
  const auto width = static_cast<std::uint32_t>(width_);
  const auto height = static_cast<std::size_t>(height_);
  const auto row_size = static_cast<std::size_t>(bitmap_row_size(width, depth_));
  const std::size_t rows_per_block = std::clamp<std::size_t>(kWriteBlockSize / row_size, 1, height);
  const std::size_t block_count = (height + rows_per_block - 1) / rows_per_block;
  const std::size_t block_size = rows_per_block * row_size;

  // Taken before the first byte is written: a save that cannot have its
  // buffers leaves the file empty.
  const std::size_t buffer_count = std::min(block_count, kBlocksAhead);
  std::unique_ptr<std::uint8_t[]> buffers(new (std::nothrow) std::uint8_t[buffer_count * block_size]);
  if (!buffers) raise_failure<EOutOfResources>("Out of system resources");

  write_bitmap_headers(sink, width, static_cast<std::uint32_t>(height_), depth_);

  std::array<std::uint32_t, kSlots> slot_values{};
  for (int slot = 0; slot < slot_count_; ++slot) {
    slot_values[slot] = encode_pixel(slot_colours_[slot], depth_);
  }
  const std::uint32_t fill_value = encode_pixel(fill_colour_, depth_);

  auto encode_row = [&](std::size_t y, std::uint8_t* row) {
    const std::size_t start = position(0, static_cast<std::int32_t>(y));
    if (colours_) {
      const Colour* colours = colours_.get() + start;
      pack_row(row, width, depth_, row_size,
               [&](std::uint32_t x) { return encode_pixel(colours[x], depth_); });
      return;
    }
    const std::uint8_t* slots = slots_.data() + start;
    const std::size_t set = filled_ > start ? std::min<std::size_t>(filled_ - start, width) : 0;
    if (set == width) {
      pack_row(row, width, depth_, row_size,
               [&](std::uint32_t x) { return slot_values[slots[x]]; });
    } else {
      pack_row(row, width, depth_, row_size,
               [&](std::uint32_t x) { return x < set ? slot_values[slots[x]] : fill_value; });
    }
  };
  // Block b holds rows_per_block rows, the file's rows being bottom-up.
  auto rows_in = [&](std::size_t b) { return std::min(rows_per_block, height - b * rows_per_block); };
  encode_ahead(
      block_count, block_size, buffers.get(), buffer_count,
      [&](std::size_t b, std::uint8_t* block) {
        const std::size_t bottom = height - 1 - b * rows_per_block;
        for (std::size_t i = 0; i < rows_in(b); ++i) encode_row(bottom - i, block + i * row_size);
      },
      [&](std::size_t b, const std::uint8_t* block) { sink(block, rows_in(b) * row_size); });
}

void Raster::save(const std::string& path) const { save_to(FileStream::create(path)); }

void Raster::save(const std::string& path, const FileStream& must_differ_from) const {
  save_to(FileStream::create(path, must_differ_from));
}

void Raster::save_to(FileStream file) const {
  write_to([&file](const std::uint8_t* data, std::size_t size) { file.write(data, size); });
  file.close();
}

}  // namespace idx2bmp
