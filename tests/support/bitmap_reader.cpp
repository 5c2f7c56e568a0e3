// An independent reader of the bitmap files the program writes.
#include "support/bitmap_reader.h"

#include <gtest/gtest.h>

namespace idx2bmp::test {
namespace {

// Multi-byte fields are little-endian: bytes 0x36, 0x04 read as 0x0436. There is no bounds check,
// so callers must know that both bytes exist.
std::uint32_t get_u16(const Bytes& b, std::size_t at) { return b[at] | b[at + 1] << 8; }
std::uint32_t get_u32(const Bytes& b, std::size_t at) {
  return get_u16(b, at) | get_u16(b, at + 2) << 16;
}

}  // namespace

// Header mismatches are recorded as test failures and decoding goes on with the stored values;
// only a file too short for its headers or its pixels ends it early.
DecodedBitmap decode_bitmap(const Bytes& file) {
  DecodedBitmap bitmap;
  // The fixed headers take 14 + 40 bytes, and the last field read below ends at byte 54.
  if (file.size() < 54) {
    ADD_FAILURE() << "a bitmap file of " << file.size() << " bytes";
    return bitmap;
  }
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  bitmap.file_size = get_u32(file, 2);
  EXPECT_EQ(get_u32(file, 6), 0u) << "bfReserved1, bfReserved2";
  bitmap.pixel_offset = get_u32(file, 10);
  EXPECT_EQ(get_u32(file, 14), 40u) << "biSize";
  bitmap.width = static_cast<std::int32_t>(get_u32(file, 18));
  bitmap.height = static_cast<std::int32_t>(get_u32(file, 22));
  EXPECT_EQ(get_u16(file, 26), 1u) << "biPlanes";
  bitmap.depth = static_cast<std::uint16_t>(get_u16(file, 28));
  EXPECT_EQ(get_u32(file, 30), 0u) << "biCompression";
  bitmap.image_size = get_u32(file, 34);
  EXPECT_EQ(get_u32(file, 38), 0u) << "biXPelsPerMeter";
  EXPECT_EQ(get_u32(file, 42), 0u) << "biYPelsPerMeter";
  bitmap.colours_used = get_u32(file, 46);
  EXPECT_EQ(get_u32(file, 50), 0u) << "biClrImportant";

  const int d = bitmap.depth;
  // Rows are padded to whole 32-bit words: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 = 4
  // words, so 16 bytes.
  const std::uint64_t row_size = (std::uint64_t(bitmap.width) * d + 31) / 32 * 4;
  const std::uint64_t pixels_end = bitmap.pixel_offset + row_size * std::uint64_t(bitmap.height);
  EXPECT_EQ(bitmap.file_size, file.size()) << "bfSize";
  EXPECT_EQ(bitmap.pixel_offset, 54 + 4 * bitmap.colours_used) << "bfOffBits";
  EXPECT_EQ(bitmap.image_size, row_size * std::uint64_t(bitmap.height)) << "biSizeImage";
  // The pixel loop indexes the file unchecked, so this test must precede it. On failure the header
  // fields are set but the table and values stay empty.
  if (pixels_end > file.size() || bitmap.pixel_offset > file.size()) {
    ADD_FAILURE() << "pixel array ends at " << pixels_end << ", file at " << file.size();
    return bitmap;
  }

  for (std::uint32_t i = 0; i < bitmap.colours_used; ++i) {
    const std::size_t at = 54 + 4 * i;
    bitmap.table.push_back(make_colour(file[at + 2], file[at + 1], file[at]));
    if (file[at + 3] != 0) bitmap.zero_filled = false;
  }

  bitmap.values.resize(std::size_t(bitmap.width) * std::size_t(bitmap.height));
  for (std::int32_t y = 0; y < bitmap.height; ++y) {
    // The file's first row is the picture's bottom row.
    const std::size_t row = bitmap.pixel_offset + (bitmap.height - 1 - y) * row_size;
    std::uint64_t used_bits = 0;
    for (std::int32_t x = 0; x < bitmap.width; ++x) {
      std::uint32_t v = 0;
      switch (d) {
        case 32:
          // Only the fourth byte is special here; the colour bytes are read by the 24-bit case,
          // whose d / 8 gives a step of 4.
          if (file[row + 4 * x + 3] != 0) bitmap.zero_filled = false;
          [[fallthrough]];
        case 24: {
          const std::size_t at = row + std::size_t(x) * (d / 8);
          v = make_colour(file[at + 2], file[at + 1], file[at]);
          break;
        }
        case 16:
          v = get_u16(file, row + 2 * x);
          if (v & 0x8000) bitmap.zero_filled = false;
          break;
        case 8:
          v = file[row + x];
          break;
        default: {  // 4 and 1: leftmost pixel in the high bits
          const std::uint64_t bit = std::uint64_t(x) * d;
          // At depth 4, x = 1 gives bit 4 and shift 0, the low half of the byte; at depth 1, x =
          // 10 gives byte 1, shift 5.
          const unsigned shift = 8 - d - bit % 8;
          v = (file[row + bit / 8] >> shift) & ((1u << d) - 1);
        }
      }
      bitmap.values[std::size_t(y) * bitmap.width + x] = v;
      used_bits += d;
    }
    // Unused low bits of the last partly used byte count as padding too.
    for (std::uint64_t bit = used_bits; bit < row_size * 8; ++bit) {
      // Bits count from each byte's high end. Three 1-bit pixels in a 4-byte row leave bits 3 to
      // 31 to check.
      if (file[row + bit / 8] >> (7 - bit % 8) & 1) bitmap.zero_filled = false;
    }
  }
  return bitmap;
}

}  // namespace idx2bmp::test
