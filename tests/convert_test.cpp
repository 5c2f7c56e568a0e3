// The conversion run on files: header and pixel decoding, short and odd
// inputs, the output path and the order in which its failures come.
#include "convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "paths/output_name.h"
#include "program_helpers.h"

namespace idx2bmp {
namespace {

using namespace std::string_literals;

using test::Bytes;

// The extension starts at the last dot after the last slash, backslash or colon. So a.b:c has
// none, because its dot lies before the colon, and gains .bmp, while x:y.z loses its .z. A name
// that is nothing but an extension, such as .raw, becomes just .bmp.
TEST(OutputPath, ReplacesTheExtensionWithBmp) {
  struct Case {
    const char* image;
    const char* output;
  };
  const Case cases[] = {
      {"pic", "pic.bmp"},
      {"pic.raw", "pic.bmp"},
      {"a.b.c", "a.b.bmp"},
      {"pic.", "pic.bmp"},
      {".raw", ".bmp"},
      {"C:\\old.dir\\pic", "C:\\old.dir\\pic.bmp"},
      {"C:pic", "C:pic.bmp"},
      {"old.dir/pic", "old.dir/pic.bmp"},  // the slash ends the search too
      {"pic.BMP", "pic.bmp"},
      {"", ".bmp"},
      {"dir/pic.raw", "dir/pic.bmp"},
      {"x:y.z", "x:y.bmp"},
      {"a.b:c", "a.b:c.bmp"},
      {"C:\\a.b\\", "C:\\a.b\\.bmp"},
      {"my pic.raw", "my pic.bmp"},
      {"pic.bmp", "pic.bmp"},
      {"Pic.Raw.GZ", "Pic.Raw.bmp"},
      {"\xE9t\xE9.\xFF", "\xE9t\xE9.bmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("image \"") + c.image + "\"");
    EXPECT_EQ(output_path_for(c.image), c.output);
  }
}

// Takes ints so that the tests can pass their case fields as they are. A value above 65535 would
// wrap in the 16-bit header field, so the cases must stay within that.
Bytes image_bytes(int width, int height, const Bytes& pixels) {
  return reference::image_file(static_cast<std::uint16_t>(width),
                               static_cast<std::uint16_t>(height), pixels);
}

// Each test starts with a directory of its own that already holds both colour tables. Expected
// files are built from palette_, so a change to either table must be matched there.
class ConvertImageTest : public testing::Test {
 protected:
  void SetUp() override {
    low_colours_ = reference::sample_colours(0);
    for (int k = 0; k < 256; ++k) {
      // The casts keep the low eight bits: entry 128 has red 127, green 384 - 256 = 128 and blue
      // 0x80 ^ 0x5A = 218.
      high_colours_[k] =
          make_colour(static_cast<std::uint8_t>(255 - k), static_cast<std::uint8_t>(k * 3),
                      static_cast<std::uint8_t>(k ^ 0x5A));
      // The tables are split at 128, yet both files hold 256 entries: the half of each that does
      // not count is present and must be ignored.
      palette_[k] = k < 128 ? low_colours_[k] : high_colours_[k];
    }
    test::write_file(low_, reference::colour_table(low_colours_));
    test::write_file(high_, reference::colour_table(high_colours_));
  }

  // Returns the path to hand to the conversion. The loops below reuse one name, so each round's
  // image takes the place of the one before.
  std::string write_image(const std::string& name, const Bytes& bytes) {
    const std::string path = dir_ / name;
    test::write_file(path, bytes);
    return path;
  }

  // Converts the image and gives its output.
  Bytes convert(const std::string& image) {
    // ConvertImage is given no output path, so the result is looked for where output_path_for
    // places it.
    ConvertImage(image, low_, high_);
    return test::read_file(output_path_for(image));
  }

