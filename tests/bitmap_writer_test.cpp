// The bitmap file layout: exact small files, row sizes, colour tables and
// the encoding of pixels at every depth.
#include "bitmap/bitmap_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "bitmap/raster.h"
#include "support/bitmap_reader.h"

namespace idx2bmp {
namespace {

using test::Bytes;
using test::decode_bitmap;

// Checks the bytes of written bitmaps and the functions that make them. Pictures go through
// file_of, which gathers a raster's writes into one byte string to be compared with literal bytes
// or read back by decode_bitmap. The two steps behind the pixels are also called directly:
// encode_pixel turns a colour into a stored value, and pack_row lays such values out in a padded
// row. Tests of indexed depths take their colour table from a written file through table_of, so an
// index is judged by the colour a reader would find there.
constexpr int kDepths[] = {1, 4, 8, 16, 24, 32};

// Chunks are appended in the order they arrive; call_sizes, when not null, also gets the length of
// each, which the joined bytes no longer show.
Bytes file_of(const Raster& raster, std::vector<std::size_t>* call_sizes = nullptr) {
  Bytes out;
  raster.write_to([&](const std::uint8_t* data, std::size_t size) {
    out.insert(out.end(), data, data + size);
    if (call_sizes) call_sizes->push_back(size);
  });
  return out;
}

Raster one_pixel(int depth, Colour colour) {
  Raster raster(depth);
  raster.set_width(1);
  raster.set_height(1);
  raster.set_pixel(0, 0, colour);
  return raster;
}

// The 1 x 1 file of colour 0x00123456: 58 bytes at 24 bits (the pixel and one
// byte of padding) and at 32 bits (the pixel and its zero fourth byte).
TEST(BitmapFile, OneByOnePixelIsExact) {
  struct Case {
    int depth;
    std::uint8_t bit_count;
  };
  for (const Case c : {Case{32, 0x20}, Case{24, 0x18}}) {
    SCOPED_TRACE("depth " + std::to_string(c.depth));
    // 0x3A is the file size, 14 + 40 + 4 = 58, and 0x36 the pixel offset, 14 + 40 = 54, both
    // little-endian. The two depths differ in the bit count alone, because padding and the unused
    // fourth byte are both zero.
    const Bytes expected = {
        0x42, 0x4D, 0x3A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x36, 0x00, 0x00, 0x00,  // file
        0x28, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // 40, W, H
        0x01, 0x00, c.bit_count, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,  // 1, d, 0, S
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // no resolution or colours
        0x12, 0x34, 0x56, 0x00};  // the pixel, blue first
    EXPECT_EQ(file_of(one_pixel(c.depth, 0x00123456)), expected);
  }
}

TEST(BitmapFile, EachHeaderAndTheColourTableIsOneWrite) {
  struct Case {
    int depth;
    std::vector<std::size_t> first_calls;
  };
  // A table entry takes 4 bytes, so the third write is 256 x 4 = 1024, 16 x 4 = 64 or 2 x 4 = 8
  // bytes; at 24 bits there is no table.
  const Case cases[] = {{24, {14, 40}}, {8, {14, 40, 1024}}, {4, {14, 40, 64}}, {1, {14, 40, 8}}};
  for (const Case& c : cases) {
    SCOPED_TRACE("depth " + std::to_string(c.depth));
    std::vector<std::size_t> calls;
    file_of(one_pixel(c.depth, kWhite), &calls);
    // Requires at least one further write for the pixels, and keeps the range taken from calls
    // below inside the vector.
    ASSERT_GT(calls.size(), c.first_calls.size());
    EXPECT_EQ(std::vector<std::size_t>(calls.begin(), calls.begin() + c.first_calls.size()),
              c.first_calls);
  }
}

struct RowSizeCase {
  int depth;
  // The bits of a row are rounded up to 32-bit words: 5 pixels at 24 bits are 120 bits, so 4 words
  // or 16 bytes, while 5 at 8 bits are 40 bits, so 2 words or 8 bytes.
  std::uint64_t sizes[5];  // for widths 1 to 5
};

class RowSizeTest : public testing::TestWithParam<RowSizeCase> {};

TEST_P(RowSizeTest, RowsFillWholeWordsWithZeroPadding) {
  const RowSizeCase& c = GetParam();
  for (int width = 1; width <= 5; ++width) {
    SCOPED_TRACE("width " + std::to_string(width));
    const std::uint64_t row = c.sizes[width - 1];
    EXPECT_EQ(bitmap_row_size(width, c.depth), row);

    // A two-row picture of non-black colours, so padding cannot pass for pixels.
    Raster raster(c.depth);
    raster.set_width(width);
    raster.set_height(2);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < width; ++x) raster.set_pixel(x, y, x % 2 ? kWhite : 0x00FF8040);
    }
    const Bytes file = file_of(raster);
    EXPECT_EQ(file.size(), bitmap_file_size(width, 2, c.depth));
    const test::DecodedBitmap bitmap = decode_bitmap(file);
    EXPECT_EQ(bitmap.image_size, 2 * row);
    // Together with the size check above, this shows that the rows start at the stated offset and
    // that nothing follows them.
    EXPECT_EQ(file.size(), bitmap.pixel_offset + 2 * row);
    EXPECT_TRUE(bitmap.zero_filled);
  }
}

