// The Windows bitmap (BMP) file format: sizes, headers, colour tables and the
// encoding of pixels into rows, at 1, 4, 8, 16, 24 and 32 bits a pixel.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

#include "bitmap/colour.h"

namespace idx2bmp {

// Takes the file's bytes in order, one call a write.
using ByteSink = std::function<void(const std::uint8_t* data, std::size_t size)>;

inline constexpr std::uint32_t kHeadersSize = 14 + 40;  // file header + info header
inline constexpr std::uint64_t kLargestFileSize = 0xFFFFFFFF;

bool is_bitmap_depth(int depth);

// Colour-table entries: 2^depth up to 8 bits a pixel, none above.
std::uint32_t bitmap_colour_count(int depth);

// Bytes in one row of the pixel array: width x depth bits in whole 32-bit words.
std::uint64_t bitmap_row_size(std::uint64_t width, int depth);

// The length of the whole file for a raster of at least 1 x 1 pixels.
std::uint64_t bitmap_file_size(std::uint64_t width, std::uint64_t height, int depth);

// Writes the file header, the info header and the colour table, each with a
// single call of the sink (none for an empty colour table).
void write_bitmap_headers(const ByteSink& sink, std::uint32_t width, std::uint32_t height,
                          int depth);

// The value a pixel of this colour is stored as: the colour itself as
// blue, green, red at 24 and 32 bits, 5 bits each at 16, an index into the
// depth's colour table at 8, 4 and 1.
std::uint32_t encode_pixel(Colour colour, int depth);

// Stores the pixels of a row at kBytes bytes each, blue first.
template <std::size_t kBytes, class ValueAt>
void pack_wide_pixels(std::uint8_t* row, std::uint32_t width, ValueAt value_at) {
  std::uint32_t x = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // One 4-byte store a pixel; at 24 bits its top byte lands on the next
    // pixel's first byte, which that pixel then overwrites. The last pixel
    // goes byte by byte below, so nothing is stored past the row.
    for (; x + 1 < width; ++x) {
      const std::uint32_t v = value_at(x) & 0x00FFFFFF;
      std::memcpy(row + std::size_t{x} * kBytes, &v, 4);
    }
  }
  for (; x < width; ++x) {
    const std::uint32_t v = value_at(x);
    std::uint8_t* p = row + std::size_t{x} * kBytes;
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    if constexpr (kBytes == 4) p[3] = 0;
  }
}

// Fills one row of the pixel array, row_size bytes, from value_at(x) for
// x = 0 to width - 1, values as encode_pixel gives them; padding is zero.
template <class ValueAt>
void pack_row(std::uint8_t* row, std::uint32_t width, int depth, std::size_t row_size,
              ValueAt value_at) {
  std::size_t used = 0;
  switch (depth) {
    case 32:
      pack_wide_pixels<4>(row, width, value_at);
      used = std::size_t{width} * 4;
      break;
    case 24:
      pack_wide_pixels<3>(row, width, value_at);
      used = std::size_t{width} * 3;
      break;
    case 16:
      for (std::uint32_t x = 0; x < width; ++x) {
        std::uint32_t v = value_at(x);
        row[2 * x] = static_cast<std::uint8_t>(v);
        row[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
      }
      used = std::size_t{width} * 2;
      break;
    case 8:
      for (std::uint32_t x = 0; x < width; ++x) row[x] = static_cast<std::uint8_t>(value_at(x));
      used = width;
      break;
    default: {  // 4 and 1: several pixels a byte, the leftmost in the high bits
      const unsigned per_byte = 8 / depth;
      used = (std::size_t{width} * depth + 7) / 8;
      std::memset(row, 0, used);
      for (std::uint32_t x = 0; x < width; ++x) {
        unsigned shift = 8 - depth * (x % per_byte + 1);
        row[x / per_byte] |= static_cast<std::uint8_t>(value_at(x) << shift);
      }
    }
  }
  std::memset(row + used, 0, row_size - used);
}

}  // namespace idx2bmp
