// The save as a stream: rows in blocks on the calling thread, bottom-up, a
// failing write that ends it, and the large store beneath the pixels.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "bitmap/bitmap_writer.h"
#include "bitmap/raster.h"
#include "platform/failure.h"
#include "platform/large_block.h"
#include "support/bitmap_reader.h"

namespace idx2bmp {
namespace {

constexpr std::size_t kAboutAMegabyte = std::size_t{1} << 20;

ColourTable test_colours() {
  ColourTable colours{};
  for (unsigned i = 0; i < colours.size(); ++i) {
    colours[i] = make_colour(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                             static_cast<std::uint8_t>(i * 7));
  }
  return colours;
}

std::uint8_t index_at(int x, int y) { return static_cast<std::uint8_t>(x * 7 + y * 13 + x / 3); }

// Every row different and every colour in use, set the way the conversion does.
Raster palette_picture(int depth, int width, int height) {
  Raster raster(depth);
  raster.set_width(width);
  raster.set_height(height);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) row[static_cast<std::size_t>(x)] = index_at(x, y);
    raster.set_row(y, row.data(), test_colours());
  }
  return raster;
}

struct SinkCall {
  std::size_t size;
  std::thread::id thread;
};

struct StreamCase {
  int depth;
  int width;
  int height;
};

// Widths 1 to 5 meet every row padding and the last pixel of a row; the
// large ones take more blocks than the save keeps in flight.
constexpr StreamCase kStreamCases[] = {
    {24, 1, 3},    {24, 2, 3},   {24, 3, 3},      {24, 4, 3},     {24, 5, 3},
    {24, 1001, 2200}, {32, 1, 2}, {32, 3, 2},     {32, 777, 1600}, {16, 1001, 1100},
    {8, 1001, 1100}, {1, 1001, 9000},
};

TEST(RasterSave, RowsComeBottomUpInWholeRowBlocksOnTheCallingThread) {
  for (const StreamCase& c : kStreamCases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " at " << c.depth);
    const Raster raster = palette_picture(c.depth, c.width, c.height);
    test::Bytes file;
    std::vector<SinkCall> calls;
    raster.write_to([&](const std::uint8_t* data, std::size_t size) {
      calls.push_back({size, std::this_thread::get_id()});
      file.insert(file.end(), data, data + size);
    });

    const std::size_t row_size = bitmap_row_size(static_cast<std::uint64_t>(c.width), c.depth);
    const std::size_t header_calls = bitmap_colour_count(c.depth) > 0 ? 3 : 2;
    ASSERT_GT(calls.size(), header_calls);
    std::size_t pixel_bytes = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].thread, std::this_thread::get_id()) << "call " << i;
      if (i < header_calls) continue;
      EXPECT_EQ(calls[i].size % row_size, 0u) << "call " << i;
      EXPECT_LE(calls[i].size, std::max(kAboutAMegabyte, row_size)) << "call " << i;
      pixel_bytes += calls[i].size;
    }
    EXPECT_EQ(pixel_bytes, row_size * static_cast<std::size_t>(c.height));
    if (row_size * static_cast<std::size_t>(c.height) > 4 * kAboutAMegabyte) {
      EXPECT_GT(calls.size() - header_calls, 4u);
    }

    const test::DecodedBitmap bitmap = test::decode_bitmap(file);
    ASSERT_EQ(bitmap.width, c.width);
    ASSERT_EQ(bitmap.height, c.height);
    EXPECT_TRUE(bitmap.zero_filled);
    const ColourTable colours = test_colours();
    int wrong = 0;
    for (int y = 0; y < c.height && wrong < 5; ++y) {
      for (int x = 0; x < c.width && wrong < 5; ++x) {
        // The reader gives back colours at 24 and 32 bits, stored values below.
        const Colour colour = colours[index_at(x, y)];
        const std::uint32_t expected = c.depth >= 24 ? colour : encode_pixel(colour, c.depth);
        if (bitmap.value(x, y) == expected) continue;
        ++wrong;
        ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << bitmap.value(x, y)
                      << ", expected " << expected;
      }
    }
  }
}

TEST(RasterSave, AFailingWriteEndsTheSaveAndALaterSaveIsWhole) {
  const Raster raster = palette_picture(24, 1001, 2200);  // 7 blocks of pixels
  test::Bytes whole;
  raster.write_to([&](const std::uint8_t* data, std::size_t size) {
    whole.insert(whole.end(), data, data + size);
  });
  // The file header, the first, a middle and the last block of pixels.
  for (std::size_t failing : {0u, 2u, 5u, 8u}) {
    SCOPED_TRACE(testing::Message() << "write " << failing << " fails");
    std::size_t calls = 0;
    EXPECT_THROW(raster.write_to([&](const std::uint8_t*, std::size_t) {
      if (calls++ == failing) raise_failure<EWriteError>("Stream write error");
    }),
                 EWriteError);
    EXPECT_EQ(calls, failing + 1);

    test::Bytes again;
    raster.write_to([&](const std::uint8_t* data, std::size_t size) {
      again.insert(again.end(), data, data + size);
    });
    EXPECT_TRUE(again == whole);
  }
}

TEST(LargeBlock, EveryByteIsThereAndMovesWithTheBlock) {
  EXPECT_FALSE(LargeBlock::allocate(0));
  // Below, at and past the 2 MiB at which the block is aligned and trimmed.
  for (std::size_t size : {std::size_t{1}, std::size_t{4095}, (std::size_t{2} << 20) - 1,
                           std::size_t{2} << 20, (std::size_t{5} << 20) + 3}) {
    SCOPED_TRACE(size);
    LargeBlock block = LargeBlock::allocate(size);
    ASSERT_TRUE(block);
    for (std::size_t i = 0; i < size; ++i) block[i] = static_cast<std::uint8_t>(i * 31 + i / 251);
    std::uint8_t* const data = block.data();

    LargeBlock moved = std::move(block);
    EXPECT_FALSE(block);
    EXPECT_EQ(moved.data(), data);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < size; ++i) {
      wrong += moved[i] != static_cast<std::uint8_t>(i * 31 + i / 251);
    }
    EXPECT_EQ(wrong, 0u);
    moved.release();
    EXPECT_FALSE(moved);
  }
}

}  // namespace
}  // namespace idx2bmp
