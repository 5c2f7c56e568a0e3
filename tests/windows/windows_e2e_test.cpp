// End-to-end cases that only Windows has, run against idx2bmp.exe under Wine:
// the raw command line and its quoting, files held by another process, and a
// file system that ignores letter case.
#include <gtest/gtest.h>
#include <locale.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/expectations.h"
#include "support/files.h"
#include "support/named_cases.h"
#include "support/program_under_test.h"
#include "support/reference_model.h"

namespace idx2bmp::e2e {
namespace {

using namespace idx2bmp::test;

void expect_report(const ChildRun& result, const std::string& class_name,
                   const std::string& message) {
  test::expect_failure_report(result, class_name, program_under_test().module, message);
}

class WindowsEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(program_under_test().path.empty() || program_under_test().run_raw.empty())
        << "IDX2BMP_TEST_PROGRAM and IDX2BMP_TEST_RUN_RAW name the programs under test";
    low_table_ = reference::colour_table(reference::sample_colours(1));
    high_table_ = reference::colour_table(reference::sample_colours(2));
    // 3 x 2, every row padded, indices from both halves of the palette.
    image_ = reference::image_file(3, 2, Bytes("\x00\x7F\x80\xFF\x01\xFE", 6));
  }

  void write_inputs(const std::string& image_name, const std::string& low_name = "low.pal",
                    const std::string& high_name = "high.pal") {
    std::filesystem::create_directories(std::filesystem::path(work_ / image_name).parent_path());
    write_file(work_ / image_name, image_);
    write_file(work_ / low_name, low_table_);
    write_file(work_ / high_name, high_table_);
  }

  Bytes expected_bitmap() const {
    return reference::bitmap_of(image_, reference::palette_of(low_table_, high_table_));
  }

  // Runs the program under exactly this command line, from the work
  // directory, while another Windows process holds each of held open.
  ChildRun run_line(const std::string& line, const std::vector<std::string>& held = {}) {
    const std::string line_file = helper_files_ / "command-line";
    write_file(line_file, line);
    ChildSetup options;
    options.working_directory = work_.path();
    return program_under_test().run_line(line_file, held, options);
  }

  ChildRun run_arguments(const std::vector<std::string>& arguments) {
    ChildSetup options;
    options.working_directory = work_.path();
    return program_under_test().run(arguments, options);
  }

  Bytes low_table_, high_table_, image_;
  ScratchDirectory work_;
  ScratchDirectory helper_files_;  // kept apart so that snapshots of work_ show only the run
};

struct CommandLineCase {
  const char* name;
  const char* line;
  const char* image = "pic.raw";
  const char* output = "pic.bmp";
  const char* high_table = "high.pal";
};

const CommandLineCase kCommandLineCases[] = {
    {"BlanksInsideQuotes", R"(idx2bmp "my pic.raw" low.pal high.pal)", "my pic.raw", "my pic.bmp"},
    {"QuotedStretchInsideArgument", R"(idx2bmp my" "pic.raw low.pal high.pal)", "my pic.raw",
     "my pic.bmp"},
    {"EmptyPairsBeforeArgumentsSkipped", R"(idx2bmp "" pic.raw "" ""low.pal high.pal)"},
    {"EmptyPairInsideArgumentVanishes", R"(idx2bmp pic"".raw low.pal high"".pal)"},
    {"TabsAndControlCharactersSeparate", "idx2bmp\tpic.raw\x01low.pal\x1F\x1Fhigh.pal"},
    {"UnclosedQuoteRunsToTheEnd", R"(idx2bmp pic.raw low.pal "high table.pal)", "pic.raw",
     "pic.bmp", "high table.pal"},
    {"QuotedProgramNameWithBlanks", R"("C:\some dir\idx2bmp.exe" pic.raw low.pal high.pal)"},
    // Code page 1252 byte E9 is U+00E9, which Wine keeps in UTF-8 on disk.
    {"BytesAbove127AreOrdinary", "idx2bmp caf\xE9.raw low.pal high.pal", "caf\xC3\xA9.raw",
     "caf\xC3\xA9.bmp"},
    // Windows paths: the backslash ends the extension search, a trailing dot
    // is dropped from a file name, and a drive may stand before a relative path.
    {"DotInFolderBeforeBackslash", R"(idx2bmp old.dir\pic low.pal high.pal)", "old.dir/pic",
     "old.dir/pic.bmp"},
    {"TrailingDotOpensTheBareName", "idx2bmp pic. low.pal high.pal", "pic", "pic.bmp"},
    {"DriveRelativePath", "idx2bmp Z:pic.raw low.pal high.pal"},
};

class RawCommandLine : public WindowsEndToEnd,
                       public testing::WithParamInterface<CommandLineCase> {};

TEST_P(RawCommandLine, ConvertsTheImageNamedByTheFirstArgument) {
  const CommandLineCase& c = GetParam();
  write_inputs(c.image, "low.pal", c.high_table);
  auto before = snapshot(work_.path());

  ChildRun result = run_line(c.line);

  ASSERT_TRUE(result.exited && result.exit_code == 0) << describe(result) << result.standard_output;
  EXPECT_EQ(result.standard_output, "");
  before[c.output] = expected_bitmap();
  EXPECT_EQ(snapshot(work_.path()), before);
}