  // The same, the rows encoded as asked.
  Bytes convert(const std::string& image, RowEncoding encoding) {
    ConversionSettings settings;
    settings.encoding = encoding;
    // The encoding is a setting, so this goes through convert_to_bitmap, which has to be handed
    // the output path and the loaded palette.
    convert_to_bitmap(image, output_path_for(image), LoadPalette(low_, high_), settings);
    return test::read_file(output_path_for(image));
  }

  // Expects the file of a width x height picture whose pixel i, in reading
  // order, has palette colour indices[i].
  void expect_pixels(const Bytes& output, int width, int height, const Bytes& indices) {
    // There must be width x height indices, top row first; turning the rows over and padding them
    // is left to encode_bitmap.
    std::vector<reference::Colour> colours;
    for (std::uint8_t index : indices) colours.push_back(palette_[index]);
    const Bytes expected = reference::encode_bitmap(static_cast<std::uint32_t>(width),
                                                    static_cast<std::uint32_t>(height), colours);
    // The sizes must agree before std::mismatch runs, since it reads as many bytes of expected as
    // output has and would pass its end. A failure here leaves this helper but not the calling
    // test.
    ASSERT_EQ(output.size(), expected.size());
    const auto [got, wanted] = std::mismatch(output.begin(), output.end(), expected.begin());
    EXPECT_TRUE(got == output.end()) << "first difference at byte " << (got - output.begin());
  }

  // Must stay above low_ and high_: members are initialised in the order they are declared, and
  // both paths are made from this directory.
  test::ScratchDirectory dir_;
  std::string low_ = dir_ / "low.pal";
  std::string high_ = dir_ / "high.pal";
  Palette low_colours_{};
  Palette high_colours_{};
  Palette palette_{};
};

TEST_F(ConvertImageTest, HeaderIsBigEndianWidthThenHeight) {
  Bytes pixels(774, '\0');
  // i / 258 is the row number, which makes rows start on different indices: row 0 on 0, row 1 on
  // 1806 + 1, which is 15 in a byte.
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 258);
  Bytes file = image_bytes(258, 3, pixels);
  // Checks the input itself first: 258 is 0x0102, high byte first. Read the other way round, these
  // four bytes would mean 513 x 768.
  ASSERT_EQ(Bytes(file.begin(), file.begin() + 4), (Bytes{0x01, 0x02, 0x00, 0x03}));
  expect_pixels(convert(write_image("wide.raw", file)), 258, 3, pixels);
}

TEST_F(ConvertImageTest, PixelBytesIndexBothHalvesOfThePalette) {
  // The s suffix keeps the zero byte at the front; as a plain C string the pixels would end before
  // they began.
  const Bytes output = convert(write_image("square.raw", image_bytes(2, 2, "\x00\x01\x80\xFF"s)));
  // Two pixels take 6 bytes and are padded to 8, so the picture's top row starts at 54 + 8 = 62.
  ASSERT_EQ(output.size(), 54u + 2 * 8);
  // The file's first row is the picture's bottom row; pixels blue first.
  auto colour_at = [&](std::size_t offset) {
    return make_colour(output[offset + 2], output[offset + 1], output[offset]);
  };
  EXPECT_EQ(colour_at(54 + 8), low_colours_[0]);
  EXPECT_EQ(colour_at(54 + 8 + 3), low_colours_[1]);
  EXPECT_EQ(colour_at(54), high_colours_[128]);
  EXPECT_EQ(colour_at(54 + 3), high_colours_[255]);
}

TEST_F(ConvertImageTest, ShortPixelDataRepeatsTheLastIndex) {
  // Four of the six pixels are given. The top row is complete, and the bottom row has C8 and then
  // repeats it twice.
  expect_pixels(convert(write_image("short.raw", image_bytes(3, 2, "\x05\x82\x07\xC8"s))), 3, 2,
                "\x05\x82\x07\xC8\xC8\xC8"s);
}

