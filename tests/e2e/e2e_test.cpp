// End-to-end tests: the built program run on generated files in a scratch
// directory, checking its exit, both output streams and every file after.
//
// The program comes from IDX2BMP_TEST_PROGRAM, optionally prefixed by
// IDX2BMP_TEST_LAUNCHER (an emulator), and names itself IDX2BMP_TEST_MODULE
// in its reports. Cases that rely on POSIX behaviour of the program's own
// system (advisory locks, file modes, file names Windows would rewrite) are
// skipped when a launcher is set.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "run_program.h"

namespace idx2bmp::e2e {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// The program under test

struct ProgramUnderTest {
  // Empty when the program is run directly; under_launcher() relies on that.
  std::string launcher;
  std::string path;
  // The name expected in the head of each failure report. It is taken from the program's file name
  // when the environment does not set it.
  std::string module;
};

// An unset variable and an empty one give the same result, so callers need to test only for an
// empty string.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// An absolute path for a program named relative to the start directory or,
// without a slash, found on PATH.
std::string locate(const std::string& name) {
  // An empty name stays empty, so that a missing setting can still be recognised. Other paths are
  // made absolute because run() starts the program in the scratch directory, where a relative path
  // would lead somewhere else.
  if (name.empty() || name.find('/') != std::string::npos) {
    return name.empty() ? name : fs::absolute(name).string();
  }
  std::stringstream directories(environment("PATH"));
  for (std::string directory; std::getline(directories, directory, ':');) {
    const std::string candidate = directory + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  // A name not found on PATH is handed back unchanged.
  return name;
}

// The environment is read once, on the first call, and the result is kept for the life of the
// process. Changing the variables later has no effect.
const ProgramUnderTest& program_under_test() {
  static const ProgramUnderTest program = [] {
    ProgramUnderTest p;
    p.launcher = locate(environment("IDX2BMP_TEST_LAUNCHER"));
    p.path = locate(environment("IDX2BMP_TEST_PROGRAM"));
    p.module = environment("IDX2BMP_TEST_MODULE");
    if (p.module.empty()) p.module = fs::path(p.path).filename().string();
    return p;
  }();
  return program;
}

bool under_launcher() { return !program_under_test().launcher.empty(); }

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body,
// before anything is set up. The do-while makes it one statement, which lets it follow an if
// without braces.
#define SKIP_UNDER_LAUNCHER(why)                                           \
  do {                                                                     \
    if (under_launcher()) GTEST_SKIP() << "POSIX behaviour only: " << why; \
  } while (0)

// ---------------------------------------------------------------------------
// Expectations

constexpr std::size_t kLongestReport = 1023;
// As wide as a real address. Replacing one by the other leaves the length alone, and a report that
// is cut is still cut at the same character.
const std::string kAddressMask = "XXXXXXXX";

// Shared by the expected text and by the search for the address, which starts right after this
// head. Both would go wrong together if the head did not match the program's own.
std::string report_head(const std::string& class_name) {
  return "Exception " + class_name + " in module " + program_under_test().module + " at ";
}

// The report with the address masked: head, address, ".", LF, message, the
// dot unless the message is empty or ends in one, cut to 1023, CR LF.
std::string expected_report(const std::string& class_name, const std::string& message) {
  // For the class EFOpenError and the message "Cannot open file x" this gives "Exception
  // EFOpenError in module M at XXXXXXXX.", a line feed, then "Cannot open file x." and CR LF,
  // where M is the module name.
  std::string text = report_head(class_name) + kAddressMask + ".\n" + message;
  if (!message.empty() && message.back() != '.') text += '.';
  // The cut comes after the dot is added and before CR LF. A report of 1024 characters therefore
  // loses just its dot, and even a cut report ends in CR LF.
  if (text.size() > kLongestReport) text.resize(kLongestReport);
  return text + "\r\n";
}

// Success means exit status 0 with nothing on either stream; the bitmap itself is checked
// separately with expect_files().
void expect_silent_success(const RunResult& result) {
  EXPECT_TRUE(result.exited && result.exit_code == 0) << describe(result);
  EXPECT_EQ(result.standard_output, "");
  EXPECT_EQ(result.standard_error, "");
}

// Checks that the run failed with exit status 1 and exactly the report for
// the class and message on standard output, nothing on standard error.
// Returns the report's address (empty when it had none).
std::string expect_failure_report(const RunResult& result, const std::string& class_name,
                                  const std::string& message) {
  EXPECT_TRUE(result.exited && result.exit_code == 1) << describe(result);
  EXPECT_EQ(result.standard_error, "");
  const std::string head = report_head(class_name);
  std::string actual = result.standard_output;
  std::string address;
  // Output too short to hold an address is left as it is; the comparison below then fails and
  // prints it whole.
  if (actual.size() >= head.size() + kAddressMask.size()) {
    address = actual.substr(head.size(), kAddressMask.size());
    const bool upper_hex = std::all_of(address.begin(), address.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    });
    EXPECT_TRUE(upper_hex) << "address \"" << address << "\" is not 8 upper-case hex digits";
    // The address differs from build to build, so it is masked before the comparison. Its form has
    // been checked just above, and the caller gets the real digits back.
    actual.replace(head.size(), kAddressMask.size(), kAddressMask);
  }
  EXPECT_EQ(actual, expected_report(class_name, message));
  return address;
}

using Files = std::map<std::string, Bytes>;

// Compares two directory snapshots, naming each file that is missing, extra
// or different, without printing whole binary contents.
void expect_files(const Files& actual, const Files& expected) {
  // The first pass finds files that are missing or different, the second finds those that nobody
  // expected. Both are needed, since neither direction alone shows that the two sets of names are
  // equal.
  for (const auto& [name, content] : expected) {
    auto found = actual.find(name);
    if (found == actual.end()) {
      ADD_FAILURE() << "missing: " << name;
      continue;
    }
    const Bytes& got = found->second;
    if (got == content) continue;
    // This form of mismatch stops at the end of the shorter content. If 100 correct bytes of 174
    // were written, the offset reported is 100, the length of the common part.
    auto [diff, unused] = std::mismatch(got.begin(), got.end(), content.begin(), content.end());
    ADD_FAILURE() << "different: " << name << ": " << got.size() << " bytes, expected "
                  << content.size() << "; first difference at offset " << (diff - got.begin());
  }
  for (const auto& [name, content] : actual) {
    if (!expected.count(name))
      ADD_FAILURE() << "unexpected: " << name << " (" << content.size() << " bytes)";
  }
}

// ---------------------------------------------------------------------------
// Fixtures

// Palette indices that vary irregularly and reach every value.
Bytes index_pattern(std::size_t count, unsigned seed = 0) {
  Bytes pixels(count, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    // With seed 0 the values start 0, 97, 194, 35. The factor 97 is odd, so it steps through the
    // values modulo 256 without a short cycle, and i / 7 shifts the sequence a little further
    // every seven pixels. Another seed moves the start by 31.
    pixels[i] = static_cast<char>((i * 97 + seed * 31 + i / 7) & 0xFF);
  }
  return pixels;
}

// GoogleTest builds a new fixture object for each test, so each has a scratch directory of its
// own. A test puts its inputs there, takes a snapshot with files(), calls run() and compares a
// second snapshot with the first plus the expected output.
class EndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test tries to start a
    // program with an empty path.
    ASSERT_FALSE(program_under_test().path.empty()) << "IDX2BMP_TEST_PROGRAM is not set";
  }

  // Runs the program in the scratch directory, whatever working directory the options name, so
  // tests can use short relative paths. A timeout or an end by a signal is recorded as a failure
  // here, but the result is still returned for the caller's own checks.
  RunResult run(const std::vector<std::string>& arguments, RunOptions options = {}) {
    options.working_directory = dir_.path();
    if (under_launcher()) options.timeout *= 3;  // an emulator starts slowly
    const auto& program = program_under_test();
    RunResult result = run_program(program.launcher, program.path, arguments, options);
    EXPECT_FALSE(result.timed_out) << describe(result);
    EXPECT_TRUE(result.exited) << describe(result);
    return result;
  }

  std::string at(const std::string& relative) const { return dir_ / relative; }
  void put(const std::string& relative, const Bytes& content) { write_file(at(relative), content); }
  // Names are relative to the scratch directory, with slashes for subdirectories, such as
  // "sub/pic.bmp". These are the keys that tests add to their expected sets.
  Files files() const { return snapshot(dir_.path()); }

  // Writes low.pal and high.pal, two full tables of different colours, and
  // returns the palette they give.
  std::array<Colour, 256> put_tables() {
    // Two different seeds, so that a program that swapped the tables or read one of them twice
    // would produce wrong colours.
    const Bytes low = colour_table(sample_colours(1));
    const Bytes high = colour_table(sample_colours(2));
    put("low.pal", low);
    put("high.pal", high);
    return reference_palette(low, high);
  }

  // The standard inputs: both tables and a 7 x 5 picture as pic.raw.
  Bytes put_inputs() {
    // Seven pixels take 21 bytes and 3 of padding, so the bitmap has 54 + 5 * 24 = 174 bytes.
    // Tests that limit the file size to 100 depend on it being longer than that.
    const Bytes image = image_file(7, 5, index_pattern(35));
    put("pic.raw", image);
    return reference_bitmap(image, put_tables());
  }

  ScratchDirectory dir_;
};

