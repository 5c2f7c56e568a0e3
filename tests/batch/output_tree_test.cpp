// Where -o DIR puts each output, by POSIX's rules and by Windows's, and the
// images refused for a ".." component.
#include "batch/output_tree.h"

#include <gtest/gtest.h>

#include <string>

#include "support/named_cases.h"

namespace idx2bmp::batch {
namespace {

struct TreeCase {
  const char* name;
  PathRules rules;
  const char* dir;
  const char* image;
  const char* output;
};

constexpr PathRules kPosix = PathRules::posix;
constexpr PathRules kWindows = PathRules::windows;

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
  EXPECT_FALSE(has_parent_step(c.image, c.rules));
}

INSTANTIATE_NAMED_CASES(Paths, OutputTreeTest, testing::ValuesIn(kTreeCases));

TEST(ParentStep, AnyDotDotComponentUnderEitherRules) {
  struct Case {
    const char* image;
    bool posix;
    bool windows;
  };
  const Case cases[] = {
      {"..", true, true},
      {"../pic.raw", true, true},
      {"a/../pic.raw", true, true},
      {"a/..", true, true},
      {"/../pic.raw", true, true},
      {"a\\..\\pic.raw", false, true},
      {"C:..\\pic.raw", false, true},
      {"\\\\server\\share\\..\\pic.raw", false, true},
      {"a/.../pic.raw", false, false},
      {"a/..b/pic.raw", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    EXPECT_EQ(has_parent_step(c.image, PathRules::posix), c.posix);
    EXPECT_EQ(has_parent_step(c.image, PathRules::windows), c.windows);
  }
}

}  // namespace
}  // namespace idx2bmp::batch
