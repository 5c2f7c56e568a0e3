// The one model of the conversion that the unit tests, the end-to-end tests
// and the fuzzer check the program against, written apart from its code:
// the colour-table reading, the image's short-file rule and the 24-bit
// bitmap file. Plain standard C++, so every test program can link it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace idx2bmp::reference {

// Whole files and the bytes of a child's output streams, one type for
// every test: a string of bytes, whatever their values.
using Bytes = std::string;
using ByteView = std::string_view;
// 0x00BBGGRR, red in the lowest byte.
using Colour = std::uint32_t;
using Colours = std::array<Colour, 256>;

// The palette that the two table files give, short files included: each
// component's second byte, else its first, else the holder's previous value
// (0 before any read), carried from entry to entry and file to file.
Colours palette_of(ByteView low_table, ByteView high_table);

// FNV-1a, 64 bits, over the red, green and blue of entries 0 to 255 in
// turn: the fingerprint the batch records for the palette of an output.
std::uint64_t palette_fingerprint(const Colours& palette);

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Width and height from the header, a field cut short keeping 0 in the
// bytes that could not be read.
ImageSize image_size_of(ByteView image);

// The bitmap file that the image gives with the palette, short files
// included: missing pixels repeat the last index read (0 when none was).
// Empty when the width or height is 0.
Bytes bitmap_of(ByteView image, const Colours& palette);

// A 24-bit bitmap file of the colours, width x height, rows from the top.
Bytes encode_bitmap(std::uint32_t width, std::uint32_t height, const std::vector<Colour>& pixels);

// The 54 header bytes of a 24-bit bitmap file of width x height pixels.
Bytes bitmap_headers(std::uint32_t width, std::uint32_t height);

// Length of one 24-bit row in the file, padded to whole 32-bit words.
std::uint64_t row_size(std::uint64_t width);

// A raw image file: big-endian width and height, then the pixel bytes
// (which need not be width x height of them).
Bytes image_file(std::uint16_t width, std::uint16_t height, ByteView pixels);

// A colour-table file of the given length whose entry k holds colours[k].
// The header, each entry's first field and the first byte of every
// component pair hold noise, which must never reach the palette.
Bytes colour_table(const Colours& colours, std::size_t length = 8 + 8 * 256);

// A table of distinct, irregular colours, different for each seed.
Colours sample_colours(unsigned seed);

}  // namespace idx2bmp::reference
