// The conversion run, step by step: load the palette, open the image, read
// its header, check its size, create the output, stream the rows, close.
#include "convert.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "bitmap/bmp_file.h"
#include "blocks_ahead.h"
#include "platform/code_page.h"
#include "platform/command_line.h"
#include "platform/failure.h"
#include "platform/large_block.h"

namespace idx2bmp {
namespace {

constexpr std::uint64_t kPixelsOffset = 4;

// Pixel rows are read and encoded about this many indices at a time: small
// enough that a block's encoded rows stay in the caches on their way to the
// write, which matters most when every core converts an image at once.
constexpr std::size_t kReadBlockSize = 64 * 1024;

// Encoded blocks in flight on a second thread: one being written while the
// next ones are made.
constexpr std::size_t kEncodedBlocksAhead = 3;

struct ImageSize {
  std::uint32_t width;
  std::uint32_t height;
  bool empty() const { return width == 0 || height == 0; }
  std::uint64_t pixels() const { return std::uint64_t{width} * height; }
};

// Reads a 16-bit big-endian header field. A holder starts at 0, and a read
// that delivers one byte fills only its first byte.
std::uint32_t read_header_field(FileStream& image) {
  std::uint8_t holder[2] = {0, 0};
  image.read(holder, 2);
  return Swap16(static_cast<std::uint16_t>(holder[0] | holder[1] << 8));
}

ImageSize read_header(FileStream& image) {
  const std::uint32_t width = read_header_field(image);
  return {width, read_header_field(image)};
}

[[noreturn]] void raise_out_of_resources() {
  raise_failure<EOutOfResources>("Out of system resources");
}

void check_size(ImageSize size) {
  if (!size.empty() && !fits_bitmap_file(size.width, size.height)) raise_out_of_resources();
}

std::unique_ptr<std::uint8_t[]> take_buffer(std::size_t size) {
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[size]);
  if (!buffer) raise_out_of_resources();
  return buffer;
}

// The file's length when it is a regular file whose reported length reads
// confirm: its last byte is there and nothing follows. Files under /proc and
// /sys report 0 or a page whatever they hold, and pipes none.
std::optional<std::uint64_t> confirmed_length(FileStream& image) {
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
  PixelRows(FileStream& image, ImageSize size, std::size_t rows_per_block)
      : image_(image), width_(size.width) {
    const std::optional<std::uint64_t> length = confirmed_length(image);
    if (length) {
      available_ = std::min(size.pixels(), *length > kPixelsOffset ? *length - kPixelsOffset : 0);
      if (available_ > 0) image.read_at(kPixelsOffset + available_ - 1, &last_index_, 1);
      block_ = take_buffer(rows_per_block * width_);
      return;
    }
    plane_ = LargeBlock::allocate(static_cast<std::size_t>(size.pixels()));
    if (!plane_) raise_out_of_resources();
    const std::size_t got = image.read(plane_.data(), static_cast<std::size_t>(size.pixels()));
    if (got > 0) last_index_ = plane_[got - 1];
    std::memset(plane_.data() + got, last_index_, static_cast<std::size_t>(size.pixels()) - got);
  }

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
    if (cut_short_) raise_failure<EReadError>("Stream read error");
  }

 private:
  FileStream& image_;
  std::size_t width_;
  std::uint64_t available_ = 0;  // pixel bytes in the regular file
  std::uint8_t last_index_ = 0;
  std::unique_ptr<std::uint8_t[]> block_;
  LargeBlock plane_;
  std::atomic<bool> cut_short_ = false;
};

// Writes the headers and the rows, bottom row first, rows_per_block rows a
// write; encoded holds encoded_blocks blocks of rows_per_block rows of the
// file, and with more than one the next blocks are encoded while one is
// written.
void write_bitmap(FileStream& output, ImageSize size, PixelRows& pixels, const Palette& palette,
                  std::size_t rows_per_block, std::uint8_t* encoded, std::size_t encoded_blocks) {
  write_bitmap_headers(
      [&output](const std::uint8_t* data, std::size_t n) { output.write(data, n); }, size.width,
      size.height);
  const StoredColours colours = stored_colours(palette);
  const auto row_size = static_cast<std::size_t>(bitmap_row_size(size.width));
  const std::size_t block_count = (size.height + rows_per_block - 1) / rows_per_block;
  // Block b holds the rows_per_block rows above the blocks before it.
  auto rows_in = [&](std::size_t b) {
    return std::min(rows_per_block, size.height - b * rows_per_block);
  };
  make_blocks_ahead(
      block_count, rows_per_block * row_size, encoded, encoded_blocks,
      [&](std::size_t b, std::uint8_t* block) {
        const std::size_t top = size.height - b * rows_per_block - rows_in(b);
        encode_rows_bottom_up(pixels.rows(top, rows_in(b)), rows_in(b), size.width, colours, block);
      },
      [&](std::size_t b, const std::uint8_t* block) {
        pixels.raise_if_cut_short();
        output.write(block, rows_in(b) * row_size);
      });
}

}  // namespace

std::string output_path_for(const std::string& image_path) {
  std::size_t separator = std::string::npos;
  for (std::size_t i = 0; i < image_path.size(); ++i) {
    char c = image_path[i];
    if (c == '.' || c == '\\' || c == ':' || c == '/') {
      separator = i;
    } else if (is_double_byte_lead(static_cast<unsigned char>(c))) {
      ++i;  // the next byte belongs to this character
    }
  }
  const bool has_extension = separator != std::string::npos && image_path[separator] == '.';
  return (has_extension ? image_path.substr(0, separator) : image_path) + ".bmp";
}

void convert_image(const std::string& image_path, const Palette& palette, Hold hold,
                   RowEncoding encoding) {
  FileStream image = FileStream::open_for_reading(image_path, hold);
  const ImageSize size = read_header(image);
  check_size(size);

  if (size.empty()) {
    FileStream::create(output_path_for(image_path), image).close();
    image.close();
    return;
  }
  const std::size_t rows_per_block =
      std::clamp<std::size_t>(kReadBlockSize / size.width, 1, size.height);
  PixelRows pixels(image, size, rows_per_block);
  const std::size_t encoded_blocks =
      encoding == RowEncoding::on_second_thread ? kEncodedBlocksAhead : 1;
  const auto encoded = take_buffer(encoded_blocks * rows_per_block *
                                   static_cast<std::size_t>(bitmap_row_size(size.width)));

  FileStream output = FileStream::create(output_path_for(image_path), image);
  write_bitmap(output, size, pixels, palette, rows_per_block, encoded.get(), encoded_blocks);
  output.close();
  image.close();
}

void ConvertImage(const std::string& image_path, const std::string& low_table_path,
                  const std::string& high_table_path) {
  const Palette palette = LoadPalette(low_table_path, high_table_path);
  convert_image(image_path, palette);
}

void ConvertImage() {
  ConvertImage(command_line_argument(1), command_line_argument(2), command_line_argument(3));
}

}  // namespace idx2bmp
