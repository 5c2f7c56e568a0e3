// The 24-bit bitmap file's headers, field by field, and its pixel rows.
#include "bitmap/bmp_file.h"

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
    stored[i] = {blue_of(palette[i]), green_of(palette[i]), red_of(palette[i]), 0};
  }
  return stored;
}

void encode_rows_bottom_up(const std::uint8_t* index_rows, std::size_t rows, std::uint32_t width,
                           const StoredColours& colours, std::uint8_t* out) {
  const auto row_size = static_cast<std::size_t>(bitmap_row_size(width));
  const std::size_t used = std::size_t{width} * 3;
  for (std::size_t i = 0; i < rows; ++i) {
    const std::uint8_t* indices = index_rows + (rows - 1 - i) * width;
    std::uint8_t* row = out + i * row_size;
    // Each 4-byte copy spills its zero onto the next pixel, which then
    // overwrites it; the last pixel takes 3 bytes, so nothing lands past
    // the row.
    for (std::uint32_t x = 0; x + 1 < width; ++x) {
      std::memcpy(row + 3 * x, colours[indices[x]].data(), 4);
    }
    std::memcpy(row + used - 3, colours[indices[width - 1]].data(), 3);
    std::memset(row + used, 0, row_size - used);
  }
}

}  // namespace idx2bmp