INSTANTIATE_NAMED_CASES(Windows, RawCommandLine, testing::ValuesIn(kCommandLineCases));

// Under the double-byte code page 932 a trail byte may equal the backslash:
// the name's bytes reach the program as 95 5C for U+8868 and 83 5C for U+30BD.
struct DoubleByteCase {
  const char* name;
  const char* image;  // UTF-8, as the file is named on Linux
  const char* output;
};

const DoubleByteCase kDoubleByteCases[] = {
    {"TrailByteAfterTheLastDot", "a.\xE8\xA1\xA8", "a.bmp"},
    {"TrailByteBeforeTheLastDot", "x.\xE3\x82\xBD.raw", "x.\xE3\x82\xBD.bmp"},
};

class DoubleByteCodePage : public WindowsEndToEnd,
                           public testing::WithParamInterface<DoubleByteCase> {};

TEST_P(DoubleByteCodePage, TrailByteEqualToABackslashSeparatesNothing) {
  const char* const locale = "ja_JP.UTF-8";
  locale_t japanese = newlocale(LC_ALL_MASK, locale, nullptr);
  if (japanese == nullptr) {
    GTEST_SKIP() << "no " << locale << " locale here (localedef -i ja_JP -f UTF-8 " << locale
                 << ")";
  }
  freelocale(japanese);
  write_inputs(GetParam().image);
  auto before = snapshot(work_.path());

  setenv("IDX2BMP_WINE_LOCALE", locale, 1);
  ChildRun result = run_arguments({GetParam().image, "low.pal", "high.pal"});
  unsetenv("IDX2BMP_WINE_LOCALE");

  ASSERT_TRUE(result.exited && result.exit_code == 0) << describe(result) << result.standard_output;
  EXPECT_EQ(result.standard_output, "");
  before[GetParam().output] = expected_bitmap();
  EXPECT_EQ(snapshot(work_.path()), before);
}

INSTANTIATE_NAMED_CASES(Windows, DoubleByteCodePage, testing::ValuesIn(kDoubleByteCases));

TEST_F(WindowsEndToEnd, QuotesNeverReachTheMessage) {
  write_inputs("pic.raw");
  ChildRun result = run_line(R"(idx2bmp "missing pic.raw" low.pal high.pal)");
  expect_report(result, "EFOpenError", "Cannot open file missing pic.raw");
}

TEST_F(WindowsEndToEnd, ArgumentEndsAfter4096Characters) {
  write_inputs("pic.raw");
  // The first 4096 characters are argument 1 and the rest argument 2, so both
  // tables open and the image's open fails; its report is cut to 1023.
  const std::string image(4096, 'A');
  ChildRun result = run_line("idx2bmp " + image + "low.pal high.pal");
  expect_report(result, "EFOpenError", "Cannot open file " + image);
}

struct HeldFileCase {
  const char* name;
  const char* held;
  const char* class_name;
  const char* message;
};

const HeldFileCase kHeldFileCases[] = {
    {"LowTable", "low.pal", "EFOpenError", "Cannot open file low.pal"},
    {"HighTable", "high.pal", "EFOpenError", "Cannot open file high.pal"},
    {"Image", "pic.raw", "EFOpenError", "Cannot open file pic.raw"},
    {"ExistingOutput", "pic.bmp", "EFCreateError", "Cannot create file pic.bmp"},
};

class HeldByAnotherProcess : public WindowsEndToEnd,
                             public testing::WithParamInterface<HeldFileCase> {};

TEST_P(HeldByAnotherProcess, FailsAndLeavesEveryFileAsItWas) {
  write_inputs("pic.raw");
  write_file(work_ / "pic.bmp", "an older output that must survive");
  const auto before = snapshot(work_.path());

  ChildRun result = run_line("idx2bmp pic.raw low.pal high.pal", {GetParam().held});

  expect_report(result, GetParam().class_name, GetParam().message);
  EXPECT_EQ(snapshot(work_.path()), before);
}

INSTANTIATE_NAMED_CASES(Windows, HeldByAnotherProcess, testing::ValuesIn(kHeldFileCases));

TEST_F(WindowsEndToEnd, UpperCaseBmpImageIsItsOwnOutput) {
  // x.bmp is x.BMP on this file system, and the image is still held open.
  write_inputs("x.BMP");
  const auto before = snapshot(work_.path());

  ChildRun first = run_arguments({"x.BMP", "low.pal", "high.pal"});
  ChildRun second = run_arguments({"x.BMP", "low.pal", "high.pal"});

  expect_report(first, "EFCreateError", "Cannot create file x.bmp");
  EXPECT_EQ(second.standard_output, first.standard_output) << "the same failure, the same place";
  EXPECT_EQ(snapshot(work_.path()), before);
}

}  // namespace
}  // namespace idx2bmp::e2e