TEST_F(ConvertImageTest, ShortPixelDataOfALargeImage) {
  // Pixel data ending anywhere across many read blocks, the rows encoded on
  // a second thread or in turn.
  const int width = 1000, height = 1100;
  Bytes all(std::size_t(width) * height, '\0');
  for (std::size_t i = 0; i < all.size(); ++i)
    all[i] = static_cast<std::uint8_t>(i % 251 + i / 4000);
  for (RowEncoding encoding : {RowEncoding::on_second_thread, RowEncoding::in_turn}) {
    // With 1000 pixels a row, 500000 and 1048000 end exactly on a row, 1048007 ends seven pixels
    // into one, and the last two are one byte short and complete.
    for (std::size_t delivered : {std::size_t{1}, std::size_t{500000}, std::size_t{1048000},
                                  std::size_t{1048007}, all.size() - 1, all.size()}) {
      SCOPED_TRACE(std::to_string(delivered) + " pixel bytes, " +
                   (encoding == RowEncoding::in_turn ? "in turn" : "on a second thread"));
      const Bytes pixels(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(delivered));
      Bytes expected = pixels;
      // back() needs at least one delivered byte, which is why the counts start at 1; an image
      // without any has its own test.
      expected.resize(all.size(), pixels.back());
      expect_pixels(convert(write_image("large.raw", image_bytes(width, height, pixels)), encoding),
                    width, height, expected);
    }
  }
}

TEST_F(ConvertImageTest, BlocksOfRowsEndingAnywhereInAPage) {
  // Each write ends on a page of the file and the rest of the block starts
  // the next: rows of a page exactly, of a page and a byte, and of the
  // widest picture (one row a block), each over more blocks than are
  // encoded ahead, on a second thread and in turn.
  struct Case {
    int width, height;
  };
  // Padded to a multiple of four, rows of 1365 pixels take 4096 bytes, of 4097 pixels 12292, of
  // 65535 pixels 196608 and of 5 pixels 16. The 54-byte header shifts them all against the file's
  // pages.
  for (const Case c : {Case{1365, 2000}, Case{4097, 600}, Case{65535, 20}, Case{5, 65535}}) {
    Bytes pixels(std::size_t(c.width) * c.height, '\0');
    for (std::size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = static_cast<std::uint8_t>(i * 13 + i / 997);
    for (RowEncoding encoding : {RowEncoding::on_second_thread, RowEncoding::in_turn}) {
      SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) +
                   (encoding == RowEncoding::in_turn ? ", in turn" : ", on a second thread"));
      expect_pixels(
          convert(write_image("blocks.raw", image_bytes(c.width, c.height, pixels)), encoding),
          c.width, c.height, pixels);
    }
  }
}

TEST_F(ConvertImageTest, NoPixelByteGivesIndexZero) {
  // There is no last index to repeat here, so the pixels fall back to palette entry 0.
  expect_pixels(convert(write_image("bare.raw", image_bytes(2, 2, {}))), 2, 2, Bytes(4, 0));
}

