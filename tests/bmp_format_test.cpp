// The 24-bit bitmap format: exact small files, sizes and their limit, and the
// encoding of index rows into padded bottom-up rows.
#include "bitmap/bmp_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "palette/palette.h"

namespace idx2bmp {
namespace {

// What the format code writes: bytes of a file, in a buffer.
using Buffer = std::vector<std::uint8_t>;

constexpr std::uint8_t kSentinel = 0xEE;

// The headers and rows of a picture of indices, rows from the top, through
// the palette; the rows are encoded into a buffer with a sentinel after it.
Buffer file_of(std::uint32_t width, std::uint32_t height, const Buffer& indices,
               const Palette& palette, std::vector<std::size_t>* header_calls = nullptr) {
  Buffer file;
  write_bitmap_headers(
      [&](const std::uint8_t* data, std::size_t size) {
        file.insert(file.end(), data, data + size);
        if (header_calls) header_calls->push_back(size);
      },
      width, height);
  const auto rows_size = static_cast<std::size_t>(bitmap_row_size(width) * height);
  Buffer rows(rows_size + 8, kSentinel);
  encode_rows_bottom_up(indices.data(), height, width, stored_colours(palette), rows.data());
  EXPECT_EQ(Buffer(rows.begin() + rows_size, rows.end()), Buffer(8, kSentinel)) << "written past";
  file.insert(file.end(), rows.begin(), rows.begin() + rows_size);
  return file;
}

TEST(BitmapFile, OneByOnePixelIsExact) {
  Palette palette{};
  palette[7] = 0x00123456;
  std::vector<std::size_t> calls;
  const Buffer expected = {
      0x42, 0x4D, 0x3A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x36, 0x00, 0x00, 0x00,  // file
      0x28, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // 40, W, H
      0x01, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,  // 1, 24, 0, S
      0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
      0,    0,                  // no resolution, no colour table
      0x12, 0x34, 0x56, 0x00};  // the pixel, blue first, one pad byte
  EXPECT_EQ(file_of(1, 1, {7}, palette, &calls), expected);
  EXPECT_EQ(calls, (std::vector<std::size_t>{14, 40})) << "each header is one write";
}

// Widths 1 to 5 meet every padding; two rows show the order. The colours
// have no zero byte, so padding cannot pass for a pixel.
TEST(BitmapFile, RowsGoBottomUpPaddedToWholeWords) {
  Palette palette{};
  palette[1] = 0x00A1B2C3;
  palette[2] = 0x00D4E5F6;
  const std::uint64_t expected_row_sizes[] = {4, 8, 12, 12, 16};
  for (std::uint32_t width = 1; width <= 5; ++width) {
    SCOPED_TRACE("width " + std::to_string(width));
    const std::uint64_t row_size = expected_row_sizes[width - 1];
    EXPECT_EQ(bitmap_row_size(width), row_size);
    // Top row index 1 everywhere, bottom row index 2.
    Buffer indices(width, 1);
    indices.insert(indices.end(), width, 2);
    const Buffer file = file_of(width, 2, indices, palette);
    ASSERT_EQ(file.size(), bitmap_file_size(width, 2));
    ASSERT_EQ(file.size(), 54 + 2 * row_size);
    for (int file_row = 0; file_row < 2; ++file_row) {
      const Colour colour = palette[file_row == 0 ? 2 : 1];
      Buffer expected_row;
      for (std::uint32_t x = 0; x < width; ++x) {
        expected_row.insert(expected_row.end(),
                            {blue_of(colour), green_of(colour), red_of(colour)});
      }
      expected_row.resize(row_size, 0);
      const auto start = file.begin() + 54 + file_row * static_cast<std::ptrdiff_t>(row_size);
      EXPECT_EQ(Buffer(start, start + static_cast<std::ptrdiff_t>(row_size)), expected_row)
          << "file row " << file_row;
    }
  }
}

TEST(BitmapFile, EveryIndexTakesItsOwnColour) {
  Palette palette{};
  for (unsigned i = 0; i < 256; ++i) {
    palette[i] = make_colour(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                             static_cast<std::uint8_t>(i * 37 + 11));
  }
  Buffer indices(256);
  for (unsigned i = 0; i < 256; ++i) indices[i] = static_cast<std::uint8_t>(i);
  const Buffer file = file_of(256, 1, indices, palette);
  for (unsigned i = 0; i < 256; ++i) {
    SCOPED_TRACE("index " + std::to_string(i));
    EXPECT_EQ(file[54 + 3 * i], blue_of(palette[i]));
    EXPECT_EQ(file[55 + 3 * i], green_of(palette[i]));
    EXPECT_EQ(file[56 + 3 * i], red_of(palette[i]));
  }
}

// Pixels are packed eight at a time, the rest one by one: at every width
// up to three groups of eight and a rest, each pixel keeps its own colour
// and place.
TEST(BitmapFile, EveryPixelKeepsItsPlaceAtEveryWidth) {
  Palette palette{};
  for (unsigned i = 0; i < 256; ++i) palette[i] = (0x00010203u * (i + 1) ^ i << 20) & 0xFFFFFF;
  for (std::uint32_t width = 1; width <= 25; ++width) {
    SCOPED_TRACE("width " + std::to_string(width));
    Buffer indices(2 * width);
    for (std::size_t i = 0; i < indices.size(); ++i)
      indices[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const Buffer file = file_of(width, 2, indices, palette);
    const auto row_size = static_cast<std::size_t>(bitmap_row_size(width));
    for (std::size_t file_row = 0; file_row < 2; ++file_row) {
      Buffer expected_row;
      for (std::uint32_t x = 0; x < width; ++x) {
        const Colour colour = palette[indices[(1 - file_row) * width + x]];
        expected_row.insert(expected_row.end(),
                            {blue_of(colour), green_of(colour), red_of(colour)});
      }
      expected_row.resize(row_size, 0);
      const auto start = file.begin() + 54 + static_cast<std::ptrdiff_t>(file_row * row_size);
      EXPECT_EQ(Buffer(start, start + static_cast<std::ptrdiff_t>(row_size)), expected_row)
          << "file row " << file_row;
    }
  }
}

TEST(BitmapFile, SizesPass32BitsAndTheLimitIsTheLargestFile) {
  // 54 + 196608 x 21845: the largest 65535-wide picture that fits.
  EXPECT_EQ(bitmap_file_size(65535, 21845), 4294901814u);
  EXPECT_TRUE(fits_bitmap_file(65535, 21845));
  EXPECT_FALSE(fits_bitmap_file(65535, 21846));
  EXPECT_EQ(bitmap_file_size(65535, 65535), 54u + 196608ull * 65535);
  EXPECT_FALSE(fits_bitmap_file(65535, 65535));
  EXPECT_TRUE(fits_bitmap_file(1, 65535));
}

}  // namespace
}  // namespace idx2bmp
