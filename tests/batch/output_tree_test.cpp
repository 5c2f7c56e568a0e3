// Where -o DIR puts each output, by POSIX's rules and by Windows's, and the
// images refused because their output would not be a file inside DIR.
#include "batch/output_tree.h"

#include <gtest/gtest.h>

#include <string>

#include "support/named_cases.h"

namespace idx2bmp::batch {
namespace {

// Image paths are run through two functions that must agree: one builds the output path below a
// directory, the other tells whether an image must be refused because its output would fall
// outside or not be a plain file. The first table pairs accepted images with their exact output
// under one set of rules, and each row is also checked not to be refused. The second gives every
// image to the refusal check twice, once per set of rules, since the same text may be harmless on
// POSIX and refused on Windows.
struct TreeCase {
  const char* name;
  PathRules rules;
  const char* dir;
  const char* image;
  // Compared as exact text, so the kind of each separator matters, not just the place the path
  // leads to.
  const char* output;
};

constexpr PathRules kPosix = PathRules::posix;
constexpr PathRules kWindows = PathRules::windows;

// Under Windows rules C:\data\pic.raw loses its drive and root, leaving data\pic.raw; the
// extension becomes .bmp and the directory is put before it with a slash, giving out/data\pic.bmp.
// Separators inside the image path stay as written, while repeated ones and single-dot components
// go. No slash is added after a directory that already ends in a separator, nor after a bare
// drive: D: gives D:pic.bmp, as D:/pic.bmp would name the drive's root instead.
const TreeCase kTreeCases[] = {
    {"Relative", kPosix, "out", "a/b/pic.raw", "out/a/b/pic.bmp"},
    {"NoExtension", kPosix, "out", "pic", "out/pic.bmp"},
    {"DotInADirectoryOnly", kPosix, "out.d", "old.dir/pic", "out.d/old.dir/pic.bmp"},
    {"LastExtensionOnly", kPosix, "out", "a.b.c", "out/a.b.bmp"},
    {"DirEndingInASlash", kPosix, "out/", "pic.raw", "out/pic.bmp"},
    {"Absolute", kPosix, "out", "/data/x/pic.raw", "out/data/x/pic.bmp"},
    {"ManyLeadingSlashes", kPosix, "out", "///data/pic.raw", "out/data/pic.bmp"},
    {"DotComponents", kPosix, "out", "./a/./b/pic.raw", "out/a/b/pic.bmp"},
    {"RepeatedSlashes", kPosix, "out", "a//b///pic.raw", "out/a/b/pic.bmp"},
    {"DotDotInAName", kPosix, "out", "a..b/..pic.raw", "out/a..b/..pic.bmp"},
    {"BackslashIsAName", kPosix, "out", "\\\\s\\h\\pic.raw", "out/\\\\s\\h\\pic.bmp"},
    {"ColonIsAName", kPosix, "out", "C:pic.raw", "out/C:pic.bmp"},
    {"DriveDropped", kWindows, "out", "C:\\data\\pic.raw", "out/data\\pic.bmp"},
    {"DriveRelative", kWindows, "out", "d:pic.raw", "out/pic.bmp"},
    {"DriveWithSlashes", kWindows, "out", "C:/data/pic.raw", "out/data/pic.bmp"},
    {"RootWithoutDrive", kWindows, "out", "\\data\\pic.raw", "out/data\\pic.bmp"},
    {"ShareDropped", kWindows, "out", "\\\\server\\share\\data\\pic.raw", "out/data\\pic.bmp"},
    {"ShareOnly", kWindows, "out", "\\\\server\\share\\pic.raw", "out/pic.bmp"},
    {"DevicePath", kWindows, "out", "\\\\?\\C:\\data\\pic.raw", "out/data\\pic.bmp"},
    {"WindowsDotComponents", kWindows, "out", ".\\a\\.\\pic.raw", "out/a\\pic.bmp"},
    {"WindowsDirEndingInABackslash", kWindows, "D:\\out\\", "pic.raw", "D:\\out\\pic.bmp"},
    {"WindowsDirADrive", kWindows, "D:", "pic.raw", "D:pic.bmp"},
    {"WindowsMixedSeparators", kWindows, "out", "a/b\\pic.raw", "out/a/b\\pic.bmp"},
};

class OutputTreeTest : public testing::TestWithParam<TreeCase> {};

TEST_P(OutputTreeTest, ImagePathUnderTheDirectory) {
  const TreeCase& c = GetParam();
  EXPECT_EQ(output_path_in_tree(c.dir, c.image, c.rules), c.output);
  // A row belongs in this table only if its image is accepted under its own rules; refused ones go
  // in the table below.
  EXPECT_FALSE(leaves_tree(c.image, c.rules));
}

INSTANTIATE_NAMED_CASES(Paths, OutputTreeTest, testing::ValuesIn(kTreeCases));

// True means refused. POSIX rules refuse just a whole component equal to two dots, even at the
// root or at the end, so ..b passes. Windows rules look after the drive or share is dropped:
// C:..\pic.raw leaves ..\pic.raw and is refused. Device names must match whole up to an extension,
// so COM1.raw is refused but COM10.raw is not.
TEST(LeavesTree, ParentStepsUnderEitherRulesDevicesAndStreamsUnderWindows) {
  struct Case {
    const char* image;
    bool posix;
    bool windows;
  };
  // clang-format off
  const Case cases[] = {
      {"..", true, true},
      {"../pic.raw", true, true},
      {"a/../pic.raw", true, true},
      {"a/..", true, true},
      {"/../pic.raw", true, true},
      {"a\\..\\pic.raw", false, true},
      {"C:..\\pic.raw", false, true},
      {"\\\\server\\share\\..\\pic.raw", false, true},
      {"a/..b/pic.raw", false, false},
      {"", false, false},
      // Windows drops a last dot or blank: "..." is "..", "a." is "a".
      {"a/.../pic.raw", false, true},
      {"dir./pic.raw", false, true},
      {"dir /pic.raw", false, true},
      {"pic.", false, false},          // its output is pic.bmp
      {"pic.raw ", false, false},      // likewise
      // Devices, whatever their case, extension or blanks before it.
      {"CON.raw", false, true},
      {"a/con/pic.raw", false, true},
      {"nul", false, true},
      {"Aux.tar.raw", false, true},
      {"PRN .raw", false, true},
      {"COM1.raw", false, true},
      {"lpt9/pic.raw", false, true},
      {"COM\xB9.raw", false, true},
      {"CONOUT$.raw", false, true},
      {"CONSOLE.raw", false, false},
      {"COM10.raw", false, false},
      {"COMX.raw", false, false},
      {"xcon.raw", false, false},
      // A colon after the root opens a stream of a file.
      {"ab:c.raw", false, true},
      {"a/b:stream", false, true},
      {"d:pic.raw", false, false},     // a drive, dropped
  };
  // clang-format on
  for (const Case& c : cases) {
    // The rows share the same two checks, so the image is needed in a failure message to tell
    // which row failed.
    SCOPED_TRACE(c.image);
    EXPECT_EQ(leaves_tree(c.image, PathRules::posix), c.posix);
    EXPECT_EQ(leaves_tree(c.image, PathRules::windows), c.windows);
  }
}

}  // namespace
}  // namespace idx2bmp::batch
