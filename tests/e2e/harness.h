// What the end-to-end suites of idx2bmp share: the expectations of the
// program's runs, and the fixture that runs it in a scratch directory on
// generated files.
//
// The program is the one under test (support/program_under_test.h). Cases
// that rely on POSIX behaviour of the program's own system (advisory locks,
// file modes, file names Windows would rewrite) are skipped when it runs
// under a launcher.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/expectations.h"
#include "support/files.h"
#include "support/program_under_test.h"
#include "support/reference_model.h"
#include "support/report_model.h"

namespace idx2bmp::e2e {

using namespace idx2bmp::test;
namespace fs = std::filesystem;

#define SKIP_UNDER_LAUNCHER(why)                                                                \
  do {                                                                                          \
    if (program_under_test().under_launcher()) GTEST_SKIP() << "POSIX behaviour only: " << why; \
  } while (0)

// ---------------------------------------------------------------------------
// Expectations, for the program under test (its module name)

// "Exception CLASS in module MODULE at ", the report's start.
std::string report_head(const std::string& class_name);

// The report for the failure, its address masked (support/report_model.h).
std::string expected_report(const std::string& class_name, const std::string& message);

// Exit status 1 and exactly that report; returns the report's address, ""
// when the run gave none.
std::string expect_failure_report(const ChildRun& result, const std::string& class_name,
                                  const std::string& message);

using Files = std::map<std::string, Bytes>;

// Compares two directory snapshots, naming each file that is missing, extra
// or different, without printing whole binary contents.
void expect_files(const Files& actual, const Files& expected);

// ---------------------------------------------------------------------------
// Fixtures

// Palette indices that vary irregularly and reach every value.
Bytes index_pattern(std::size_t count, unsigned seed = 0);

class EndToEnd : public testing::Test {
 protected:
  void SetUp() override;

  // Runs the program under test in the scratch directory.
  ChildRun run(const std::vector<std::string>& arguments, ChildSetup options = {});

  std::string at(const std::string& relative) const { return dir_ / relative; }
  void put(const std::string& relative, const Bytes& content) { write_file(at(relative), content); }
  Files files() const { return snapshot(dir_.path()); }

  // Writes low.pal and high.pal, two full tables of different colours, and
  // returns the palette they give.
  reference::Colours put_tables();

  // The standard inputs: both tables and a 7 x 5 picture as pic.raw.
  Bytes put_inputs();

  ScratchDirectory dir_;
};

template <class Case>
class EndToEndWith : public EndToEnd, public testing::WithParamInterface<Case> {};

}  // namespace idx2bmp::e2e
