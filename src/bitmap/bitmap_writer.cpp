// Sizes, headers and colour tables of the bitmap file.
#include "bitmap/bitmap_writer.h"

#include <array>
#include <vector>

namespace idx2bmp {
namespace {

// The 16 standard colours of a 4-bit display.
constexpr std::array<Colour, 16> kStandardColours = {
    make_colour(0, 0, 0),       make_colour(128, 0, 0),     make_colour(0, 128, 0),
    make_colour(128, 128, 0),   make_colour(0, 0, 128),     make_colour(128, 0, 128),
    make_colour(0, 128, 128),   make_colour(192, 192, 192), make_colour(128, 128, 128),
    make_colour(255, 0, 0),     make_colour(0, 255, 0),     make_colour(255, 255, 0),
    make_colour(0, 0, 255),     make_colour(255, 0, 255),   make_colour(0, 255, 255),
    make_colour(255, 255, 255)};

// The 8-bit table is 8 levels of red, 8 of green and 4 of blue (3-3-2 bits of
// the index), so the nearest entry is the nearest level of each component.
constexpr std::array<std::uint8_t, 8> kEightLevels = {0, 36, 73, 109, 146, 182, 219, 255};
// Blue has only two bits, so its four levels lie 85 apart.
constexpr std::array<std::uint8_t, 4> kFourLevels = {0, 85, 170, 255};

// The strict comparison keeps the lower level on a tie: among the eight levels, 18 lies equally
// far from 0 and 36 and gives 0, while 19 gives 1.
template <std::size_t N>
unsigned nearest_level(std::uint8_t value, const std::array<std::uint8_t, N>& levels) {
  unsigned best = 0;
  for (unsigned i = 1; i < N; ++i) {
    int distance = value > levels[i] ? value - levels[i] : levels[i] - value;
    int best_distance = value > levels[best] ? value - levels[best] : levels[best] - value;
    if (distance < best_distance) best = i;
  }
  return best;
}

// The index must be below 256. For example 227, binary 111 000 11, is red 255, green 0, blue 255.
Colour eight_bit_colour(unsigned index) {
  return make_colour(kEightLevels[index >> 5], kEightLevels[(index >> 2) & 7],
                     kFourLevels[index & 3]);
}

unsigned nearest_standard_colour(Colour colour) {
  unsigned best = 0;
  // Negative means no candidate yet, so the first colour is taken whatever its distance. Ties keep
  // the earlier entry: grey 160 is equally far from 192 (entry 7) and 128 (entry 8), and gives 7.
  long best_distance = -1;
  for (unsigned i = 0; i < kStandardColours.size(); ++i) {
    long dr = long{red_of(colour)} - red_of(kStandardColours[i]);
    long dg = long{green_of(colour)} - green_of(kStandardColours[i]);
    long db = long{blue_of(colour)} - blue_of(kStandardColours[i]);
    long distance = dr * dr + dg * dg + db * db;
    if (best_distance < 0 || distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}

// Must stay in step with encode_pixel: the index chosen there for a colour is looked up in the
// table built from here.
Colour table_colour(int depth, unsigned index) {
  switch (depth) {
    case 8: return eight_bit_colour(index);
    case 4: return kStandardColours[index];
    default: return index == 0 ? kBlack : kWhite;
  }
}

// Low byte first, as the format requires whatever the processor's own order; out moves past what
// was written.
void put_u16(std::uint8_t*& out, std::uint32_t value) {
  *out++ = static_cast<std::uint8_t>(value);
  *out++ = static_cast<std::uint8_t>(value >> 8);
}

void put_u32(std::uint8_t*& out, std::uint32_t value) {
  put_u16(out, value & 0xFFFF);
  put_u16(out, value >> 16);
}

}  // namespace

bool is_bitmap_depth(int depth) {
  return depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
}

// Depths 1, 4 and 8 have 2, 16 and 256 table entries; deeper pixels hold their colour themselves
// and need no table.
std::uint32_t bitmap_colour_count(int depth) { return depth <= 8 ? 1u << depth : 0; }

std::uint64_t bitmap_row_size(std::uint64_t width, int depth) {
  // Rows are padded to a multiple of four bytes. Three pixels at 24 bits are 72 bits: (72 + 31) /
  // 32 is 3, giving 12 bytes for 9 of data.
  return (width * static_cast<std::uint64_t>(depth) + 31) / 32 * 4;
}

// Computed in 64 bits, so that a size too large for the header's 32-bit fields still comes out
// right.
std::uint64_t bitmap_file_size(std::uint64_t width, std::uint64_t height, int depth) {
  return kHeadersSize + 4 * std::uint64_t{bitmap_colour_count(depth)} +
         bitmap_row_size(width, depth) * height;
}

void write_bitmap_headers(const ByteSink& sink, std::uint32_t width, std::uint32_t height,
                          int depth) {
  const std::uint32_t colours = bitmap_colour_count(depth);
  // Narrowed to the field's 32 bits: the caller must pass only dimensions whose whole file size
  // fits in them.
  const auto image_size = static_cast<std::uint32_t>(bitmap_row_size(width, depth) * height);
  const std::uint32_t pixel_offset = kHeadersSize + 4 * colours;

  // Not initialised: the puts below must fill exactly 14 bytes, and those of the next header
  // exactly 40. Together they are the headers counted by kHeadersSize in the pixel offset.
  std::array<std::uint8_t, 14> file_header;
  std::uint8_t* out = file_header.data();
  put_u16(out, 0x4D42);                     // bfType "BM"
  put_u32(out, pixel_offset + image_size);  // bfSize
  put_u16(out, 0);                          // bfReserved1
  put_u16(out, 0);                          // bfReserved2
  put_u32(out, pixel_offset);               // bfOffBits
  sink(file_header.data(), file_header.size());

  std::array<std::uint8_t, 40> info_header;
  out = info_header.data();
  put_u32(out, 40);                                // biSize
  put_u32(out, width);                             // biWidth
  put_u32(out, height);                            // biHeight: positive, rows bottom-up
  put_u16(out, 1);                                 // biPlanes
  put_u16(out, static_cast<std::uint32_t>(depth)); // biBitCount
  put_u32(out, 0);                                 // biCompression: none
  put_u32(out, image_size);                        // biSizeImage
  put_u32(out, 0);                                 // biXPelsPerMeter
  put_u32(out, 0);                                 // biYPelsPerMeter
  put_u32(out, colours);                           // biClrUsed
  put_u32(out, 0);                                 // biClrImportant
  sink(info_header.data(), info_header.size());

  if (colours == 0) return;
  std::vector<std::uint8_t> table(4 * colours);
  for (unsigned i = 0; i < colours; ++i) {
    Colour c = table_colour(depth, i);
    // Table entries are stored blue, green, red, then a reserved zero byte.
    table[4 * i] = blue_of(c);
    table[4 * i + 1] = green_of(c);
    table[4 * i + 2] = red_of(c);
    table[4 * i + 3] = 0;
  }
  sink(table.data(), table.size());
}

std::uint32_t encode_pixel(Colour colour, int depth) {
  const std::uint32_t r = red_of(colour), g = green_of(colour), b = blue_of(colour);
  switch (depth) {
    case 32:
    // Blue is in the lowest byte, so writing the value low byte first gives the file's blue,
    // green, red order. At 32 bits the top byte is zero.
    case 24: return b | g << 8 | r << 16;
    // Five bits for each component, top bit clear, the layout of an uncompressed 16-bit bitmap:
    // (255, 128, 0) gives 31 << 10 | 16 << 5, or 32256.
    case 16: return (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3);
    case 8:
      // The reverse of eight_bit_colour: (200, 100, 50) is nearest to levels 5, 3 and 1, so the
      // index is 160 + 12 + 1 = 173.
      return nearest_level(red_of(colour), kEightLevels) << 5 |
             nearest_level(green_of(colour), kEightLevels) << 2 |
             nearest_level(blue_of(colour), kFourLevels);
    case 4: return nearest_standard_colour(colour);
    // The weights add up to 1000, so the threshold is a luminance of 128: grey 128 becomes white
    // and grey 127 black, without floating point.
    default: return 299 * r + 587 * g + 114 * b >= 128000 ? 1 : 0;  // luminance
  }
}

}  // namespace idx2bmp
