// The conversion run, step by step: load the palette, open the image, read
// its header, check its size, create the output, stream the rows, close.
#include "convert.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "bitmap/bmp_format.h"
#include "blocks_ahead.h"
#include "failures/failure.h"
#include "files/input_file.h"
#include "files/output_file.h"
#include "paths/output_name.h"
#include "platform/large_block.h"

namespace idx2bmp {
namespace {

constexpr std::uint64_t kPixelsOffset = 4;

// Pixel rows are read and encoded about this many indices at a time: small
// enough that a block's encoded rows stay in the caches on their way to the
// write, which matters most when every core converts an image at once.
constexpr std::size_t kReadBlockSize = 64 * 1024;

// Encoded blocks in flight on a second thread: one being written while the
// next ones are made. The encoder sleeps when they are all full and wakes
// when half are written, so it is woken once every eight blocks.
constexpr std::size_t kEncodedBlocksAhead = 16;

// Writes cover whole pages of the file, all but the last: a write that ends
// within a page makes the next one start in a page the system must look up
// and complete again, which made the writes a quarter slower.
constexpr std::size_t kPageSize = 4096;

struct ImageSize {
  std::uint32_t width;
  std::uint32_t height;
  bool empty() const { return width == 0 || height == 0; }
  std::uint64_t pixels() const { return std::uint64_t{width} * height; }
};

// Reads a 16-bit big-endian header field, counting the bytes it got into
// got. A holder starts at 0, and a read that delivers one byte fills only
// its first byte.
std::uint32_t read_header_field(InputFile& image, std::uint64_t& got) {
  std::uint8_t holder[2] = {0, 0};
  got += image.read(holder, 2);
  return Swap16(static_cast<std::uint16_t>(holder[0] | holder[1] << 8));
}

ImageSize read_header(InputFile& image, std::uint64_t& got) {
  const std::uint32_t width = read_header_field(image, got);
  return {width, read_header_field(image, got)};
}

[[noreturn]] void raise_out_of_resources(std::string reason) {
  raise_failure<EOutOfResources>("Out of system resources", std::move(reason));
}

constexpr const char* kOutOfMemory = "out of memory";

void check_size(ImageSize size) {
  if (size.empty() || fits_bitmap_file(size.width, size.height)) return;
  raise_out_of_resources("picture too large: " + std::to_string(size.width) + " x " +
                         std::to_string(size.height) + " pixels, a bitmap of " +
                         std::to_string(bitmap_file_size(size.width, size.height)) + " bytes");
}

std::unique_ptr<std::uint8_t[]> take_buffer(std::size_t size) {
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[size]);
  if (!buffer) raise_out_of_resources(kOutOfMemory);
  return buffer;
}

// The file's length when it is a regular file whose reported length reads
// confirm: its last byte is there and nothing follows. Files under /proc and
// /sys report 0 or a page whatever they hold, and pipes none.
std::optional<std::uint64_t> confirmed_length(InputFile& image) {
  const std::optional<std::uint64_t> length = image.length();
  if (!length) return std::nullopt;
  std::uint8_t byte;
  if (*length > 0 && image.read_at(*length - 1, &byte, 1) != 1) return std::nullopt;
  if (image.read_at(*length, &byte, 1) != 0) return std::nullopt;
  return length;
}

// Where the pixel indices come from: read at their positions in the image
// file block by block as the rows are written, or, for an image that cannot
// be read at positions, all read top-down into a plane before the output is
// created. Pixels past the data take the last index of the data.
class PixelRows {
 public:
  // Takes everything the rows need before the output exists; throws
  // EOutOfResources when that cannot be had.
  PixelRows(InputFile& image, ImageSize size, std::size_t rows_per_block)
      : image_(image), width_(size.width) {
    const std::optional<std::uint64_t> length = confirmed_length(image);
    if (length) {
      available_ = std::min(size.pixels(), *length > kPixelsOffset ? *length - kPixelsOffset : 0);
      missing_ = size.pixels() - available_;
      if (available_ > 0) image.read_at(kPixelsOffset + available_ - 1, &last_index_, 1);
      block_ = take_buffer(rows_per_block * width_);
      return;
    }
    plane_ = LargeBlock::allocate(static_cast<std::size_t>(size.pixels()));
    if (!plane_) raise_out_of_resources(kOutOfMemory);
    const std::size_t got = image.read(plane_.data(), static_cast<std::size_t>(size.pixels()));
    missing_ = size.pixels() - got;
    if (got > 0) last_index_ = plane_[got - 1];
    std::memset(plane_.data() + got, last_index_, static_cast<std::size_t>(size.pixels()) - got);
  }

  // The pixel bytes the image lacks, known before any row is written.
  std::uint64_t missing() const { return missing_; }

