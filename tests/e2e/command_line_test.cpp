// End-to-end command lines: --help and --version, the words that only look
// like them, and further arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "support/named_cases.h"

namespace idx2bmp::e2e {
namespace {

// ---------------------------------------------------------------------------
// Arguments after the third

TEST_F(EndToEnd, IgnoresFurtherArguments) {
  const Bytes bitmap = put_inputs();
  Files expected = files();
  expected["pic.bmp"] = bitmap;

  expect_silent_success(run({"pic.raw", "low.pal", "high.pal", "missing", ""}));
  expect_files(files(), expected);
}

// ---------------------------------------------------------------------------
// --help and --version

TEST_F(EndToEnd, HelpAloneGivesTheUsage) {
  const ChildRun result = run({"--help"});
  EXPECT_TRUE(result.exited && result.exit_code == 0) << describe(result);
  EXPECT_EQ(result.standard_error, "");
  const std::string& usage = result.standard_output;
  EXPECT_EQ(usage.rfind("Usage: idx2bmp IMAGE LOW_TABLE HIGH_TABLE\n", 0), 0u) << usage;
  for (const char* part : {"LOW_TABLE ", "HIGH_TABLE ", ".bmp", "Exit status: 0", "idx2bmp(1)",
                           "Many images: idx2bmp-batch;"}) {
    EXPECT_NE(usage.find(part), std::string::npos) << "the usage lacks " << part;
  }
  ASSERT_FALSE(usage.empty());
  EXPECT_EQ(usage.back(), '\n');
  EXPECT_TRUE(files().empty());
}

TEST_F(EndToEnd, VersionAloneGivesTheVersion) {
  const ChildRun result = run({"--version"});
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
    ChildSetup options;
    options.standard_output = StandardOutput::kFullDevice;
    const ChildRun result = run({option}, options);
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
  const ChildRun result = run(GetParam().arguments);
  expect_failure_report(result, "EFOpenError", "Cannot open file " + GetParam().unopened);
}

INSTANTIATE_NAMED_CASES(CommandLines, NotAQuestionTest, testing::ValuesIn(kNotAQuestionCases));

}  // namespace
}  // namespace idx2bmp::e2e
