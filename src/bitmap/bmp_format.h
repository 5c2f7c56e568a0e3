// The 24-bit bitmap (BMP) file format: its sizes and their 4 GiB limit, its
// two headers, and the encoding of palette-index rows into its bottom-up rows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "palette/colour.h"

namespace idx2bmp {

// Takes the file's bytes in order, one call a write.
using ByteSink = std::function<void(const std::uint8_t* data, std::size_t size)>;

inline constexpr std::uint32_t kHeadersSize = 14 + 40;  // file header + info header
inline constexpr std::uint64_t kLargestFileSize = 0xFFFFFFFF;

// Bytes in one row of the pixel array: 3 per pixel, zero-padded to whole
// 32-bit words.
constexpr std::uint64_t bitmap_row_size(std::uint32_t width) {
  return (std::uint64_t{width} * 3 + 3) / 4 * 4;
}

// The length of the whole file of a picture of at least 1 x 1 pixels.
constexpr std::uint64_t bitmap_file_size(std::uint32_t width, std::uint32_t height) {
  return kHeadersSize + bitmap_row_size(width) * height;
}

// Whether the file of a picture of at least 1 x 1 pixels fits the format's
// 32-bit sizes.
constexpr bool fits_bitmap_file(std::uint32_t width, std::uint32_t height) {
  return bitmap_file_size(width, height) <= kLargestFileSize;
}

// Writes the 14-byte file header, then the 40-byte info header, one call of
// the sink each, for a picture that fits_bitmap_file.
void write_bitmap_headers(const ByteSink& sink, std::uint32_t width, std::uint32_t height);

// Each palette index's pixel as the file stores it, as a number whose bytes
// from the lowest are blue, green and red, so that pixels can be packed
// into whole words with shifts.
using StoredColours = std::array<std::uint32_t, 256>;
StoredColours stored_colours(const std::array<Colour, 256>& palette);

// Encodes rows of width palette indices each (width at least 1), given top
// row first, into the file's rows, bottom row first:
// bitmap_row_size(width) bytes each, zero padding. out holds
// rows x bitmap_row_size(width) bytes, and nothing is written past them.
void encode_rows_bottom_up(const std::uint8_t* index_rows, std::size_t rows, std::uint32_t width,
                           const StoredColours& colours, std::uint8_t* out);

}  // namespace idx2bmp