// Printed as its name, so that the test's name is the same in every build.
void PrintTo(const RowSizeCase& c, std::ostream* os) { *os << "Depth" << c.depth; }

INSTANTIATE_TEST_SUITE_P(
    Depths, RowSizeTest,
    testing::Values(RowSizeCase{1, {4, 4, 4, 4, 4}}, RowSizeCase{4, {4, 4, 4, 4, 4}},
                    RowSizeCase{8, {4, 4, 4, 4, 8}}, RowSizeCase{16, {4, 4, 8, 8, 12}},
                    RowSizeCase{24, {4, 8, 12, 12, 16}}, RowSizeCase{32, {4, 8, 12, 16, 20}}),
    [](const auto& info) { return "Depth" + std::to_string(info.param.depth); });

TEST(BitmapFile, ColourTableSizeSetsPixelOffsetAndColoursUsed) {
  struct Case {
    int depth;
    std::uint32_t pixel_offset;
    std::uint32_t colours_used;
  };
  // The offset is 54 bytes of headers plus 4 for each table colour: 54 + 2 x 4 = 62, 54 + 16 x 4 =
  // 118 and 54 + 256 x 4 = 1078. Depths without a table stay at 54.
  const Case cases[] = {{1, 62, 2},  {4, 118, 16}, {8, 1078, 256},
                        {16, 54, 0}, {24, 54, 0},  {32, 54, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("depth " + std::to_string(c.depth));
    const test::DecodedBitmap bitmap = decode_bitmap(file_of(one_pixel(c.depth, kBlack)));
    EXPECT_EQ(bitmap.depth, c.depth);
    EXPECT_EQ(bitmap.pixel_offset, c.pixel_offset);
    EXPECT_EQ(bitmap.colours_used, c.colours_used);
    EXPECT_EQ(bitmap.table.size(), c.colours_used);
    EXPECT_TRUE(bitmap.zero_filled);
  }
}

TEST(BitmapFile, FileSizeNeedsMoreThan32Bits) {
  // 54 + 196608 x 21845: the largest 65535-wide picture at 24 bits that fits.
  EXPECT_EQ(bitmap_file_size(65535, 21845, 24), 4294901814u);
  // 262140 is 65535 x 4, which needs no padding. The product passes 32 bits, so the ull suffix is
  // needed to keep the expected value itself from wrapping.
  EXPECT_EQ(bitmap_file_size(65535, 65535, 32), 54u + 262140ull * 65535);
  // 65535 bits round up to 2048 words, or 8192 bytes a row, after 62 bytes of headers and table.
  EXPECT_EQ(bitmap_file_size(65535, 65535, 1), 62u + 8192ull * 65535);
}

std::vector<Colour> table_of(int depth) {
  return decode_bitmap(file_of(one_pixel(depth, kBlack))).table;
}

// Squared distance: leaving out the square root keeps the order and the ties exact. The largest
// value, 3 x 255 x 255 = 195075, fits a 32-bit long.
long distance(Colour a, Colour b) {
  const long dr = long{red_of(a)} - red_of(b);
  const long dg = long{green_of(a)} - green_of(b);
  const long db = long{blue_of(a)} - blue_of(b);
  return dr * dr + dg * dg + db * db;
}

TEST(BitmapColourTable, OneBitIsBlackThenWhite) {
  // Compared as a vector because the order matters: OneBitChoosesByLuminance takes index 0 as
  // black and 1 as white.
  EXPECT_EQ(table_of(1), (std::vector<Colour>{kBlack, kWhite}));
}

TEST(BitmapColourTable, FourBitsHoldTheSixteenStandardColours) {
  const std::vector<Colour> table = table_of(4);
  const std::set<Colour> expected = {
      make_colour(0, 0, 0),      make_colour(128, 0, 0),     make_colour(0, 128, 0),
      make_colour(128, 128, 0),  make_colour(0, 0, 128),     make_colour(128, 0, 128),
      make_colour(0, 128, 128),  make_colour(192, 192, 192), make_colour(128, 128, 128),
      make_colour(255, 0, 0),    make_colour(0, 255, 0),     make_colour(255, 255, 0),
      make_colour(0, 0, 255),    make_colour(255, 0, 255),   make_colour(0, 255, 255),
      make_colour(255, 255, 255)};
  // Compared as sets, so the order of the entries is left open.
  EXPECT_EQ(std::set<Colour>(table.begin(), table.end()), expected);
}

TEST(BitmapColourTable, EightBitsHold256DistinctColoursWithBlackAndWhite) {
  const std::vector<Colour> table = table_of(8);
  const std::set<Colour> distinct(table.begin(), table.end());
  // A repeated entry would also break the nearest-colour test, where each table colour must encode
  // to its own index.
  EXPECT_EQ(distinct.size(), 256u);
  EXPECT_TRUE(distinct.count(kBlack));
  EXPECT_TRUE(distinct.count(kWhite));
}

// At 8 and 4 bits a colour is stored as the index of the table colour
// nearest to it; a table colour itself keeps its own index.
TEST(BitmapPixel, IndexedDepthsChooseTheNearestTableColour) {
  std::vector<Colour> samples = {0x00123456, 0x007F7F7F, 0x00FE01FE};
  // The levels include the ends of the range, values just beside 128 and 192, and 64, halfway
  // between 0 and 128. Their 12 x 12 x 12 combinations add 1728 samples to the three above.
  const std::uint8_t levels[] = {0, 20, 50, 64, 100, 127, 129, 150, 191, 193, 230, 255};
  for (std::uint8_t r : levels) {
    for (std::uint8_t g : levels) {
      for (std::uint8_t b : levels) samples.push_back(make_colour(r, g, b));
    }
  }
  for (int depth : {8, 4}) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    const std::vector<Colour> table = table_of(depth);
    for (std::uint32_t i = 0; i < table.size(); ++i) EXPECT_EQ(encode_pixel(table[i], depth), i);
    for (Colour colour : samples) {
      const std::uint32_t index = encode_pixel(colour, depth);
      // Stops the test before the index is used to read the table.
      ASSERT_LT(index, table.size());
      long best = distance(colour, table[0]);
      for (Colour entry : table) best = std::min(best, distance(colour, entry));
      // Distances are compared rather than indices, so any of several equally near colours passes.
      // At 4 bits the grey 64, 64, 64 is 3 x 64 x 64 = 12288 from black and just as far from 128,
      // 128, 128.
      ASSERT_EQ(distance(colour, table[index]), best) << "colour " << std::hex << colour;
    }
  }
}

