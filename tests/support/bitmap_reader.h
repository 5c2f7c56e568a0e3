// An independent reader of the bitmap files the program writes, so tests can
// check a file by its fields and pixels rather than by opaque bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "bitmap/colour.h"
#include "support/test_files.h"

namespace idx2bmp::test {

struct DecodedBitmap {
  // Header fields, as stored.
  std::uint32_t file_size = 0;     // bfSize
  std::uint32_t pixel_offset = 0;  // bfOffBits
  std::int32_t width = 0;          // biWidth
  std::int32_t height = 0;         // biHeight
  std::uint16_t depth = 0;         // biBitCount
  std::uint32_t image_size = 0;    // biSizeImage
  std::uint32_t colours_used = 0;  // biClrUsed
  // The colour table, entry i from its blue, green, red bytes.
  std::vector<Colour> table;
  // The stored value of every pixel, row y = 0 (the top) first: the colour
  // at 24 and 32 bits, the 16-bit word at 16, the table index below.
  std::vector<std::uint32_t> values;
  // False when any row's padding, the top bit of a 16-bit pixel or the
  // fourth byte of a 32-bit pixel or a table entry is not zero.
  bool zero_filled = true;

  std::uint32_t value(int x, int y) const {
    return values[static_cast<std::size_t>(y * width + x)];
  }
};

// Decodes a whole file; fails the test (and returns what it could read) when
// the file is shorter than its headers say or its fixed fields are wrong.
DecodedBitmap decode_bitmap(const Bytes& file);

}  // namespace idx2bmp::test