  // The indices of rows top to top + rows - 1, one row after the other. A
  // read short of the length confirmed at the start means that another
  // program cut the image since: the rows are then wrong, and
  // raise_if_cut_short says so. Throws nothing, as the second thread may
  // call it.
  const std::uint8_t* rows(std::size_t top, std::size_t rows) {
    const std::uint64_t begin = std::uint64_t{top} * width_;
    if (plane_) return plane_.data() + begin;
    const std::size_t wanted = rows * width_;
    std::size_t got = 0;
    if (begin < available_) {
      const auto in_file =
          static_cast<std::size_t>(std::min<std::uint64_t>(wanted, available_ - begin));
      got = image_.read_at(kPixelsOffset + begin, block_.get(), in_file);
      if (got < in_file) cut_short_ = true;
    }
    std::memset(block_.get() + got, last_index_, wanted - got);
    return block_.get();
  }

  // Throws EReadError when rows() met the image cut short. Bytes added to
  // it since the start are no failure: they are not read.
  void raise_if_cut_short() const {
    if (cut_short_) raise_failure<EReadError>("Stream read error", "cut short while read");
  }

 private:
  InputFile& image_;
  std::size_t width_;
  std::uint64_t available_ = 0;  // pixel bytes in the regular file
  std::uint64_t missing_ = 0;    // pixel bytes the image lacks
  std::uint8_t last_index_ = 0;
  std::unique_ptr<std::uint8_t[]> block_;
  LargeBlock plane_;
  std::atomic<bool> cut_short_ = false;
};

// The bytes after the last whole page written so far, which start the next
// write.
class PageCarry {
 public:
  // Appends bytes, fewer than a page in all.
  void append(const std::uint8_t* data, std::size_t size) {
    std::memcpy(bytes_ + size_, data, size);
    size_ += size;
  }

  // How many bytes of the file before a block whose first byte is at
  // offset come in its first page.
  static std::size_t page_part(std::uint64_t offset) {
    return static_cast<std::size_t>(offset % kPageSize);
  }

  // For size bytes at slot + page_part of their offset, the carry before
  // them (which is that long, as every write but the last ends on a page):
  // puts the carry there and keeps the bytes past the last whole page
  // (unless last) for the next write. Returns how many bytes from slot to
  // write now.
  std::size_t complete_pages(std::uint8_t* slot, std::size_t size, bool last) {
    std::memcpy(slot, bytes_, size_);
    const std::size_t total = size_ + size;
    const std::size_t kept = last ? 0 : total % kPageSize;
    size_ = 0;
    append(slot + total - kept, kept);
    return total - kept;
  }

 private:
  std::uint8_t bytes_[kPageSize];
  std::size_t size_ = 0;
};

// Bytes of one slot of encoded rows: room for the carry, then the rows, in
// whole pages so that every slot of a store starting on a page does too.
std::size_t slot_size(std::size_t rows_per_block, std::size_t row_size) {
  return (2 * kPageSize - 1 + rows_per_block * row_size) / kPageSize * kPageSize;
}

void stop_if_cancelled(const std::atomic<bool>* cancelled) {
  if (cancelled != nullptr && cancelled->load(std::memory_order_relaxed))
    throw ConversionCancelled{};
}

// Writes the headers and the rows, bottom row first, about rows_per_block
// rows in each write; encoded holds encoded_blocks slots, and with more than
// one the next blocks are encoded while one is written. Each slot's rows lie at
// the page offset they have in the file, so that a slot starting on a page
// holds a write's bytes as the file's pages do.
void write_bitmap(BitmapDestination& output, const std::atomic<bool>* cancelled, ImageSize size,
                  PixelRows& pixels, const Palette& palette, std::size_t rows_per_block,
                  std::uint8_t* encoded, std::size_t encoded_blocks) {
  PageCarry carry;
  write_bitmap_headers([&carry](const std::uint8_t* data, std::size_t n) { carry.append(data, n); },
                       size.width, size.height);
  const StoredColours colours = stored_colours(palette);
  const auto row_size = static_cast<std::size_t>(bitmap_row_size(size.width));
  const std::size_t block_count = (size.height + rows_per_block - 1) / rows_per_block;
  // Block b holds the rows_per_block rows above the blocks before it.
  auto rows_in = [&](std::size_t b) {
    return std::min(rows_per_block, size.height - b * rows_per_block);
  };
  auto page_part = [&](std::size_t b) {
    return PageCarry::page_part(kHeadersSize + std::uint64_t{b} * rows_per_block * row_size);
  };
  make_blocks_ahead(
      block_count, slot_size(rows_per_block, row_size), encoded, encoded_blocks,
      [&](std::size_t b, std::uint8_t* slot) {
        const std::size_t top = size.height - b * rows_per_block - rows_in(b);
        encode_rows_bottom_up(pixels.rows(top, rows_in(b)), rows_in(b), size.width, colours,
                              slot + page_part(b));
      },
      [&](std::size_t b, std::uint8_t* slot) {
        pixels.raise_if_cut_short();
        const std::size_t ready =
            carry.complete_pages(slot, rows_in(b) * row_size, b + 1 == block_count);
        if (ready == 0) return;
        stop_if_cancelled(cancelled);
        output.write(slot, ready);
      });
}

// Room for count slots, the first starting on a page.
class EncodedSlots {
 public:
  EncodedSlots(std::size_t count, std::size_t slot_size)
      : store_(take_buffer(count * slot_size + kPageSize)) {
    void* first = store_.get();
    std::size_t space = count * slot_size + kPageSize;
    slots_ = static_cast<std::uint8_t*>(std::align(kPageSize, count * slot_size, first, space));
  }
  std::uint8_t* get() const { return slots_; }