// Gives parameterised tests the same helpers as the plain ones. Each suite names it through its
// own alias, since GoogleTest identifies a suite by the name used in TEST_P.
template <class Case>
class EndToEndWith : public EndToEnd, public testing::WithParamInterface<Case> {};

// Used as the name generator of the suites. GoogleTest accepts only letters, digits and
// underscores in these names and wants them unique within a suite, so a new case must keep to
// that.
template <class Case>
std::string case_name(const testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// ---------------------------------------------------------------------------
// Successful conversions

struct PictureCase {
  std::string name;
  Bytes image;
};
// GoogleTest uses this to print the parameter of a failed case. Showing the name keeps whole
// binary images out of the log.
void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

std::vector<PictureCase> picture_cases() {
  std::vector<PictureCase> cases;
  // Rows of 3, 6, 9, 12 and 15 bytes need 1, 2, 3, 0 and 1 bytes of padding to reach a multiple of
  // four.
  for (std::uint16_t width = 1; width <= 5; ++width) {  // every row padding
    cases.push_back(
        {"Width" + std::to_string(width), image_file(width, 3, index_pattern(width * 3u))});
  }
  cases.push_back({"TwoByTwoCorners", image_file(2, 2, Bytes("\x00\x01\x80\xFF", 4))});
  cases.push_back({"Odd47x33", image_file(47, 33, index_pattern(47 * 33, 5))});
  // Both header numbers are big-endian: 0x0102 is 258 and 0x0003 is 3, and 258 * 3 gives the 774
  // pixels that follow.
  cases.push_back({"Header01020003", Bytes("\x01\x02\x00\x03", 4) + index_pattern(774, 3)});
  // Seven index bytes for twenty pixels. The program has to fill the rest itself instead of
  // failing, in the way the reference bitmap does.
  cases.push_back({"ShortPixelData", image_file(5, 4, index_pattern(7, 1))});
  cases.push_back({"OnePixelByteOnly", image_file(3, 2, "\x42")});
  cases.push_back({"NoPixelBytes", image_file(3, 3, "")});
  cases.push_back({"TrailingData", image_file(3, 2, index_pattern(6) + Bytes(100, '\x77'))});
  // The length is passed because the literal begins with a zero byte, which would otherwise end it
  // at once. Header bytes that are absent count as zero, here the low byte of the height.
  cases.push_back({"ThreeByteHeader", Bytes("\x00\x02\x01", 3)});  // 2 x 256, no pixels
  cases.push_back({"Width0", image_file(0, 5, index_pattern(10))});
  cases.push_back({"Height0", image_file(7, 0, index_pattern(10))});
  cases.push_back({"Both0", image_file(0, 0, "")});
  cases.push_back({"EmptyImage", ""});
  cases.push_back({"OneByteHeader", "\x01"});  // 256 x 0
  cases.push_back({"TwoByteHeader", Bytes("\x00\x09", 2)});
  return cases;
}

using PictureTest = EndToEndWith<PictureCase>;

TEST_P(PictureTest, WritesTheBitmapOfTheImage) {
  const auto palette = put_tables();
  put("pic.raw", GetParam().image);
  // Inputs are part of the expected set too, so a run that altered or removed one of them would
  // fail.
  Files expected = files();
  expected["pic.bmp"] = reference_bitmap(GetParam().image, palette);

  expect_silent_success(run({"pic.raw", "low.pal", "high.pal"}));
  expect_files(files(), expected);
}

INSTANTIATE_TEST_SUITE_P(Pictures, PictureTest, testing::ValuesIn(picture_cases()),
                         case_name<PictureCase>);

struct TableCase {
  std::string name;
  Bytes low;
  Bytes high;
};
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

// The lengths follow from 8 header bytes and 8 bytes per entry. 1032 is 8 + 128 * 8, the end of
// entry 127; 2055 is one byte short of a full table; 491 splits the two-byte red of entry 60, and
// 412 ends right after the red of entry 50. The cuts check what becomes of a colour of which only
// a part was read.
std::vector<TableCase> table_cases() {
  const Bytes low = colour_table(sample_colours(3));
  const Bytes high = colour_table(sample_colours(4));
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
  // A 16 x 16 picture that uses each index once makes the bitmap a complete copy of the palette.
  Bytes every_index(256, '\0');
  for (int i = 0; i < 256; ++i) every_index[i] = static_cast<char>(i);
  const Bytes image = image_file(16, 16, every_index);
  put("pic.raw", image);
  Files expected = files();
  expected["pic.bmp"] = reference_bitmap(image, reference_palette(GetParam().low, GetParam().high));

  expect_silent_success(run({"pic.raw", "low.pal", "high.pal"}));
  expect_files(files(), expected);
}

INSTANTIATE_TEST_SUITE_P(Tables, ColourTableTest, testing::ValuesIn(table_cases()),
                         case_name<TableCase>);

// Bytes worked out by hand, not by the reference model that every other
// test here compares with: a misreading of the format that the model and
// the program shared would pass all of those.
TEST_F(EndToEnd, OnePixelFileHasTheExactBytes) {
  std::array<Colour, 256> colours{};
  // The colour value holds blue, green and red from high to low, so it appears in the file as 12
  // 34 56. Both tables get the same colours, so this test does not depend on which one index 9 is
  // looked up in.
  colours[9] = 0x00123456;
  put("low.pal", colour_table(colours));
  put("high.pal", colour_table(colours));
  put("pic.raw", image_file(1, 1, "\x09"));

  expect_silent_success(run({"pic.raw", "low.pal", "high.pal"}));
  // The size field 0x3A is 58: 14 bytes of file header, 40 of info header and a 3-byte row padded
  // to 4. The pixel offset 0x36 is 54, and the length is explicit because the literal is full of
  // zero bytes.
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
  put("pic.raw", image_file(2, 2, Bytes("\x00\x01\x80\xFF", 4)));

  expect_silent_success(run({"pic.raw", "low.pal", "high.pal"}));
  const Bytes file = read_file(at("pic.bmp"));
  ASSERT_EQ(file.size(), 54u + 2 * 8);
  // Bytes in the file run blue, green, red. The casts to uint8_t come first, as a negative char
  // would set bits outside its own colour.
  auto pixel_at = [&](std::size_t offset) {
    return Colour{static_cast<std::uint8_t>(file[offset + 2])} |
           Colour{static_cast<std::uint8_t>(file[offset + 1])} << 8 |
           Colour{static_cast<std::uint8_t>(file[offset])} << 16;
  };
  // Each row takes 6 bytes and 2 of padding. The image's lower row, 80 FF, fills 54 to 61 and its
  // upper row, 00 01, fills 62 to 69.
  EXPECT_EQ(pixel_at(54), palette[0x80]);
  EXPECT_EQ(pixel_at(57), palette[0xFF]);
  EXPECT_EQ(pixel_at(62), palette[0x00]);
  EXPECT_EQ(pixel_at(65), palette[0x01]);
  EXPECT_EQ(file.substr(60, 2), Bytes(2, '\0'));
  EXPECT_EQ(file.substr(68, 2), Bytes(2, '\0'));
}

TEST_F(EndToEnd, ReplacesALongerExistingOutput) {
  const Bytes bitmap = put_inputs();
  // Much longer than the 174 bytes of the new bitmap, so any old bytes left behind the new ones
  // would be noticed.
  put("pic.bmp", Bytes(10000, '\x5A'));
  Files expected = files();
  expected["pic.bmp"] = bitmap;

  expect_silent_success(run({"pic.raw", "low.pal", "high.pal"}));
  expect_files(files(), expected);
}

TEST_F(EndToEnd, EmptiesAnExistingOutputForAnEmptyPicture) {
  put_tables();
  put("pic.raw", image_file(0, 3, "abc"));
  put("pic.bmp", Bytes(500, '\x5A'));
  Files expected = files();
  // The output must exist with no bytes in it. The three pixel bytes of the input belong to no
  // row, because the width is 0.
  expected["pic.bmp"] = "";

  expect_silent_success(run({"pic.raw", "low.pal", "high.pal"}));
  expect_files(files(), expected);
}

// Each file is closed before the next is opened, or the second open of the
// same file would find it held.
TEST_F(EndToEnd, OneFileCanServeAsBothTablesAndTheImage) {
  // Its first four bytes, read as the image's header, make it 8 x 6.
  const Bytes shared = Bytes("\x00\x08\x00\x06", 4) + colour_table(sample_colours(5)).substr(4);
  put("all.pal", shared);
  put("low.pal", colour_table(sample_colours(6)));
  Files expected = files();
  const Bytes both_tables = reference_bitmap(shared, reference_palette(shared, shared));
  const Bytes low_and_image =
      reference_bitmap(shared, reference_palette(shared, read_file(at("low.pal"))));
  expected["all.bmp"] = both_tables;

  expect_silent_success(run({"all.pal", "all.pal", "all.pal"}));
  expect_files(files(), expected);

  // Here low.pal serves as the high table. The expected bitmap differs from that of the first run,
  // so a run that left the earlier output in place would fail.
  expected["all.bmp"] = low_and_image;
  expect_silent_success(run({"all.pal", "all.pal", "low.pal"}));
  expect_files(files(), expected);
}

// An output path that is a FIFO hands the whole file to its reader, however
// much more than the FIFO holds at once; without a reader there is nowhere
// to write it.
TEST_F(EndToEnd, OutputThatIsAFifoGoesWhollyToItsReader) {
  SKIP_UNDER_LAUNCHER("FIFOs of the POSIX build");
  const Bytes image = image_file(200, 150, index_pattern(30000));  // a 90 KB bitmap
  const Bytes bitmap = reference_bitmap(image, put_tables());
  put("pic.raw", image);
  ASSERT_EQ(::mkfifo(at("pic.bmp").c_str(), 0644), 0);

  // Opened before the program starts, since the program needs a reader on the FIFO to create its
  // output. O_NONBLOCK lets this open succeed although nobody writes yet.
  const int reader = ::open(at("pic.bmp").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  Bytes received;
  // run() returns only when the program has ended, while the program may be waiting for space in
  // the FIFO; a second thread has to empty it meanwhile. Only that thread touches the received
  // bytes until join().
  std::thread drain([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      const ssize_t got = ::read(reader, buffer, sizeof buffer);
      if (got > 0) {
        received.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      // Zero bytes mean that no writer has the FIFO open. That is also the state before the
      // program opens it, so an empty result keeps on waiting until the deadline.
      if (got == 0 && !received.empty()) return;  // the writer has closed
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const RunResult result = run({"pic.raw", "low.pal", "high.pal"});
  drain.join();
  ::close(reader);
  expect_silent_success(result);
  EXPECT_TRUE(received == bitmap) << received.size() << " bytes received of " << bitmap.size();
}

TEST_F(EndToEnd, OutputThatIsAFifoWithoutReaderCannotBeCreated) {
  SKIP_UNDER_LAUNCHER("FIFOs of the POSIX build");
  put_inputs();
  ASSERT_EQ(::mkfifo(at("pic.bmp").c_str(), 0644), 0);
  expect_failure_report(run({"pic.raw", "low.pal", "high.pal"}), "EFCreateError",
                        "Cannot create file pic.bmp");
}

// A FIFO that no one writes to reads as an empty file; it must not stop the run.
TEST_F(EndToEnd, InputThatIsAFifoWithoutWriterReadsAsEmpty) {
  SKIP_UNDER_LAUNCHER("FIFOs of the POSIX build");
  const Bytes low = colour_table(sample_colours(1));
  put("low.pal", low);
  ASSERT_EQ(::mkfifo(at("high.fifo").c_str(), 0644), 0);
  const Bytes image = image_file(3, 2, index_pattern(6));
  put("pic.raw", image);
  Files expected = files();
  expected["pic.bmp"] = reference_bitmap(image, reference_palette(low, ""));

  expect_silent_success(run({"pic.raw", "low.pal", "high.fifo"}));
  expect_files(files(), expected);

  // The extension is replaced as for any other image, so this run writes to the pic.bmp of the
  // first one and must leave it empty.
  ASSERT_EQ(::mkfifo(at("pic.fifo").c_str(), 0644), 0);
  expected = files();
  expected["pic.bmp"] = "";
  expect_silent_success(run({"pic.fifo", "low.pal", "low.pal"}));
  expect_files(files(), expected);
}

TEST_F(EndToEnd, IgnoresFurtherArguments) {
  const Bytes bitmap = put_inputs();
  Files expected = files();
  expected["pic.bmp"] = bitmap;

  // The fourth argument names a file that does not exist and the fifth is empty; opening either
  // would make the run fail.
  expect_silent_success(run({"pic.raw", "low.pal", "high.pal", "missing", ""}));
  expect_files(files(), expected);
}

struct OutputNameCase {
  std::string name;
  std::string image;
  std::string output;
  bool posix_names_only;  // a name Windows would read differently
};
void PrintTo(const OutputNameCase& c, std::ostream* os) { *os << c.name; }

// The last dot of the file name starts the extension that is replaced: "a.b.c" gives "a.b.bmp" and
// ".raw" gives ".bmp". A dot before the last slash, backslash or colon does not count, and a name
// without an extension gets ".bmp" appended.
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
  // Makes "sub" or "old.dir" where the case needs one. For a plain name the parent is the scratch
  // directory, and an existing directory is not an error.
  fs::create_directories(fs::path(at(GetParam().image)).parent_path());
  const Bytes image = image_file(3, 2, index_pattern(6));
  put(GetParam().image, image);
  Files expected = files();
  expected[GetParam().output] = reference_bitmap(image, palette);

  expect_silent_success(run({GetParam().image, "low.pal", "high.pal"}));
  expect_files(files(), expected);
}

INSTANTIATE_TEST_SUITE_P(Names, OutputNameTest, testing::ValuesIn(kOutputNameCases),
                         case_name<OutputNameCase>);

// ---------------------------------------------------------------------------
// Inputs that cannot be opened

struct OpenFailureCase {
  std::string name;
  std::vector<std::string> present;  // made as files; names ending in "/" as directories
  std::vector<std::string> arguments;
  std::string message;
  bool posix_names_only;
};
void PrintTo(const OpenFailureCase& c, std::ostream* os) { *os << c.name; }

const std::vector<std::string> kAllInputs = {"pic.raw", "low.pal", "high.pal"};

// The program opens the low table, then the high table, then the image, and reports the first that
// fails. An argument that was not given acts as an empty name: with "pic.raw" alone the low table
// has no name, so the message ends after the blank.
std::vector<OpenFailureCase> open_failure_cases() {
  const std::vector<std::string> args = {"pic.raw", "low.pal", "high.pal"};
  return {
      {"NoArguments", kAllInputs, {}, "Cannot open file ", false},
      {"OneArgument", kAllInputs, {"pic.raw"}, "Cannot open file ", false},
      {"TwoArguments", kAllInputs, {"pic.raw", "low.pal"}, "Cannot open file ", false},
      {"TwoArgumentsLowMissing",
       {"pic.raw"},
       {"pic.raw", "low.pal"},
       "Cannot open file low.pal",
       false},
      {"EmptyArguments", kAllInputs, {"", "", ""}, "Cannot open file ", false},
      {"AllMissing", {}, args, "Cannot open file low.pal", false},
      {"HighAndImageMissing", {"low.pal"}, args, "Cannot open file high.pal", false},
      {"ImageMissing", {"low.pal", "high.pal"}, args, "Cannot open file pic.raw", false},
      {"LowIsDirectory",
       {"low.pal/", "high.pal", "pic.raw"},
       args,
       "Cannot open file low.pal",
       false},
      {"HighIsDirectory",
       {"low.pal", "high.pal/", "pic.raw"},
       args,
       "Cannot open file high.pal",
       false},
      {"ImageIsDirectory",
       {"low.pal", "high.pal", "pic.raw/"},
       args,
       "Cannot open file pic.raw",
       false},
      {"InMissingDirectory",
       kAllInputs,
       {"pic.raw", "no/low.pal", "high.pal"},
       "Cannot open file no/low.pal",
       false},
      // A message already ending in a dot gets no second one.
      {"PathEndsInDot",
       kAllInputs,
       {"pic.raw", "missing.", "high.pal"},
       "Cannot open file missing.",
       false},
      // Any other last character, a blank or a line break, gets the dot.
      {"PathEndsInBlank",
       kAllInputs,
       {"pic.raw", "missing ", "high.pal"},
       "Cannot open file missing ",
       false},
      {"PathEndsInLineBreak",
       kAllInputs,
       {"pic.raw", "missing\n", "high.pal"},
       "Cannot open file missing\n",
       true},
  };
}

using OpenFailureTest = EndToEndWith<OpenFailureCase>;

TEST_P(OpenFailureTest, ReportsTheFirstInputThatCannotBeOpened) {
  if (GetParam().posix_names_only) SKIP_UNDER_LAUNCHER("the name means something else on Windows");
  // A name with a slash at its end becomes a directory, to check that a directory in the place of
  // an input is reported like a missing file.
  for (const std::string& name : GetParam().present) {
    if (name.back() == '/') {
      fs::create_directory(at(name));
    } else if (name == "pic.raw") {
      put(name, image_file(4, 4, index_pattern(16)));
    } else {
      put(name, colour_table(sample_colours(7)));
    }
  }
  // The same set is expected afterwards, so a failure to open an input must not leave an output
  // file behind.
  const Files before = files();

  expect_failure_report(run(GetParam().arguments), "EFOpenError", GetParam().message);
  expect_files(files(), before);
}

INSTANTIATE_TEST_SUITE_P(Inputs, OpenFailureTest, testing::ValuesIn(open_failure_cases()),
                         case_name<OpenFailureCase>);

// Spells the text out after the address instead of building it with expected_report(), so a
// mistake in that helper cannot hide here. The message ends in a blank, so it gets a dot of its
// own.
TEST_F(EndToEnd, NoArgumentsGiveTheExactReport) {
  const std::string head = report_head("EFOpenError");
  const RunResult result = run({});
  expect_failure_report(result, "EFOpenError", "Cannot open file ");
  // substr() throws when its start lies beyond the end of the string, so the length is checked
  // first, fatally.
  ASSERT_GE(result.standard_output.size(), head.size() + 8);
  EXPECT_EQ(result.standard_output.substr(head.size() + 8), ".\nCannot open file .\r\n");
}

// ---------------------------------------------------------------------------
// --help and --version

TEST_F(EndToEnd, HelpAloneGivesTheUsage) {
  const RunResult result = run({"--help"});
  EXPECT_TRUE(result.exited && result.exit_code == 0) << describe(result);
  EXPECT_EQ(result.standard_error, "");
  const std::string& usage = result.standard_output;
  // Searching backwards from position 0 can match only at the start of the text, so this asks
  // whether the usage begins with that line.
  EXPECT_EQ(usage.rfind("Usage: idx2bmp IMAGE LOW_TABLE HIGH_TABLE\n", 0), 0u) << usage;
  for (const char* part : {"LOW_TABLE ", "HIGH_TABLE ", ".bmp", "Exit status: 0", "idx2bmp(1)",
                           "Many images: idx2bmp-batch;"}) {
    EXPECT_NE(usage.find(part), std::string::npos) << "the usage lacks " << part;
  }
  // back() is undefined on an empty string, so the test must stop here if nothing was printed.
  ASSERT_FALSE(usage.empty());
  EXPECT_EQ(usage.back(), '\n');
  EXPECT_TRUE(files().empty());
}

TEST_F(EndToEnd, VersionAloneGivesTheVersion) {
  const RunResult result = run({"--version"});
  EXPECT_TRUE(result.exited && result.exit_code == 0) << describe(result);
  EXPECT_EQ(result.standard_error, "");
  EXPECT_EQ(result.standard_output,
            "idx2bmp " IDX2BMP_VERSION
            "\n"
            "Copyright (C) 2026 the idx2bmp authors\n"
            "License MIT: <https://opensource.org/license/mit>.\n"
            "This is free software: you are free to change and redistribute it.\n"
            "There is NO WARRANTY, to the extent permitted by law.\n");
  EXPECT_TRUE(files().empty());
}

// The usage or version is the run's output: one that cannot be written
// fails, silently, as every run of idx2bmp does.
TEST_F(EndToEnd, HelpAndVersionOnAFullDeviceFail) {
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    RunOptions options;
    // A device on which writes fail for lack of space. The failure can show only in the exit
    // status, as there is nowhere to print a report.
    options.standard_output = StandardOutput::kFullDevice;
    const RunResult result = run({option}, options);
    EXPECT_TRUE(result.exited && result.exit_code == 1) << describe(result);
    EXPECT_EQ(result.standard_error, "");
  }
}

// Only the exact word as the only argument asks: every other command line is
// a conversion, which here fails on its first open.
struct NotAQuestionCase {
  std::string name;
  std::vector<std::string> arguments;
  std::string unopened;
};
void PrintTo(const NotAQuestionCase& c, std::ostream* os) { *os << c.name; }

// The expected name follows from the order of opening: low table, high table, image. "--help" with
// two good tables fails on the image, "--help" twice fails on the low table, and a single word
// such as "-h" is the image while the absent low table is an empty name.
const NotAQuestionCase kNotAQuestionCases[] = {
    {"HelpWithTables", {"--help", "low.pal", "high.pal"}, "--help"},
    {"VersionWithTables", {"--version", "low.pal", "high.pal"}, "--version"},
    {"HelpTwice", {"--help", "--help"}, "--help"},
    {"ShortOption", {"-h"}, ""},
    {"UpperCase", {"--HELP"}, ""},
    {"WithValue", {"--version=1"}, ""},
    {"VersionAsTable", {"pic.raw", "--version", "high.pal"}, "--version"},
};

using NotAQuestionTest = EndToEndWith<NotAQuestionCase>;

TEST_P(NotAQuestionTest, IsAConversion) {
  put_tables();
  const RunResult result = run(GetParam().arguments);
  expect_failure_report(result, "EFOpenError", "Cannot open file " + GetParam().unopened);
}

INSTANTIATE_TEST_SUITE_P(CommandLines, NotAQuestionTest, testing::ValuesIn(kNotAQuestionCases),
                         case_name<NotAQuestionCase>);

// ---------------------------------------------------------------------------
// Reports cut at 1023 characters

// A relative path of exactly length characters: short directory names and
// a last character that is neither a slash nor a dot.
std::string long_path(std::size_t length) {
  std::string path;
  while (path.size() < length) {
    // Puts a slash at positions 7, 15, 23 and so on, which gives names of seven characters, well
    // within what file systems allow. A length of 10 gives "ddddddd/dd"; at length 8 the last
    // character would be the slash and becomes a "d" instead.
    path += (path.size() % 8 == 7 && path.size() + 1 < length) ? '/' : 'd';
  }
  return path;
}

// The length of an uncut EFOpenError report, CR LF not counted, less the
// length of its path.
std::size_t open_report_overhead() {
  // The message without a path ends in a blank and gets a dot, and so does one with a path from
  // long_path(), which ends in "d". The dot is therefore counted once in both, and the path's
  // length is the only difference.
  return expected_report("EFOpenError", "Cannot open file ").size() - 2;
}

struct CutCase {
  std::string name;
  long whole_report;  // the report's length before the cut
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

// At 1024 only the closing dot is lost; at 1025 the last character of the path goes as well. The
// cases on either side check that the limit itself is not off by one.
const CutCase kCutCases[] = {
    {"JustBelowTheCut", 1022}, {"ExactlyAtTheCut", 1023}, {"OneOverTheCutDropsTheDot", 1024},
    {"TwoOverTheCut", 1025},   {"FarOverTheCut", 3000},
};

using ReportCutTest = EndToEndWith<CutCase>;

TEST_P(ReportCutTest, ReportHoldsAtMost1023CharactersThenCrLf) {
  put_inputs();
  // Works backwards from the wanted length of the report to that of the path. The wanted length
  // must be larger than the overhead, or the unsigned subtraction wraps round.
  const std::string path =
      long_path(static_cast<std::size_t>(GetParam().whole_report) - open_report_overhead());
  const RunResult result = run({"pic.raw", path, "high.pal"});

  expect_failure_report(result, "EFOpenError", "Cannot open file " + path);
  // The two extra bytes are CR LF, which the cut spares: 1022 gives 1024 bytes of output, and both
  // 1023 and 3000 give 1025.
  const std::size_t expected_length =
      std::min<std::size_t>(static_cast<std::size_t>(GetParam().whole_report), kLongestReport) + 2;
  EXPECT_EQ(result.standard_output.size(), expected_length);
}

INSTANTIATE_TEST_SUITE_P(Lengths, ReportCutTest, testing::ValuesIn(kCutCases), case_name<CutCase>);

// Directories nested deep enough that the image's path alone is longer than
// a whole report.
std::string put_deep_directory(const std::string& root) {
  // Returned relative to the root, because tests use it both in arguments and as the start of a
  // key in the expected files.
  std::string directory = long_path(1500);
  fs::create_directories(root + "/" + directory);
  return directory;
}

TEST_F(EndToEnd, ConvertsAnImageAtALongPath) {
  SKIP_UNDER_LAUNCHER("paths this long do not open on Windows");
  const auto palette = put_tables();
  const std::string directory = put_deep_directory(dir_.path());
  const Bytes image = image_file(3, 3, index_pattern(9));
  put(directory + "/pic.raw", image);
  Files expected = files();
  expected[directory + "/pic.bmp"] = reference_bitmap(image, palette);

  expect_silent_success(run({directory + "/pic.raw", "low.pal", "high.pal"}));
  expect_files(files(), expected);
}

TEST_F(EndToEnd, CreateFailureAtALongPathIsCut) {
  SKIP_UNDER_LAUNCHER("paths this long do not open on Windows");
  put_tables();
  const std::string directory = put_deep_directory(dir_.path());
  put(directory + "/pic.raw", image_file(3, 3, index_pattern(9)));
  // A directory in the place of the output makes the creation fail after the three inputs have
  // been opened, so the report is about the long output path.
  fs::create_directory(at(directory + "/pic.bmp"));
  const Files before = files();

  const RunResult result = run({directory + "/pic.raw", "low.pal", "high.pal"});
  expect_failure_report(result, "EFCreateError", "Cannot create file " + directory + "/pic.bmp");
  // 1023 characters and CR LF. The path alone has over 1500 characters, so the cut must fall
  // inside it.
  EXPECT_EQ(result.standard_output.size(), kLongestReport + 2);
  expect_files(files(), before);
}

// ---------------------------------------------------------------------------
// Outputs that cannot be created or written

TEST_F(EndToEnd, OutputPathIsADirectory) {
  put_inputs();
  fs::create_directory(at("pic.bmp"));
  // A file inside the directory makes it visible in the snapshot if the directory was emptied or
  // replaced.
  put("pic.bmp/keep", "kept");
  const Files before = files();

  expect_failure_report(run({"pic.raw", "low.pal", "high.pal"}), "EFCreateError",
                        "Cannot create file pic.bmp");
  expect_files(files(), before);
}

// The output name of "x.bmp" is "x.bmp" again. The run must refuse to create it, and do so before
// shortening the file, or the image would be lost.
TEST_F(EndToEnd, ImageThatIsItsOwnOutputIsLeftUntouched) {
  put_tables();
  put("x.bmp", image_file(4, 3, index_pattern(12)));
  const Files before = files();

  expect_failure_report(run({"x.bmp", "low.pal", "high.pal"}), "EFCreateError",
                        "Cannot create file x.bmp");
  expect_files(files(), before);
}

struct ShortWriteCase {
  std::string name;
  std::uint64_t file_size_limit;
};
void PrintTo(const ShortWriteCase& c, std::ostream* os) { *os << c.name; }

// The bitmap is 40 * 3 = 120 bytes by 30 rows plus 54, or 3654 bytes, so the last limit is 3653.
// Limit 10 ends inside the 14-byte file header and 54 leaves both headers without pixels.
const ShortWriteCase kShortWriteCases[] = {
    {"NothingFits", 0},        {"InsideTheFileHeader", 10},         {"JustTheHeaders", 54},
    {"InsideThePixels", 1000}, {"OneByteShort", 54 + 120 * 30 - 1},
};

using ShortWriteTest = EndToEndWith<ShortWriteCase>;

TEST_P(ShortWriteTest, LeavesWhatWasWritten) {
  const Bytes image = image_file(40, 30, index_pattern(1200));  // 3654-byte bitmap
  const Bytes bitmap = reference_bitmap(image, put_tables());
  put("pic.raw", image);
  put("pic.bmp", Bytes(5000, '\x5A'));  // replaced, then cut short
  Files expected = files();
  // The part written before the failure stays on disk, and it must be the beginning of the right
  // bitmap. With a limit of 0 that is an empty file, not a missing one.
  expected["pic.bmp"] = bitmap.substr(0, GetParam().file_size_limit);

  RunOptions options;
  options.file_size_limit = GetParam().file_size_limit;
  expect_failure_report(run({"pic.raw", "low.pal", "high.pal"}, options), "EWriteError",
                        "Stream write error");
  expect_files(files(), expected);
}

INSTANTIATE_TEST_SUITE_P(Limits, ShortWriteTest, testing::ValuesIn(kShortWriteCases),
                         case_name<ShortWriteCase>);

// The program itself turns a write past the limit into a short write: the
// signal that would end it is no way to report a failure.
TEST_F(EndToEnd, FileSizeLimitIsAShortWriteEvenWithTheSignalAtItsDefault) {
  SKIP_UNDER_LAUNCHER("POSIX signals");
  const Bytes image = image_file(40, 30, index_pattern(1200));
  const Bytes bitmap = reference_bitmap(image, put_tables());
  put("pic.raw", image);
  Files expected = files();
  expected["pic.bmp"] = bitmap.substr(0, 1000);

  RunOptions options;
  options.file_size_limit = 1000;
  // At its default action SIGXFSZ ends a process that writes past the limit. The report and exit
  // status expected below can appear only if the program keeps the signal from doing so.
  options.file_size_signal_default = true;
  expect_failure_report(run({"pic.raw", "low.pal", "high.pal"}, options), "EWriteError",
                        "Stream write error");
  expect_files(files(), expected);
}

TEST_F(EndToEnd, FileSizeLimitThatFitsTheOutputIsNoFailure) {
  const Bytes image = image_file(40, 30, index_pattern(1200));
  const Bytes bitmap = reference_bitmap(image, put_tables());
  put("pic.raw", image);
  Files expected = files();
  expected["pic.bmp"] = bitmap;

  RunOptions options;
  // The limit equals the size of the output, the largest file it allows, so the boundary itself
  // must not count as a failure.
  options.file_size_limit = bitmap.size();
  expect_silent_success(run({"pic.raw", "low.pal", "high.pal"}, options));
  expect_files(files(), expected);
}

// ---------------------------------------------------------------------------
// Rasters too large for a bitmap file

// At 24 bits a row of 65535 pixels takes 196608 bytes, so 21845 such rows
// are the most whose file stays within 4,294,967,295 bytes.
constexpr std::uint16_t kWidestRow = 65535;
// 196608 * 21845 + 54 is 4,294,901,814, which is under the limit by less than one row. The two
// assertions below check both sides of that boundary when the test is compiled.
constexpr std::uint16_t kMostRowsAtWidest = 21845;
static_assert(54 + 196608ull * kMostRowsAtWidest <= 0xFFFFFFFFull);
static_assert(54 + 196608ull * (kMostRowsAtWidest + 1) > 0xFFFFFFFFull);

struct TooLargeCase {
  std::string name;
  std::uint16_t width;
  std::uint16_t height;
};
void PrintTo(const TooLargeCase& c, std::ostream* os) { *os << c.name; }

const TooLargeCase kTooLargeCases[] = {
    {"Largest", 65535, 65535},
    {"OneRowOverTheLimit", kWidestRow, kMostRowsAtWidest + 1},
    {"OneColumnOverTheLimit", 21846, 65535},  // rows of 65540 bytes
};

using TooLargeTest = EndToEndWith<TooLargeCase>;

TEST_P(TooLargeTest, FailsWithNoOutputFile) {
  put_tables();
  // The header alone claims the large raster; with 100 index bytes the input file itself stays
  // tiny.
  put("pic.raw", image_file(GetParam().width, GetParam().height, index_pattern(100)));
  const Files before = files();

  expect_failure_report(run({"pic.raw", "low.pal", "high.pal"}), "EOutOfResources",
                        "Out of system resources");
  expect_files(files(), before);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TooLargeTest, testing::ValuesIn(kTooLargeCases),
                         case_name<TooLargeCase>);

TEST_F(EndToEnd, TooLargeRasterLeavesAnEarlierOutputAlone) {
  put_tables();
  put("pic.raw", image_file(65535, 65535, ""));
  // The earlier output has to survive, so the size must be rejected before the output file is
  // opened for writing.
  put("pic.bmp", "an earlier output");
  const Files before = files();

  expect_failure_report(run({"pic.raw", "low.pal", "high.pal"}), "EOutOfResources",
                        "Out of system resources");
  expect_files(files(), before);
}

// Holds a FIFO open for writing with the first bytes of a file in it, so
// that a reader gets them and then waits for more.
class FifoWriter {
 public:
  // O_RDWR lets Linux open the FIFO at once with no reader present, and the open write end keeps
  // readers from seeing end of file. O_CLOEXEC keeps the descriptor out of the program under test.
  // The first bytes must fit into the FIFO, as a non-blocking write does not wait for room.
  FifoWriter(const std::string& path, const Bytes& start)
      : fd_(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::write(fd_, start.data(), start.size()), static_cast<ssize_t>(start.size()));
  }
  // A copy would close the same descriptor a second time, perhaps after its number had been given
  // to another file.
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;
  ~FifoWriter() { ::close(fd_); }

 private:
  int fd_;
};

class OutOfMemoryTest : public EndToEnd {
 protected:
  // The least address space, to 64 KiB, in which the program converts a
  // 1 x 1 image; nothing when even 256 MiB is too little (a sanitizer's
  // shadow).
  std::optional<std::uint64_t> least_address_space() {
    // The tables must exist already, so tests call put_tables() before this. It leaves the tiny
    // image and its bitmap in the scratch directory; snapshots taken later include them.
    put("tiny.raw", image_file(1, 1, "\x05"));
    // Calls run_program() directly, because run() records a failure when the program does not exit
    // normally, and with too little memory it may not even start.
    auto converts_within = [&](std::uint64_t limit) {
      RunOptions options;
      options.working_directory = dir_.path();
      options.address_space_limit = limit;
      return run_program(program_under_test().launcher, program_under_test().path,
                         {"tiny.raw", "low.pal", "high.pal"}, options)
                 .exit_code == 0;
    };
    std::uint64_t enough = std::uint64_t{256} << 20;
    if (!converts_within(enough)) return std::nullopt;
    std::uint64_t too_little = 0;
    // A bisection: the program converts within "enough" and is taken not to within "too_little".
    // Starting from 256 MiB, the gap is halved twelve times until it is 64 KiB, and the upper end
    // is the answer.
    while (enough - too_little > (64 << 10)) {
      const std::uint64_t middle = (too_little + enough) / 2;
      (converts_within(middle) ? enough : too_little) = middle;
    }
    return enough;
  }
};

// From just the address space a tiny conversion needs up, in steps smaller
// than any of the conversion's blocks, every run either fails for want of memory
// before the output exists, leaving an earlier output exactly as it was, or
// writes the whole file.
TEST_F(OutOfMemoryTest, EveryRunShortOfMemoryLeavesAnEarlierOutputAlone) {
  SKIP_UNDER_LAUNCHER("address-space limits");
  put_tables();
  const auto least = least_address_space();
  if (!least) GTEST_SKIP() << "the program needs more than 256 MiB of address space here";

  // 2 MiB of indices, for a bitmap of 6 MiB. The tiny image used to find the least address space
  // needs far less, so the first limits are too tight for this one.
  const Bytes image = image_file(2048, 1024, index_pattern(2048 * 1024));
  put("pic.raw", image);
  put("pic.bmp", "an earlier output");
  const Files before = files();
  int failures = 0;
  // Each pass allows 256 KiB more, and the loop ends at the first run that succeeds.
  for (std::uint64_t extra = 0; extra < (std::uint64_t{16} << 20); extra += 256 << 10) {
    SCOPED_TRACE("address space " + std::to_string(*least + extra));
    RunOptions options;
    options.address_space_limit = *least + extra;
    const RunResult result = run({"pic.raw", "low.pal", "high.pal"}, options);
    if (result.exit_code == 0) {
      // put_tables() was called without keeping its palette, so the palette is worked out again
      // from the files.
      const auto palette = reference_palette(read_file(at("low.pal")), read_file(at("high.pal")));
      EXPECT_EQ(read_file(at("pic.bmp")), reference_bitmap(image, palette));
      break;
    }
    ++failures;
    expect_failure_report(result, "EOutOfResources", "Out of system resources");
    expect_files(files(), before);
    // One failed pass is enough to show the problem; further limits would repeat the same
    // messages.
    if (HasFailure()) break;
  }
  // Without this the test would pass without having tested anything if the very first run had
  // enough memory.
  EXPECT_GT(failures, 0) << "no limit was tight enough to test";
}

// Through a FIFO the whole image is read before the output is created; its
// store is the memory that runs out.
TEST_F(OutOfMemoryTest, ImageThroughAFifoWithoutMemoryLeavesAnEarlierOutputAlone) {
  SKIP_UNDER_LAUNCHER("address-space limits");
  put_tables();
  const auto least = least_address_space();
  if (!least) GTEST_SKIP() << "the program needs more than 256 MiB of address space here";

  ASSERT_EQ(::mkfifo(at("pic.raw").c_str(), 0600), 0);
  // The FIFO holds a complete header and no pixels, and it stays open for writing. The program
  // must therefore fail on the size the header promises; if it waited for the pixels, the run
  // would time out.
  FifoWriter writer(at("pic.raw"), image_file(2048, 1024, ""));
  put("pic.bmp", "an earlier output");
  const Files before = files();
  RunOptions options;
  // A little above the least amount, so that the program can start and read its tables, but far
  // below the 2 MiB that the image needs.
  options.address_space_limit = *least + (256 << 10);
  expect_failure_report(run({"pic.raw", "low.pal", "high.pal"}, options), "EOutOfResources",
                        "Out of system resources");
  expect_files(files(), before);
}

// Reads count bytes of the file at offset.
Bytes read_at(const std::string& path, std::uint64_t offset, std::size_t count) {
  Bytes bytes(count, '\0');
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const ssize_t got = ::pread(fd, bytes.data(), count, static_cast<off_t>(offset));
  ::close(fd);
  // A failed or partial read gives fewer bytes than asked for, which makes the caller's comparison
  // fail instead of passing on padding.
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return bytes;
}

// Writes a 4 GiB file and needs some 1.5 GB of memory: only on request.
TEST_F(EndToEnd, ConvertsTheLargestRaster) {
  if (environment("IDX2BMP_TEST_HUGE") != "1") {
    GTEST_SKIP() << "set IDX2BMP_TEST_HUGE=1 to convert a raster whose file is 4 GiB";
  }
  // 4,294,901,814 bytes. Reading such a file whole would need as much memory again, so the test
  // picks out single rows with read_at().
  const std::uint64_t file_size = 54 + row_size(kWidestRow) * kMostRowsAtWidest;
  struct statvfs space {};
  ASSERT_EQ(::statvfs(dir_.path().c_str(), &space), 0);
  // Counts the space open to ordinary users and adds 256 MiB to spare. Running out of it during
  // the test would look like a write error of the program.
  if (std::uint64_t{space.f_bavail} * space.f_frsize < file_size + (256u << 20)) {
    GTEST_SKIP() << "not enough free space in " << dir_.path();
  }
  const auto palette = put_tables();
  // The first row and a bit of the second; every later pixel repeats the last.
  const Bytes pixels = index_pattern(kWidestRow + 20, 9);
  put("pic.raw", image_file(kWidestRow, kMostRowsAtWidest, pixels));

  RunOptions options;
  options.timeout = std::chrono::seconds(1800);
  expect_silent_success(run({"pic.raw", "low.pal", "high.pal"}, options));

  const std::string output = at("pic.bmp");
  ASSERT_EQ(fs::file_size(output), file_size);
  EXPECT_EQ(read_at(output, 0, 54), bitmap_headers(kWidestRow, kMostRowsAtWidest));
  // Encodes a one-row bitmap from the given index for each column and drops its 54 header bytes,
  // which leaves the row with its padding as it stands in the file.
  auto expected_row = [&](auto index_at) {
    std::vector<Colour> row(kWidestRow);
    for (std::size_t x = 0; x < row.size(); ++x) row[x] = palette[index_at(x)];
    return encode_bitmap(kWidestRow, 1, row).substr(54);
  };
  const auto last = static_cast<std::uint8_t>(pixels.back());
  const std::uint64_t row = row_size(kWidestRow);
  const auto from_pixels = [&](std::size_t i) { return static_cast<std::uint8_t>(pixels[i]); };
  // The file runs bottom-up: the top row is its last.
  EXPECT_EQ(read_at(output, 54 + row * (kMostRowsAtWidest - 1), row),
            expected_row([&](std::size_t x) { return from_pixels(x); }));
  // The second row from the top has the 20 indices left over from the first; after them the last
  // one is repeated to the end of the row.
  EXPECT_EQ(
      read_at(output, 54 + row * (kMostRowsAtWidest - 2), row),
      expected_row([&](std::size_t x) { return x < 20 ? from_pixels(kWidestRow + x) : last; }));
  EXPECT_EQ(read_at(output, 54, row), expected_row([&](std::size_t) { return last; }));
  // A row from the middle of the file, to catch an error that spares both ends.
  EXPECT_EQ(read_at(output, 54 + row * 10000, row),
            expected_row([&](std::size_t) { return last; }));
}

// ---------------------------------------------------------------------------
// Files held by another process, and file modes (POSIX only)

// Holds an exclusive advisory lock on a file for as long as it lives.
class HeldFile {
 public:
  // O_CLOEXEC matters here: an flock() lock belongs to the open file, so a child that inherited
  // the descriptor would share it.
  explicit HeldFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    // LOCK_NB makes a lock held elsewhere show up as a failure instead of a wait. The constructor
    // does not report it; callers must ask locked().
    locked_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile() {
    // Closing the last descriptor of the open file releases the lock.
    if (fd_ >= 0) ::close(fd_);
  }
  bool locked() const { return locked_; }

 private:
  int fd_;
  bool locked_ = false;
};

struct BlockedFileCase {
  std::string name;
  std::string file;  // the file held or made inaccessible
  std::string failure_class;
  std::string message;
};
void PrintTo(const BlockedFileCase& c, std::ostream* os) { *os << c.name; }

// The first three are inputs and fail to open; the last is an output that exists already and fails
// to be created. Both the locking and the file mode tests use these cases.
const BlockedFileCase kBlockedFileCases[] = {
    {"LowTable", "low.pal", "EFOpenError", "Cannot open file low.pal"},
    {"HighTable", "high.pal", "EFOpenError", "Cannot open file high.pal"},
    {"Image", "pic.raw", "EFOpenError", "Cannot open file pic.raw"},
    {"ExistingOutput", "pic.bmp", "EFCreateError", "Cannot create file pic.bmp"},
};

using HeldFileTest = EndToEndWith<BlockedFileCase>;

TEST_P(HeldFileTest, FileLockedElsewhereCannotBeOpened) {
  SKIP_UNDER_LAUNCHER("advisory locks are how POSIX builds hold files");
  put_inputs();
  put("pic.bmp", "an earlier output");
  const Files before = files();
  // Lives until the end of the test, so the file is held during the whole run.
  HeldFile held(at(GetParam().file));
  ASSERT_TRUE(held.locked());

  expect_failure_report(run({"pic.raw", "low.pal", "high.pal"}), GetParam().failure_class,
                        GetParam().message);
  expect_files(files(), before);
}

INSTANTIATE_TEST_SUITE_P(Files, HeldFileTest, testing::ValuesIn(kBlockedFileCases),
                         case_name<BlockedFileCase>);

using FileModeTest = EndToEndWith<BlockedFileCase>;

TEST_P(FileModeTest, FileWithoutAccessCannotBeOpened) {
  SKIP_UNDER_LAUNCHER("file modes of the POSIX build");
  put_inputs();
  put("pic.bmp", "an earlier output");
  // No reading for the inputs; the output may be read but not written.
  const Files before = files();
  const bool output = GetParam().file == "pic.bmp";
  // Mode 0 stops the inputs from being read. The output keeps its read permission, so only writing
  // to it is refused.
  ASSERT_EQ(::chmod(at(GetParam().file).c_str(), output ? 0444 : 0), 0);

  RunOptions options;
  // A privileged user may read and write files regardless of their modes, which would make the run
  // succeed and the test meaningless.
  options.without_file_access_override = true;
  const RunResult result = run({"pic.raw", "low.pal", "high.pal"}, options);
  // Done before any check that could leave the test, and before the snapshot below, which needs to
  // read the file.
  ASSERT_EQ(::chmod(at(GetParam().file).c_str(), 0644), 0);  // so the test can read it again
  if (result.exited && result.exit_code == 0) {
    GTEST_SKIP() << "the test cannot take away this machine's power to ignore file modes";
  }
  expect_failure_report(result, GetParam().failure_class, GetParam().message);
  expect_files(files(), before);
}

INSTANTIATE_TEST_SUITE_P(Files, FileModeTest, testing::ValuesIn(kBlockedFileCases),
                         case_name<BlockedFileCase>);

TEST_F(EndToEnd, OutputInADirectoryWithoutWriteAccess) {
  SKIP_UNDER_LAUNCHER("file modes of the POSIX build");
  put_tables();
  fs::create_directory(at("ro"));
  put("ro/pic.raw", image_file(2, 2, "abcd"));
  // Entries can be read but none added, so the image opens and the creation of the bitmap beside
  // it fails.
  ASSERT_EQ(::chmod(at("ro").c_str(), 0555), 0);
  const Files before = files();

  RunOptions options;
  options.without_file_access_override = true;
  const RunResult result = run({"ro/pic.raw", "low.pal", "high.pal"}, options);
  if (result.exited && result.exit_code == 0) {
    GTEST_SKIP() << "the test cannot take away this machine's power to ignore file modes";
  }
  expect_failure_report(result, "EFCreateError", "Cannot create file ro/pic.bmp");
  expect_files(files(), before);
}

// ---------------------------------------------------------------------------
// Standard output that cannot take the report

struct OutputStreamCase {
  std::string name;
  StandardOutput standard_output;
  // What the run is made to do. It fixes the expected exit status and files, whatever becomes of
  // standard output.
  enum Outcome { kSuccess, kOpenFailure, kShortWrite } outcome;
  bool input_closed = false;
  bool error_closed = false;
};
void PrintTo(const OutputStreamCase& c, std::ostream* os) { *os << c.name; }

// Combines the state of the standard streams with a success, a failure before the output exists
// and one after part of it is written. A report that cannot be delivered must change neither the
// exit status nor the files.
const OutputStreamCase kOutputStreamCases[] = {
    {"ClosedOnOpenFailure", StandardOutput::kClosed, OutputStreamCase::kOpenFailure},
    {"ClosedOnShortWrite", StandardOutput::kClosed, OutputStreamCase::kShortWrite},
    {"ClosedOnSuccess", StandardOutput::kClosed, OutputStreamCase::kSuccess},
    {"BrokenPipeOnOpenFailure", StandardOutput::kBrokenPipe, OutputStreamCase::kOpenFailure},
    {"BrokenPipeOnShortWrite", StandardOutput::kBrokenPipe, OutputStreamCase::kShortWrite},
    {"BrokenPipeOnSuccess", StandardOutput::kBrokenPipe, OutputStreamCase::kSuccess},
    {"FullDeviceOnOpenFailure", StandardOutput::kFullDevice, OutputStreamCase::kOpenFailure},
    {"FullDeviceOnShortWrite", StandardOutput::kFullDevice, OutputStreamCase::kShortWrite},
    // Closed standard descriptors are no numbers for the files to take.
    {"InputClosedOnShortWrite", StandardOutput::kCaptured, OutputStreamCase::kShortWrite, true},
    {"InputClosedOnSuccess", StandardOutput::kCaptured, OutputStreamCase::kSuccess, true},
    {"ErrorClosedOnShortWrite", StandardOutput::kCaptured, OutputStreamCase::kShortWrite, false,
     true},
    {"ErrorClosedOnOpenFailure", StandardOutput::kCaptured, OutputStreamCase::kOpenFailure, false,
     true},
    {"AllClosedOnOpenFailure", StandardOutput::kClosed, OutputStreamCase::kOpenFailure, true, true},
    {"AllClosedOnShortWrite", StandardOutput::kClosed, OutputStreamCase::kShortWrite, true, true},
    {"AllClosedOnSuccess", StandardOutput::kClosed, OutputStreamCase::kSuccess, true, true},
};

using OutputStreamTest = EndToEndWith<OutputStreamCase>;

TEST_P(OutputStreamTest, StillEndsWithItsExitStatus) {
  if (GetParam().input_closed || GetParam().error_closed) {
    SKIP_UNDER_LAUNCHER("descriptors closed before the launcher starts");
  }
  const Bytes bitmap = put_inputs();
  Files expected = files();
  std::vector<std::string> arguments = {"pic.raw", "low.pal", "high.pal"};
  RunOptions options;
  options.standard_output = GetParam().standard_output;
  options.standard_input_closed = GetParam().input_closed;
  options.standard_error_closed = GetParam().error_closed;
  switch (GetParam().outcome) {
    case OutputStreamCase::kSuccess: expected["pic.bmp"] = bitmap; break;
    // Replaces the low table, the first file to be opened, so no output is created and the
    // expected files stay as they were.
    case OutputStreamCase::kOpenFailure: arguments[1] = "missing.pal"; break;
    case OutputStreamCase::kShortWrite:
      // Less than the 174 bytes of the bitmap, so the write stops after the headers and 46 bytes
      // of pixels.
      options.file_size_limit = 100;
      expected["pic.bmp"] = bitmap.substr(0, 100);
      break;
  }

  const RunResult result = run(arguments, options);
  const int status = GetParam().outcome == OutputStreamCase::kSuccess ? 0 : 1;
  EXPECT_TRUE(result.exited && result.exit_code == status) << describe(result);
  EXPECT_EQ(result.standard_error, "");
  // The report can be compared only where standard output was captured. In the other cases the
  // exit status and the files are the evidence.
  if (GetParam().standard_output == StandardOutput::kCaptured) {
    if (GetParam().outcome == OutputStreamCase::kOpenFailure) {
      expect_failure_report(result, "EFOpenError", "Cannot open file missing.pal");
    } else if (GetParam().outcome == OutputStreamCase::kShortWrite) {
      expect_failure_report(result, "EWriteError", "Stream write error");
    }
  }
  expect_files(files(), expected);
}

INSTANTIATE_TEST_SUITE_P(Streams, OutputStreamTest, testing::ValuesIn(kOutputStreamCases),
                         case_name<OutputStreamCase>);

// With standard input closed, /dev/stdin is the null device, as with
// standard input from it: never the table opened before it.
TEST_F(EndToEnd, TableReadThroughAClosedStandardInputIsEmpty) {
  SKIP_UNDER_LAUNCHER("descriptors closed before the launcher starts");
  put_tables();
  const Bytes image = image_file(16, 16, index_pattern(256));
  put("pic.raw", image);
  RunOptions options;
  // POSIX gives a newly opened file the lowest free descriptor. With 0 left free, the low table
  // could take that number and be read again through /dev/stdin.
  options.standard_input_closed = true;
  expect_silent_success(run({"pic.raw", "low.pal", "/dev/stdin"}, options));
  EXPECT_EQ(read_file(at("pic.bmp")),
            reference_bitmap(image, reference_palette(read_file(at("low.pal")), "")));
}

// ---------------------------------------------------------------------------
// Addresses in the report

TEST_F(EndToEnd, EachRaiseSiteHasItsOwnStableAddress) {
  put_tables();
  // One input for each kind of failure: a bitmap cut by the size limit, an image that is its own
  // output, and a header too large to convert. The fourth kind needs no file, since its image is
  // missing.
  put("pic.raw", image_file(40, 30, index_pattern(1200)));
  put("x.bmp", image_file(2, 2, "abcd"));
  put("huge.raw", image_file(65535, 65535, ""));
  RunOptions short_write;
  short_write.file_size_limit = 100;

  struct Site {
    const char* failure_class;
    const char* message;
    std::vector<std::string> arguments;
    RunOptions options;
  };
  const Site sites[] = {
      {"EFOpenError", "Cannot open file missing", {"missing", "low.pal", "high.pal"}, {}},
      {"EFCreateError", "Cannot create file x.bmp", {"x.bmp", "low.pal", "high.pal"}, {}},
      {"EWriteError", "Stream write error", {"pic.raw", "low.pal", "high.pal"}, short_write},
      {"EOutOfResources", "Out of system resources", {"huge.raw", "low.pal", "high.pal"}, {}},
  };
  std::set<std::string> addresses;
  for (const Site& site : sites) {
    SCOPED_TRACE(site.failure_class);
    const std::string first =
        expect_failure_report(run(site.arguments, site.options), site.failure_class, site.message);
    const std::string second =
        expect_failure_report(run(site.arguments, site.options), site.failure_class, site.message);
    // Equal addresses from two separate processes show that the number does not depend on where
    // the system happens to load the program.
    EXPECT_EQ(first, second) << "the same failure moved between runs";
    addresses.insert(first);
  }
  // The set drops duplicates, so four sites must leave four different addresses.
  EXPECT_EQ(addresses.size(), std::size(sites)) << "two raise sites share an address";
}

}  // namespace
}  // namespace idx2bmp::e2e
