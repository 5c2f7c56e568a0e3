// The failure report's text, the places failures are raised from, and the
// top-level handling that writes the report and gives the exit status.
#include "failures/failure_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "failures/failure.h"
#include "platform/executable.h"
#ifdef __linux__
#include "support/child_process.h"
#endif
#include "support/report_model.h"

namespace idx2bmp {
namespace {

TEST(FailureReport, DotIsAddedUnlessTheMessageIsEmptyOrEndsInOne) {
  struct Case {
    const char* message;
    const char* second_line;
  };
  // Only the last character decides: ". " ends in a blank and gets a dot, while ".." gets none. An
  // empty message leaves just the closing CR LF after the first line.
  const Case cases[] = {
      {"", "\r\n"},
      {"Cannot open file ", "Cannot open file .\r\n"},
      {"Cannot open file a.raw", "Cannot open file a.raw.\r\n"},
      {"Cannot open file pic.", "Cannot open file pic.\r\n"},
      {"Stream write error", "Stream write error.\r\n"},
      {"ends in a line break\n", "ends in a line break\n.\r\n"},
      {"ends in a tab\t", "ends in a tab\t.\r\n"},
      {"ends in a blank ", "ends in a blank .\r\n"},
      {"..", "..\r\n"},
      {".", ".\r\n"},
      {". ", ". .\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("message \"") + c.message + "\"");
    const std::string report =
        format_failure_report("EFOpenError", "idx2bmp.exe", 0x1234, c.message);
    // The two lines are separated by a bare LF, and CR LF comes only at the very end. Comparing
    // the whole text pins both.
    EXPECT_EQ(report, std::string("Exception EFOpenError in module idx2bmp.exe at 00001234.\n") +
                          c.second_line);
    // The end-to-end suites expect reports from the tests' own model.
    EXPECT_EQ(test::without_addresses(report),
              test::expected_report("EFOpenError", "idx2bmp.exe", c.message));
  }
}

TEST(FailureReport, OffsetIsEightUpperCaseHexDigits) {
  struct Case {
    std::uint32_t offset;
    const char* digits;
  };
  // Small values show the padding with zeros, 0xA giving 0000000A. The largest 32-bit value fills
  // all eight digits, so the field's width is the same for every offset.
  const Case cases[] = {{0, "00000000"},
                        {0xA, "0000000A"},
                        {0x4A2B0, "0004A2B0"},
                        {0xDEADBEEF, "DEADBEEF"},
                        {0xFFFFFFFF, "FFFFFFFF"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.digits);
    EXPECT_EQ(format_failure_report("EWriteError", "idx2bmp", c.offset, "Stream write error"),
              std::string("Exception EWriteError in module idx2bmp at ") + c.digits +
                  ".\nStream write error.\r\n");
  }
}

TEST(FailureReport, TextIsCutAt1023CharactersBeforeCrLf) {
  const std::string first_line = "Exception EFOpenError in module idx2bmp at 00401234.\n";
  // Message lengths that put the report, dot included, around the limit.
  for (std::size_t total : {1021u, 1022u, 1023u, 1024u, 1025u, 4000u}) {
    SCOPED_TRACE("report of " + std::to_string(total) + " characters before the cut");
    // The 18 stands for the 17 characters of "Cannot open file " and the final dot. The first line
    // has 53 characters, so a total of 1023 needs 952 letters: 53 + 17 + 952 + 1.
    const std::string message =
        "Cannot open file " + std::string(total - first_line.size() - 18, 'p');
    const std::string full = first_line + message + ".";
    // Guards the arithmetic above: if the first line or the message changed without it, the
    // lengths would no longer lie around the limit.
    ASSERT_EQ(full.size(), total);
    const std::string report = format_failure_report("EFOpenError", "idx2bmp", 0x401234, message);
    // Up to 1023 characters substr returns the full text. At 1024 only the dot is lost, at 1025
    // the dot and the last letter. CR LF is added after the cut, so the longest report is 1025
    // bytes.
    EXPECT_EQ(report, full.substr(0, 1023) + "\r\n");
    EXPECT_EQ(test::without_addresses(report),
              test::expected_report("EFOpenError", "idx2bmp", message));
  }
}

// Raises from one site or another by argument, returning the recorded offset.
std::uint32_t offset_of_raise(int site) {
  try {
    // Site 0 throws here and never reaches the next line; any other number falls through to the
    // second raise. The two calls must stay separate, as each is a raise site of its own.
    if (site == 0) raise_failure<EFOpenError>("Cannot open file a");
    raise_failure<EFCreateError>("Cannot create file b");
  } catch (const Exception& failure) {
    return failure.raise_offset();
  }
  // Reached only if neither raise threw. The test rejects 0 as an offset, so that would not pass
  // unnoticed.
  return 0;
}

TEST(RaiseFailure, EachSiteHasItsOwnFixedOffset) {
  const std::uint32_t first = offset_of_raise(0);
  const std::uint32_t second = offset_of_raise(1);
  // A second raise from the same site must record the same value, or a report's address could not
  // be traced back to one place in the code.
  EXPECT_EQ(offset_of_raise(0), first);
  EXPECT_EQ(offset_of_raise(1), second);
  EXPECT_NE(first, second);
  EXPECT_NE(first, 0u);
#ifdef __linux__
  // Offsets into the image, not addresses: a running program's code lies
  // within the length of its file (found through /proc, where there is one).
  if (test::proc_mounted()) {
    const auto file_size = std::filesystem::file_size("/proc/self/exe");
    EXPECT_LT(first, file_size);
    EXPECT_LT(second, file_size);
  }
#endif
}

TEST(RaiseFailure, CarriesClassNameAndMessage) {
  try {
    // Raised as the derived class and caught by reference to its base, so the class name must
    // still be that of the class raised.
    raise_failure<EOutOfResources>("Out of system resources");
  } catch (const EOutOfMemory& failure) {  // an out-of-resources failure is one of memory
    EXPECT_STREQ(failure.class_name(), "EOutOfResources");
    EXPECT_EQ(failure.message(), "Out of system resources");
    EXPECT_STREQ(failure.what(), "Out of system resources");
  }
}

// The families a handler may catch the failures by. No handler in the
// programs catches more than Exception, so nothing else would notice a class
// moved to another family. (The names come from the class names themselves,
// and the reports that print them are pinned where each is raised.)
TEST(FailureClasses, Hierarchy) {
  // These are checked while compiling, so a class moved out of its family stops the build.
  // Families chain: EWriteError is an EFilerError, which is an EStreamError, so a handler for
  // stream errors catches it too. The last line keeps memory failures out of that family.
  static_assert(std::is_base_of_v<EStreamError, EFOpenError>);
  static_assert(std::is_base_of_v<EStreamError, EFCreateError>);
  static_assert(std::is_base_of_v<EFilerError, EWriteError>);
  static_assert(std::is_base_of_v<EFilerError, EReadError>);
  static_assert(std::is_base_of_v<EStreamError, EFilerError>);
  static_assert(std::is_base_of_v<EOutOfMemory, EOutOfResources>);
  static_assert(std::is_base_of_v<Exception, EOutOfMemory>);
  static_assert(!std::is_base_of_v<EStreamError, EOutOfMemory>);
}

// Runs the handling with standard output captured.
std::pair<int, std::string> run_captured(const std::function<void()>& run) {
  testing::internal::CaptureStdout();
  // The handling takes its exit status from the callable, so the void function is wrapped in one
  // that returns success. If run throws, that return is skipped and the status comes from the
  // handling of the failure.
  const int status = run_with_failure_report([&] {
    run();
    return kExitSuccess;
  });
  // Ends the capture, which must happen before the next one starts, as GoogleTest allows one
  // capture of standard output at a time.
  return {status, testing::internal::GetCapturedStdout()};
}

TEST(RunWithFailureReport, SuccessIsSilent) {
  bool ran = false;
  const auto [status, output] = run_captured([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(output, "");
}

// An empty string would pass as well; the caller has already checked the output's length, so eight
// characters arrive here. Lower-case digits are refused.
bool is_upper_hex(const std::string& digits) {
  return digits.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

TEST(RunWithFailureReport, FailureWritesTheReportAndGivesOne) {
  const std::string module = program_file_name();
  EXPECT_FALSE(module.empty());
  // The report names the program by its file name alone, without directories.
  EXPECT_EQ(module.find('/'), std::string::npos);
  struct Case {
    std::function<void()> run;
    std::string class_name, second_line;
  };
  // The last case throws a standard exception and not one of the program's own: the handling must
  // turn std::bad_alloc into an EOutOfMemory report of the same form.
  const Case cases[] = {
      {[] { raise_failure<EFOpenError>("Cannot open file "); }, "EFOpenError",
       "Cannot open file .\r\n"},
      {[] { raise_failure<EFCreateError>("Cannot create file x.bmp"); }, "EFCreateError",
       "Cannot create file x.bmp.\r\n"},
      {[] { raise_failure<EWriteError>("Stream write error"); }, "EWriteError",
       "Stream write error.\r\n"},
      {[] { raise_failure<EOutOfResources>("Out of system resources"); }, "EOutOfResources",
       "Out of system resources.\r\n"},
      {[] { throw std::bad_alloc(); }, "EOutOfMemory", "Out of memory.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.class_name);
    const auto [status, output] = run_captured(c.run);
    EXPECT_EQ(status, 1);
    const std::string prefix = "Exception " + c.class_name + " in module " + module + " at ";
    // The 10 is eight digits plus ".\n". This must be an assertion that stops the test, because
    // substr throws when its start lies beyond the end of a shorter output.
    ASSERT_EQ(output.size(), prefix.size() + 10 + c.second_line.size()) << output;
    EXPECT_EQ(output.substr(0, prefix.size()), prefix);
    EXPECT_TRUE(is_upper_hex(output.substr(prefix.size(), 8))) << output;
    EXPECT_EQ(output.substr(prefix.size() + 8, 2), ".\n");
    EXPECT_EQ(output.substr(prefix.size() + 10), c.second_line);
  }
}

// Kept out of line so that there is one raise site however it is called. Inlined copies could each
// record an offset of their own, and the direct call below would then disagree with the captured
// runs.
[[gnu::noinline]] void fail_to_open() { raise_failure<EFOpenError>("Cannot open file a"); }

TEST(RunWithFailureReport, ReportGivesTheRaiseSite) {
  std::uint32_t offset = 0;
  try {
    fail_to_open();
  } catch (const Exception& failure) {
    offset = failure.raise_offset();
  }
  // Eight digits and the terminating null.
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(offset));
  // The offset read from the caught failure must be the one printed when the same function fails
  // under the handling.
  const std::string report = run_captured(fail_to_open).second;
  EXPECT_NE(report.find(std::string(" at ") + digits + ".\n"), std::string::npos) << report;
  EXPECT_EQ(run_captured(fail_to_open).second, report);
  // Same class and same message from another site: only the address can differ, so unequal reports
  // show that it follows the place of the raise.
  EXPECT_NE(run_captured([] { raise_failure<EFOpenError>("Cannot open file a"); }).second, report);
}

}  // namespace
}  // namespace idx2bmp