TEST_F(ConvertImageTest, ShortHeader) {
  // A holder starts at 0; a 2-byte read delivering 1 byte fills its first byte.
  struct Case {
    const char* name;
    Bytes file;
    int width, height;
  };
  // The missing bytes count as zero: a lone 01 is the high byte of the width, 0x0100 = 256, and in
  // 00 01 02 the 02 is the high byte of the height, 0x0200 = 512.
  const Case cases[] = {
      {"no byte", {}, 0, 0},
      {"one byte", {0x01}, 256, 0},
      {"two bytes", {0x00, 0x03}, 3, 0},
      {"three bytes", {0x00, 0x01, 0x02}, 1, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = write_image("header.raw", c.file);
    ConvertImage(image, low_, high_);
    const Bytes output = test::read_file(output_path_for(image));
    ASSERT_TRUE(test::file_exists(output_path_for(image)));
    // Without a height there is no picture, and the output is a file of no bytes at all, without
    // even a bitmap header.
    if (c.height == 0) {
      EXPECT_TRUE(output.empty());
      continue;
    }
    expect_pixels(output, c.width, c.height, Bytes(std::size_t(c.width) * c.height, 0));
  }
}

TEST_F(ConvertImageTest, ZeroWidthOrHeightEmptiesTheOutput) {
  struct Case {
    int width, height;
  };
  for (const Case& c : {Case{0, 5}, Case{7, 0}, Case{0, 0}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const std::string image =
        write_image("empty.raw", image_bytes(c.width, c.height, Bytes(40, 9)));
    // An older output is put back every round, so that an empty file afterwards shows it was cut
    // and not merely left uncreated.
    test::write_file(dir_ / "empty.bmp", Bytes(3000, '\x77'));
    ConvertImage(image, low_, high_);
    EXPECT_TRUE(test::file_exists(dir_ / "empty.bmp"));
    EXPECT_TRUE(test::read_file(dir_ / "empty.bmp").empty());
  }
}

TEST_F(ConvertImageTest, ReplacesALongerOutputAndIgnoresTrailingBytes) {
  const Bytes pixels = "\x01\x02\x03\x81\x82\x83";
  ConvertImage(write_image("exact.raw", image_bytes(3, 2, pixels)), low_, high_);
  Bytes trailing = pixels;
  trailing.append(100, '\xFF');
  test::write_file(dir_ / "long.bmp", Bytes(9000, '\x55'));
  expect_pixels(convert(write_image("long.raw", image_bytes(3, 2, trailing))), 3, 2, pixels);
  // The real bitmap is 54 + 2 * 12 = 78 bytes, so neither the 100 extra input bytes nor the tail
  // of the 9000-byte old output may show in it.
  EXPECT_EQ(test::read_file(dir_ / "long.bmp"), test::read_file(dir_ / "exact.bmp"));
}

TEST_F(ConvertImageTest, ImageNamedAsItsOutputIsLeftAlone) {
  // The output name for x.bmp is x.bmp again, so creating the output has to fail before the image
  // loses its content.
  const Bytes content = image_bytes(2, 1, {3, 4});
  const std::string image = write_image("x.bmp", content);
  EXPECT_EQ(test::failure_of([&] { ConvertImage(image, low_, high_); }),
            "EFCreateError: Cannot create file " + image);
  EXPECT_EQ(test::read_file(image), content);
}

TEST_F(ConvertImageTest, OpensLowTableThenHighTableThenImage) {
  const std::string image = write_image("pic.raw", image_bytes(1, 1, {0}));
  const std::string missing = dir_ / "missing";
  const std::string output = dir_ / "pic.bmp";
  struct Case {
    bool low, high, image;
    std::string failing;
  };
  // The error names the first missing file in the order low, high, image. The third case lacks
  // both the high table and the image, and the high table is the one reported.
  const Case cases[] = {
      {false, false, false, missing + "-low"},
      {false, true, true, missing + "-low"},
      {true, false, false, missing + "-high"},
      {true, true, false, missing + "-image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("expecting " + c.failing);
    const std::string image_path = c.image ? image : missing + "-image";
    // The output is pic.bmp or missing-image.bmp, depending on the case. Both exist beforehand, so
    // the check below shows that a failed open leaves an earlier output untouched.
    test::write_file(output, {1, 2, 3});
    test::write_file(dir_ / "missing-image.bmp", {1, 2, 3});
    EXPECT_EQ(test::failure_of([&] {
                ConvertImage(image_path, c.low ? low_ : missing + "-low",
                             c.high ? high_ : missing + "-high");
              }),
              "EFOpenError: Cannot open file " + c.failing);
    EXPECT_EQ(test::read_file(output_path_for(image_path)), (Bytes{1, 2, 3}));
  }
}

TEST_F(ConvertImageTest, EmptyPathsFailAtTheLowTable) {
  EXPECT_EQ(test::failure_of([] { ConvertImage("", "", ""); }), "EFOpenError: Cannot open file ");
}

}  // namespace
}  // namespace idx2bmp