 private:
  std::unique_ptr<std::uint8_t[]> store_;
  std::uint8_t* slots_;
};

OutputFile create_output(const std::string& path, const InputFile& image,
                         const ConversionSettings& settings) {
  if (settings.replacement == OutputReplacement::whole_or_nothing) {
    return OutputFile::create_whole_or_nothing(path, image, settings.durable);
  }
  return OutputFile::create_in_place(path, image);
}

// The output file at its path, created when the rows are ready.
class OutputDestination final : public BitmapDestination {
 public:
  OutputDestination(const std::string& path, const ConversionSettings& settings)
      : path_(path), settings_(settings) {}
  void open(const InputFile& image, std::uint64_t) override {
    file_.emplace(create_output(path_, image, settings_));
  }
  void write(const void* data, std::size_t count) override { file_->write(data, count); }
  void finish() override { file_->commit(settings_.once_named); }

 private:
  const std::string& path_;
  const ConversionSettings& settings_;
  std::optional<OutputFile> file_;
};

// Tells the settings how many bytes the image lacks and, when they refuse
// a short image, fails it before any output exists.
void note_shortfall(std::uint64_t lacked, const ConversionSettings& settings) {
  if (settings.lacked_bytes != nullptr) *settings.lacked_bytes = lacked;
  if (lacked != 0 && settings.refuse_short) {
    raise_failure<EReadError>(
        "Image short by " + std::to_string(lacked) + (lacked == 1 ? " byte" : " bytes"),
        "short image");
  }
}

void encode_steps(const std::string& image_path, const Palette& palette,
                  const ConversionSettings& settings, BitmapDestination& destination) {
  InputFile image =
      InputFile::open_for_reading(image_path, settings.image_hold, settings.cancelled);
  std::uint64_t header_got = 0;
  const ImageSize size = read_header(image, header_got);
  const std::uint64_t header_lacked = kPixelsOffset - header_got;
  check_size(size);

  if (size.empty()) {
    note_shortfall(header_lacked, settings);
    stop_if_cancelled(settings.cancelled);
    destination.open(image, 0);
    destination.finish();
    image.close();
    return;
  }
  const std::size_t rows_per_block =
      std::clamp<std::size_t>(kReadBlockSize / size.width, 1, size.height);
  PixelRows pixels(image, size, rows_per_block);
  note_shortfall(header_lacked + pixels.missing(), settings);
  const std::size_t encoded_blocks =
      settings.encoding == RowEncoding::on_second_thread ? kEncodedBlocksAhead : 1;
  const EncodedSlots encoded(
      encoded_blocks,
      slot_size(rows_per_block, static_cast<std::size_t>(bitmap_row_size(size.width))));

  stop_if_cancelled(settings.cancelled);
  destination.open(image, bitmap_file_size(size.width, size.height));
  write_bitmap(destination, settings.cancelled, size, pixels, palette, rows_per_block,
               encoded.get(), encoded_blocks);
  destination.finish();
  image.close();
}

}  // namespace

void encode_bitmap(const std::string& image_path, const Palette& palette,
                   const ConversionSettings& settings, BitmapDestination& destination) {
  try {
    encode_steps(image_path, palette, settings, destination);
  } catch (const Exception&) {
    // A read that the cancel woke ends short, and a write it cut off fails:
    // the cancel ended the conversion, not the image.
    stop_if_cancelled(settings.cancelled);
    throw;
  }
}

void convert_to_bitmap(const std::string& image_path, const std::string& output_path,
                       const Palette& palette, const ConversionSettings& settings) {
  OutputDestination output(output_path, settings);
  encode_bitmap(image_path, palette, settings, output);
}

void ConvertImage(const std::string& image_path, const std::string& low_table_path,
                  const std::string& high_table_path) {
  const Palette palette = LoadPalette(low_table_path, high_table_path);
  convert_to_bitmap(image_path, output_path_for(image_path), palette);
}

}  // namespace idx2bmp