TEST(BitmapPixel, OneBitChoosesByLuminance) {
  struct Case {
    Colour colour;
    std::uint32_t index;
  };
  // Magenta and deep green tell luminance from a plain average of the components.
  const Case cases[] = {{kBlack, 0},
                        {kWhite, 1},
                        {make_colour(255, 0, 0), 0},
                        {make_colour(0, 255, 0), 1},
                        {make_colour(0, 0, 255), 0},
                        {make_colour(255, 0, 255), 0},
                        {make_colour(0, 255, 255), 1},
                        {make_colour(0, 200, 0), 0},
                        {make_colour(0, 230, 0), 1},
                        {make_colour(100, 100, 100), 0},
                        {make_colour(150, 150, 150), 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "colour " << std::hex << c.colour);
    EXPECT_EQ(encode_pixel(c.colour, 1), c.index);
  }
}

TEST(BitmapPixel, SixteenBitsKeepTheTopFiveBitsOfEachComponent) {
  struct Case {
    Colour colour;
    std::uint32_t word;
  };
  // Each component loses its low three bits without rounding, so 7 becomes 0 and 8 becomes 1. For
  // 0x00123456, red 0x56 gives 10, green 0x34 gives 6 and blue 0x12 gives 2, in that order from
  // the top of the word.
  const Case cases[] = {{kWhite, 0x7FFF},
                        {make_colour(255, 0, 0), 0x7C00},
                        {make_colour(0, 255, 0), 0x03E0},
                        {make_colour(0, 0, 255), 0x001F},
                        {0x00123456, 10 << 10 | 6 << 5 | 2},
                        {make_colour(7, 7, 7), 0},
                        {make_colour(8, 8, 8), 0x0421}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "colour " << std::hex << c.colour);
    EXPECT_EQ(encode_pixel(c.colour, 16), c.word);
  }
}

