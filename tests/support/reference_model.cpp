// The reference model of the conversion, byte by byte as the program's
// reads would see the files.
#include "support/reference_model.h"

#include <algorithm>

namespace idx2bmp::reference {
namespace {

// The byte at offset, or the holder's old value beyond the end of the file.
void read_byte(ByteView file, std::size_t offset, std::uint8_t& holder) {
  // Leaving the holder alone past the end is what carries old values forward; palette_of(),
  // image_size_of() and bitmap_of() all rely on it for short files.
  if (offset < file.size()) holder = static_cast<std::uint8_t>(file[offset]);
}

void put_u16(Bytes& out, std::uint32_t value) {
  // Low byte first: 0x1234 is written as 34 12. put_u32() keeps the same order by writing its low
  // half first.
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void put_u32(Bytes& out, std::uint32_t value) {
  put_u16(out, value & 0xFFFF);
  put_u16(out, value >> 16);
}

}  // namespace

Colours palette_of(ByteView low_table, ByteView high_table) {
  Colours palette{};
  // These live outside the loop so that a value carries over from entry to entry, and from the low
  // table into the high one.
  std::uint8_t red = 0, green = 0, blue = 0;
  for (std::size_t k = 0; k < 256; ++k) {
    const ByteView file = k < 128 ? low_table : high_table;
    // Entry k starts at 8 + 8 * k, and its first two bytes are skipped. The high table uses the
    // same offsets without rebasing: entry 128 is read at 1034, so the first half of that file
    // plays no part.
    const std::size_t at = 10 + 8 * k;
    read_byte(file, at, red);
    // Both bytes go into one holder, so the second wins when it exists. In a table of 11 bytes,
    // entry 0 has byte 10 but not byte 11, and its red is byte 10.
    read_byte(file, at + 1, red);
    read_byte(file, at + 2, green);
    read_byte(file, at + 3, green);
    read_byte(file, at + 4, blue);
    read_byte(file, at + 5, blue);
    palette[k] = Colour{red} | Colour{green} << 8 | Colour{blue} << 16;
  }
  return palette;
}

ImageSize image_size_of(ByteView image) {
  std::uint8_t field[4] = {0, 0, 0, 0};
  // A three-byte file 01 02 03 gives width 0x0102 = 258 and height 0x0300 = 768.
  for (std::size_t i = 0; i < 4; ++i) read_byte(image, i, field[i]);
  return {std::uint32_t{field[0]} << 8 | field[1], std::uint32_t{field[2]} << 8 | field[3]};
}

// Width 3 needs 9 bytes: (72 + 31) / 32 * 4 = 12, so three bytes of padding follow.
std::uint64_t row_size(std::uint64_t width) { return (width * 24 + 31) / 32 * 4; }

Bytes bitmap_headers(std::uint32_t width, std::uint32_t height) {
  const auto row = static_cast<std::uint32_t>(row_size(width));
  Bytes out;
  out.reserve(54);
  out.push_back('B');
  out.push_back('M');
  // The product is taken in 32 bits, so the size fields are modulo 2^32. For 2 x 2 pixels a row is
  // 8 bytes and the file 54 + 16 = 70.
  put_u32(out, 54 + row * height);  // bfSize
  put_u32(out, 0);                  // bfReserved1, bfReserved2
  put_u32(out, 54);                 // bfOffBits
  put_u32(out, 40);                 // biSize
  put_u32(out, width);              // biWidth
  put_u32(out, height);             // biHeight
  put_u16(out, 1);                  // biPlanes
  put_u16(out, 24);                 // biBitCount
  put_u32(out, 0);                  // biCompression
  put_u32(out, row * height);       // biSizeImage
  put_u32(out, 0);                  // biXPelsPerMeter
  put_u32(out, 0);                  // biYPelsPerMeter
  put_u32(out, 0);                  // biClrUsed
  put_u32(out, 0);                  // biClrImportant
  return out;
}

Bytes encode_bitmap(std::uint32_t width, std::uint32_t height, const std::vector<Colour>& pixels) {
  if (width == 0 || height == 0) return {};
  const auto row = static_cast<std::size_t>(row_size(width));
  Bytes out = bitmap_headers(width, height);
  out.reserve(out.size() + row * height);
  // The file stores the bottom row first. The test comes before the decrement, so the unsigned y
  // runs from height - 1 to 0 and the body never sees it wrapped.
  for (std::uint32_t y = height; y-- > 0;) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const Colour colour = pixels[std::size_t{y} * width + x];
      out.push_back(static_cast<char>((colour >> 16) & 0xFF));  // blue
      out.push_back(static_cast<char>((colour >> 8) & 0xFF));   // green
      out.push_back(static_cast<char>(colour & 0xFF));          // red
    }
    // Zero to three bytes, filling the row up to row_size().
    out.insert(out.end(), row - 3 * std::size_t{width}, 0);
  }
  return out;
}

Bytes bitmap_of(ByteView image, const Colours& palette) {
  const ImageSize size = image_size_of(image);
  std::vector<Colour> pixels(std::size_t{size.width} * size.height);
  // Kept across pixels so that a short image repeats its last index: a 2 x 2 image with only the
  // pixels 5 and 7 reads as 5, 7, 7, 7.
  std::uint8_t index = 0;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    read_byte(image, 4 + i, index);
    pixels[i] = palette[index];
  }
  return encode_bitmap(size.width, size.height, pixels);
}

Bytes image_file(std::uint16_t width, std::uint16_t height, ByteView pixels) {
  Bytes file(4 + pixels.size(), '\0');
  file[0] = static_cast<char>(width >> 8);
  file[1] = static_cast<char>(width & 0xFF);
  file[2] = static_cast<char>(height >> 8);
  file[3] = static_cast<char>(height & 0xFF);
  std::copy(pixels.begin(), pixels.end(), file.begin() + 4);
  return file;
}

Bytes colour_table(const Colours& colours, std::size_t length) {
  Bytes table(length, '\0');
  for (std::size_t i = 0; i < length; ++i) {
    table[i] = static_cast<char>(0xA5 ^ (i * 37));  // noise wherever no kept byte goes
  }
  for (std::size_t k = 0; k < 256; ++k) {
    // The second byte of each pair, the one palette_of() lets win. Positions past the length are
    // dropped, which allows tables cut at any byte.
    const std::size_t kept[3] = {11 + 8 * k, 13 + 8 * k, 15 + 8 * k};
    for (std::size_t c = 0; c < 3; ++c) {
      if (kept[c] < length) table[kept[c]] = static_cast<char>(colours[k] >> (8 * c));
    }
  }
  return table;
}

Colours sample_colours(unsigned seed) {
  Colours colours{};
  // Adding 1 keeps seed 0 from starting at state 0; the unsigned arithmetic wraps by design of the
  // language.
  std::uint32_t state = 0x9E3779B9u * (seed + 1);
  for (auto& colour : colours) {
    state = state * 1664525u + 1013904223u;
    colour = state >> 8;  // top byte 0
  }
  return colours;
}

std::uint64_t palette_fingerprint(const Colours& palette) {
  std::uint64_t hash = 0xcbf29ce484222325;
  for (const Colour colour : palette) {
    // Red, green, then blue, each mixed in before the multiplication. Another order would give
    // different fingerprints, and the unused top byte stays out.
    for (int shift = 0; shift < 24; shift += 8)
      hash = (hash ^ ((colour >> shift) & 0xFF)) * 0x100000001b3;
  }
  return hash;
}

}  // namespace idx2bmp::reference
