// End-to-end conversions: the bitmap of each image and pair of tables, the
// output beside the image by its name, FIFOs as inputs and outputs, and
// existing outputs replaced.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "support/named_cases.h"

namespace idx2bmp::e2e {
namespace {

// ---------------------------------------------------------------------------
// Successful conversions

struct PictureCase {
  std::string name;
  // The whole file, header included, so that a case can also cut the header short.
  Bytes image;
};

std::vector<PictureCase> picture_cases() {
  std::vector<PictureCase> cases;
  for (std::uint16_t width = 1; width <= 5; ++width) {  // every row padding
    // Three bytes a pixel leave 1, 2, 3, 0 and 1 bytes of padding for widths 1 to 5. Each image
    // has exactly its width x 3 pixel bytes.
    cases.push_back({"Width" + std::to_string(width),
                     reference::image_file(width, 3, index_pattern(width * 3u))});
  }
  // The length is passed because the data starts with a zero byte, at which a plain C string would
  // end.
  cases.push_back({"TwoByTwoCorners", reference::image_file(2, 2, Bytes("\x00\x01\x80\xFF", 4))});
  cases.push_back({"Odd47x33", reference::image_file(47, 33, index_pattern(47 * 33, 5))});
  // The header is spelled out by hand: 0x0102 = 258 wide and 3 high, which takes 774 pixel bytes.
  cases.push_back({"Header01020003", Bytes("\x01\x02\x00\x03", 4) + index_pattern(774, 3)});
  // Seven of twenty pixels are given, so the data ends inside the second row.
  cases.push_back({"ShortPixelData", reference::image_file(5, 4, index_pattern(7, 1))});
  cases.push_back({"OnePixelByteOnly", reference::image_file(3, 2, "\x42")});
  cases.push_back({"NoPixelBytes", reference::image_file(3, 3, "")});
  cases.push_back(
      {"TrailingData", reference::image_file(3, 2, index_pattern(6) + Bytes(100, '\x77'))});
  cases.push_back({"ThreeByteHeader", Bytes("\x00\x02\x01", 3)});  // 2 x 256, no pixels
  // Pixel bytes follow the header here, yet a side of zero leaves no picture to put them in.
  cases.push_back({"Width0", reference::image_file(0, 5, index_pattern(10))});
  cases.push_back({"Height0", reference::image_file(7, 0, index_pattern(10))});
  cases.push_back({"Both0", reference::image_file(0, 0, "")});
  cases.push_back({"EmptyImage", ""});
  cases.push_back({"OneByteHeader", "\x01"});  // 256 x 0
  cases.push_back({"TwoByteHeader", Bytes("\x00\x09", 2)});
  return cases;
}

using PictureTest = EndToEndWith<PictureCase>;

TEST_P(PictureTest, WritesTheBitmapOfTheImage) {
  const auto palette = put_tables();
  put("pic.raw", GetParam().image);
  // The directory is recorded before the run and only the bitmap is added, so a changed input or a
  // stray file fails the comparison too.
  Files expected = files();
  expected["pic.bmp"] = reference::bitmap_of(GetParam().image, palette);

  expect_silent_success(run({"pic.raw", "low.pal", "high.pal"}));
  expect_files(files(), expected);
}

// ValuesIn copies the cases, so the vector need not outlive this line.
INSTANTIATE_NAMED_CASES(Pictures, PictureTest, testing::ValuesIn(picture_cases()));

struct TableCase {
  std::string name;
  Bytes low;
  Bytes high;
};

// The cuts count 8 bytes before the first entry and 8 for each entry, with red, green and blue in
// its last six. So 1032 = 8 + 128 * 8 ends after entry 127. Entry 255 starts at 2048 and its blue
// at 2054, so 2055 bytes keep half of that blue. Likewise 10 + 8 * 60 + 1 = 491 keeps one byte of
// entry 60's red.
std::vector<TableCase> table_cases() {
  const Bytes low = reference::colour_table(reference::sample_colours(3));
  const Bytes high = reference::colour_table(reference::sample_colours(4));
  return {
      {"Full", low, high},
      {"EmptyLow", "", high},
      {"EmptyHigh", low, ""},
      {"BothEmpty", "", ""},
      {"LowEndsAfterEntry127", low.substr(0, 1032), high},
      {"HighHoldsOnlyEntries0To127", low, high.substr(0, 1032)},
      {"HighEndsOnFirstByteOfLastBlue", low, high.substr(0, 2055)},
      {"LowEndsOnFirstByteOfARed", low.substr(0, 10 + 8 * 60 + 1), high},
      {"LowEndsAfterARed", low.substr(0, 12 + 8 * 50), high},
      {"BothShort", low.substr(0, 500), high.substr(0, 1500)},
  };
}

using ColourTableTest = EndToEndWith<TableCase>;

TEST_P(ColourTableTest, PaletteFollowsTheTables) {
  put("low.pal", GetParam().low);
  put("high.pal", GetParam().high);
  // A 16 x 16 picture uses each of the 256 indices once, so a single wrong palette entry changes
  // the bitmap.
  Bytes every_index(256, '\0');
  for (int i = 0; i < 256; ++i) every_index[i] = static_cast<char>(i);
  const Bytes image = reference::image_file(16, 16, every_index);
  put("pic.raw", image);
  Files expected = files();
  expected["pic.bmp"] =
      reference::bitmap_of(image, reference::palette_of(GetParam().low, GetParam().high));

  expect_silent_success(run({"pic.raw", "low.pal", "high.pal"}));
  expect_files(files(), expected);
}

INSTANTIATE_NAMED_CASES(Tables, ColourTableTest, testing::ValuesIn(table_cases()));

// Bytes worked out by hand, not by the reference model that every other
// test here compares with: a misreading of the format that the model and
// the program shared would pass all of those.
TEST_F(EndToEnd, OnePixelFileHasTheExactBytes) {
  reference::Colours colours{};
  // Red is the lowest byte of a colour: 0x56 red, 0x34 green, 0x12 blue. In the file blue comes
  // first, hence 12 34 56 at its end.
  colours[9] = 0x00123456;
  put("low.pal", reference::colour_table(colours));
  put("high.pal", reference::colour_table(colours));
  put("pic.raw", reference::image_file(1, 1, "\x09"));

  expect_silent_success(run({"pic.raw", "low.pal", "high.pal"}));
  // The file is 54 header bytes, one 3-byte pixel and one byte of padding: 58, or 0x3A. The pixels
  // start at 0x36 = 54, and the picture takes 4 bytes. The length must be given, as the literal is
  // full of zero bytes.
  const Bytes expected(
      "BM\x3A\0\0\0\0\0\0\0\x36\0\0\0"
      "\x28\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\x18\0\0\0\0\0\x04\0\0\0"
      "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"
      "\x12\x34\x56\0",
      58);
  EXPECT_EQ(read_file(at("pic.bmp")), expected);
}

TEST_F(EndToEnd, TopRowOfTheImageIsTheLastRowOfTheFile) {
  const auto palette = put_tables();
  put("pic.raw", reference::image_file(2, 2, Bytes("\x00\x01\x80\xFF", 4)));

  expect_silent_success(run({"pic.raw", "low.pal", "high.pal"}));
  const Bytes file = read_file(at("pic.bmp"));
  ASSERT_EQ(file.size(), 54u + 2 * 8);
  auto pixel_at = [&](std::size_t offset) {
    // The bytes are plain chars, which may be signed: without the cast to uint8_t, a value such as
    // FF would spread ones over the colour's upper bits.
    return reference::Colour{static_cast<std::uint8_t>(file[offset + 2])} |
           reference::Colour{static_cast<std::uint8_t>(file[offset + 1])} << 8 |
           reference::Colour{static_cast<std::uint8_t>(file[offset])} << 16;
  };
  // The picture's bottom row, 80 FF, comes first at 54; the top row, 00 01, follows 8 bytes later
  // at 62.
  EXPECT_EQ(pixel_at(54), palette[0x80]);
  EXPECT_EQ(pixel_at(57), palette[0xFF]);
  EXPECT_EQ(pixel_at(62), palette[0x00]);
  EXPECT_EQ(pixel_at(65), palette[0x01]);
  // Each row has 6 bytes of pixels, so bytes 60 and 61 and bytes 68 and 69 are padding, which must
  // be zero.
  EXPECT_EQ(file.substr(60, 2), Bytes(2, '\0'));
  EXPECT_EQ(file.substr(68, 2), Bytes(2, '\0'));
}

TEST_F(EndToEnd, ReplacesALongerExistingOutput) {
  const Bytes bitmap = put_inputs();
  // Far longer than the new bitmap, so an output written over but not cut to length would keep a
  // tail of these bytes.
  put("pic.bmp", Bytes(10000, '\x5A'));
  Files expected = files();
  expected["pic.bmp"] = bitmap;

  expect_silent_success(run({"pic.raw", "low.pal", "high.pal"}));
  expect_files(files(), expected);
}

TEST_F(EndToEnd, EmptiesAnExistingOutputForAnEmptyPicture) {
  put_tables();
  // Three pixel bytes follow a width of zero; they must not turn into any output.
  put("pic.raw", reference::image_file(0, 3, "abc"));
  put("pic.bmp", Bytes(500, '\x5A'));
  Files expected = files();
  expected["pic.bmp"] = "";

  expect_silent_success(run({"pic.raw", "low.pal", "high.pal"}));
  expect_files(files(), expected);
}

// Each file is closed before the next is opened, or the second open of the
// same file would find it held.
TEST_F(EndToEnd, OneFileCanServeAsBothTablesAndTheImage) {
  // Its first four bytes, read as the image's header, make it 8 x 6.
  const Bytes shared = Bytes("\x00\x08\x00\x06", 4) +
                       reference::colour_table(reference::sample_colours(5)).substr(4);
  // The header takes the place of the table's first four bytes, so the entries stay where they
  // were and the file is still a full table.
  put("all.pal", shared);
  put("low.pal", reference::colour_table(reference::sample_colours(6)));
  Files expected = files();
  const Bytes both_tables = reference::bitmap_of(shared, reference::palette_of(shared, shared));
  // Matches the second run, where all.pal is both image and low table and low.pal serves as the
  // high table.
  const Bytes low_and_image =
      reference::bitmap_of(shared, reference::palette_of(shared, read_file(at("low.pal"))));
  expected["all.bmp"] = both_tables;

  expect_silent_success(run({"all.pal", "all.pal", "all.pal"}));
  expect_files(files(), expected);

  // The second run writes to the same all.bmp, so this also checks that the first result is
  // replaced.
  expected["all.bmp"] = low_and_image;
  expect_silent_success(run({"all.pal", "all.pal", "low.pal"}));
  expect_files(files(), expected);
}

// An output path that is a FIFO hands the whole file to its reader, however
// much more than the FIFO holds at once; without a reader there is nowhere
// to write it.
TEST_F(EndToEnd, OutputThatIsAFifoGoesWhollyToItsReader) {
  SKIP_UNDER_LAUNCHER("FIFOs of the POSIX build");
  const Bytes image = reference::image_file(200, 150, index_pattern(30000));  // a 90 KB bitmap
  const Bytes bitmap = reference::bitmap_of(image, put_tables());
  put("pic.raw", image);
  ASSERT_EQ(::mkfifo(at("pic.bmp").c_str(), 0644), 0);

  // Opening without blocking returns although no writer exists yet, and it gives the FIFO a reader
  // before the program starts. A blocking open would wait here for a writer that is started
  // further down.
  const int reader = ::open(at("pic.bmp").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  Bytes received;
  // The FIFO has to be emptied while run() waits for the program, which could otherwise block on a
  // full FIFO. The deadline keeps a program that never writes from hanging the test.
  std::thread drain([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      const ssize_t got = ::read(reader, buffer, sizeof buffer);
      if (got > 0) {
        received.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      // A read of 0 bytes before any data means that the writer has not opened the FIFO yet, so it
      // counts as the end only once something has arrived. An error, such as no data being ready,
      // is retried after the pause.
      if (got == 0 && !received.empty()) return;  // the writer has closed
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const ChildRun result = run({"pic.raw", "low.pal", "high.pal"});
  // The thread uses both received and reader, so it must have ended before either is compared or
  // closed.
  drain.join();
  ::close(reader);
  expect_silent_success(result);
  // Compared inside EXPECT_TRUE so that a failure prints two sizes and not 90 KB of bytes.
  EXPECT_TRUE(received == bitmap) << received.size() << " bytes received of " << bitmap.size();
}

TEST_F(EndToEnd, OutputThatIsAFifoWithoutReaderCannotBeCreated) {
  SKIP_UNDER_LAUNCHER("FIFOs of the POSIX build");
  put_inputs();
  ASSERT_EQ(::mkfifo(at("pic.bmp").c_str(), 0644), 0);
  // Nothing has the FIFO open for reading, and the program must report that and end, not wait for
  // a reader.
  expect_failure_report(run({"pic.raw", "low.pal", "high.pal"}), "EFCreateError",
                        "Cannot create file pic.bmp");
}

// A FIFO that no one writes to reads as an empty file; it must not stop the run.
TEST_F(EndToEnd, InputThatIsAFifoWithoutWriterReadsAsEmpty) {
  SKIP_UNDER_LAUNCHER("FIFOs of the POSIX build");
  const Bytes low = reference::colour_table(reference::sample_colours(1));
  put("low.pal", low);
  ASSERT_EQ(::mkfifo(at("high.fifo").c_str(), 0644), 0);
  const Bytes image = reference::image_file(3, 2, index_pattern(6));
  put("pic.raw", image);
  Files expected = files();
  // A high table that reads as empty is modelled as one without bytes; the low table still
  // supplies its half.
  expected["pic.bmp"] = reference::bitmap_of(image, reference::palette_of(low, ""));

  expect_silent_success(run({"pic.raw", "low.pal", "high.fifo"}));
  expect_files(files(), expected);

  ASSERT_EQ(::mkfifo(at("pic.fifo").c_str(), 0644), 0);
  // Taken again because the first run left a bitmap in pic.bmp. The image FIFO maps to that same
  // name, so the old bitmap has to be emptied.
  expected = files();
  expected["pic.bmp"] = "";
  expect_silent_success(run({"pic.fifo", "low.pal", "low.pal"}));
  expect_files(files(), expected);
}

struct OutputNameCase {
  std::string name;
  std::string image;
  std::string output;
  bool posix_names_only;  // a name Windows would read differently
};

// A backslash or colon ends the search for the extension on POSIX as well: v1.2\pic keeps its dot
// and gains .bmp. On Windows, pic.BMP and pic.bmp would be one file, a trailing dot is dropped,
// and C: names a drive.
const OutputNameCase kOutputNameCases[] = {
    {"NoExtension", "pic", "pic.bmp", false},
    {"Extension", "pic.raw", "pic.bmp", false},
    {"TwoDots", "a.b.c", "a.b.bmp", false},
    {"OnlyAnExtension", ".raw", ".bmp", false},
    {"BlankInName", "my pic.raw", "my pic.bmp", false},
    {"InSubdirectory", "sub/pic.raw", "sub/pic.bmp", false},
    {"DotInDirectoryOnly", "old.dir/pic", "old.dir/pic.bmp", false},
    {"TrailingDot", "pic.", "pic.bmp", true},
    {"UpperCaseBmp", "pic.BMP", "pic.bmp", true},
    {"DotBeforeBackslash", "v1.2\\pic", "v1.2\\pic.bmp", true},
    {"DriveColon", "C:pic", "C:pic.bmp", true},
};

using OutputNameTest = EndToEndWith<OutputNameCase>;

TEST_P(OutputNameTest, WritesBesideTheImage) {
  if (GetParam().posix_names_only) SKIP_UNDER_LAUNCHER("the name means something else on Windows");
  const auto palette = put_tables();
  // Needed for sub/ and old.dir/; for a plain name the parent is there already, and
  // create_directories accepts that.
  fs::create_directories(fs::path(at(GetParam().image)).parent_path());
  const Bytes image = reference::image_file(3, 2, index_pattern(6));
  put(GetParam().image, image);
  Files expected = files();
  expected[GetParam().output] = reference::bitmap_of(image, palette);

  expect_silent_success(run({GetParam().image, "low.pal", "high.pal"}));
  expect_files(files(), expected);
}

INSTANTIATE_NAMED_CASES(Names, OutputNameTest, testing::ValuesIn(kOutputNameCases));

}  // namespace
}  // namespace idx2bmp::e2e
