// The 24-bit bitmap format's headers, field by field, and its pixel rows.
#include "bitmap/bmp_format.h"

#include <bit>
#include <cstring>

namespace idx2bmp {
namespace {

void put_u16(std::uint8_t*& out, std::uint32_t value) {
  *out++ = static_cast<std::uint8_t>(value);
  *out++ = static_cast<std::uint8_t>(value >> 8);
}

void put_u32(std::uint8_t*& out, std::uint32_t value) {
  put_u16(out, value & 0xFFFF);
  put_u16(out, value >> 16);
}

}  // namespace

void write_bitmap_headers(const ByteSink& sink, std::uint32_t width, std::uint32_t height) {
  const auto image_size = static_cast<std::uint32_t>(bitmap_row_size(width) * height);

  std::array<std::uint8_t, 14> file_header;
  std::uint8_t* out = file_header.data();
  put_u16(out, 0x4D42);                     // bfType "BM"
  put_u32(out, kHeadersSize + image_size);  // bfSize
  put_u16(out, 0);                          // bfReserved1
  put_u16(out, 0);                          // bfReserved2
  put_u32(out, kHeadersSize);               // bfOffBits
  sink(file_header.data(), file_header.size());

  std::array<std::uint8_t, 40> info_header;
  out = info_header.data();
  put_u32(out, 40);          // biSize
  put_u32(out, width);       // biWidth
  put_u32(out, height);      // biHeight: positive, rows bottom-up
  put_u16(out, 1);           // biPlanes
  put_u16(out, 24);          // biBitCount
  put_u32(out, 0);           // biCompression: none
  put_u32(out, image_size);  // biSizeImage
  put_u32(out, 0);           // biXPelsPerMeter
  put_u32(out, 0);           // biYPelsPerMeter
  put_u32(out, 0);           // biClrUsed: no colour table
  put_u32(out, 0);           // biClrImportant
  sink(info_header.data(), info_header.size());
}

StoredColours stored_colours(const std::array<Colour, 256>& palette) {
  StoredColours stored;
  for (std::size_t i = 0; i < palette.size(); ++i) {
    stored[i] = std::uint32_t{blue_of(palette[i])} | std::uint32_t{green_of(palette[i])} << 8 |
                std::uint32_t{red_of(palette[i])} << 16;
  }
  return stored;
}

namespace {

// Words of packed pixels are stored as the host orders their bytes, which
// must be lowest first, as the file's are.
static_assert(std::endian::native == std::endian::little);

void put_word(std::uint8_t* out, std::uint64_t word) { std::memcpy(out, &word, 8); }

// Eight pixels make 24 bytes: three whole words, where one store per pixel
// would cost more than the table lookups.
void encode_row(const std::uint8_t* indices, std::uint32_t width, const StoredColours& colours,
                std::uint8_t* row) {
  std::uint32_t x = 0;
  for (; width - x >= 8; x += 8, indices += 8, row += 24) {
    std::uint64_t p[8];
    for (int i = 0; i < 8; ++i) p[i] = colours[indices[i]];
    put_word(row, p[0] | p[1] << 24 | p[2] << 48);
    put_word(row + 8, p[2] >> 16 | p[3] << 8 | p[4] << 32 | p[5] << 56);
    put_word(row + 16, p[5] >> 8 | p[6] << 16 | p[7] << 40);
  }
  for (; x < width; ++x, ++indices, row += 3) {
    const std::uint32_t pixel = colours[*indices];
    row[0] = static_cast<std::uint8_t>(pixel);
    row[1] = static_cast<std::uint8_t>(pixel >> 8);
    row[2] = static_cast<std::uint8_t>(pixel >> 16);
  }
}

}  // namespace

void encode_rows_bottom_up(const std::uint8_t* index_rows, std::size_t rows, std::uint32_t width,
                           const StoredColours& colours, std::uint8_t* out) {
  const auto row_size = static_cast<std::size_t>(bitmap_row_size(width));
  const std::size_t used = std::size_t{width} * 3;
  for (std::size_t i = 0; i < rows; ++i) {
    std::uint8_t* row = out + i * row_size;
    encode_row(index_rows + (rows - 1 - i) * width, width, colours, row);
    std::memset(row + used, 0, row_size - used);
  }
}

}  // namespace idx2bmp