TEST(BitmapPixel, TrueColourIsBlueGreenRed) {
  // The value is the colour with its bytes reversed; stored low byte first, it puts blue 0x12
  // ahead of green 0x34 and red 0x56.
  EXPECT_EQ(encode_pixel(0x00123456, 24), 0x563412u);
  EXPECT_EQ(encode_pixel(0x00123456, 32), 0x563412u);
}

// Packs values into a row with room to spare, to show that nothing is
// written past the row.
Bytes packed(int depth, const std::vector<std::uint32_t>& values) {
  const std::size_t row_size = bitmap_row_size(values.size(), depth);
  // The filler is not zero, so zero padding in the result must have been written by pack_row, and
  // the last four bytes must still hold the filler afterwards.
  Bytes row(row_size + 4, 0xCD);
  pack_row(row.data(), static_cast<std::uint32_t>(values.size()), depth, row_size,
           [&](std::uint32_t x) { return values[x]; });
  return row;
}

TEST(BitmapRow, PacksEachDepthAndPadsWithZeros) {
  struct Case {
    int depth;
    std::vector<std::uint32_t> values;
    Bytes expected;
  };
  // Below 8 bits the first pixel takes the highest bits of its byte: 1, 2, 3 at 4 bits give 0x12
  // 0x30. At 16 bits and above the low byte of a value comes first, so 0x28C2 is stored as 0xC2
  // 0x28.
  const Case cases[] = {
      {32, {0x563412, 0xFFFFFF}, {0x12, 0x34, 0x56, 0, 0xFF, 0xFF, 0xFF, 0}},
      {24, {0x563412, 0xABCDEF}, {0x12, 0x34, 0x56, 0xEF, 0xCD, 0xAB, 0, 0}},
      {16, {0x28C2, 0x7FFF, 0x0001}, {0xC2, 0x28, 0xFF, 0x7F, 0x01, 0x00, 0, 0}},
      {16, {0x28C2, 0x7C00}, {0xC2, 0x28, 0x00, 0x7C}},
      {8, {0x01, 0xFE, 0x80}, {0x01, 0xFE, 0x80, 0}},
      {4, {0x1, 0x2, 0x3}, {0x12, 0x30, 0, 0}},
      {4, {0xF, 0x0, 0xA, 0x5, 0x9, 0xC, 0x3, 0x6, 0xE}, {0xF0, 0xA5, 0x9C, 0x36, 0xE0, 0, 0, 0}},
      {1, {1, 0, 1, 0, 1, 0, 1, 0, 1, 1}, {0xAA, 0xC0, 0, 0}},
      {1, {0, 0, 0, 0, 0, 0, 0, 1}, {0x01, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("depth " + std::to_string(c.depth) + ", width " + std::to_string(c.values.size()));
    Bytes expected = c.expected;
    expected.insert(expected.end(), 4, 0xCD);
    EXPECT_EQ(packed(c.depth, c.values), expected);
  }
}

TEST(BitmapRow, ClearsEveryPaddingByteAtEveryDepth) {
  for (int depth : kDepths) {
    for (std::uint32_t width = 1; width <= 9; ++width) {
      SCOPED_TRACE("depth " + std::to_string(depth) + ", width " + std::to_string(width));
      // The largest value a pixel may hold, with every usable bit set: 24 bits even at depth 32,
      // and 15 at depth 16.
      const std::uint32_t top = depth >= 24 ? 0xFFFFFF : depth == 16 ? 0x7FFF : (1u << depth) - 1;
      const std::size_t row_size = bitmap_row_size(width, depth);
      // Starting from set bits makes a padding bit that pack_row leaves alone show up as an error.
      Bytes row(row_size + 4, 0xFF);
      pack_row(row.data(), width, depth, row_size, [&](std::uint32_t) { return top; });
      const std::size_t used_bits = std::size_t{width} * depth;
      for (std::size_t bit = 0; bit < row_size * 8; ++bit) {
        const bool set = row[bit / 8] >> (7 - bit % 8) & 1;
        // Bits are counted from the top of each byte in file order. At depth 32 the fourth byte of
        // a pixel must be clear; at depth 16 the high byte comes second, so its top bit is number
        // 8 of the pair. Three pixels at 4 bits use 12 bits, giving 0xFF 0xF0 0 0.
        const bool pixel_bit = bit < used_bits && !(depth == 32 && bit % 32 >= 24) &&
                               !(depth == 16 && bit % 16 == 8);  // bit 15 of the word
        ASSERT_EQ(set, pixel_bit) << "bit " << bit;
      }
      EXPECT_EQ(row[row_size], 0xFF);
    }
  }
}

}  // namespace
}  // namespace idx2bmp
