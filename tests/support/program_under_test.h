// The built program a suite runs, idx2bmp or idx2bmp-batch, native or a
// Windows executable under a launcher (Wine), as CTest names it in the
// environment:
//
//   IDX2BMP_TEST_PROGRAM    the program (a path, or a name found on PATH)
//   IDX2BMP_TEST_LAUNCHER   what runs it; unset or empty for a native program
//   IDX2BMP_TEST_MODULE     the module its reports name; its file name when unset
//   IDX2BMP_TEST_RUN_RAW    the Windows helper that hands it a raw command line
//
// Suites that need more name it in the same family (IDX2BMP_TEST_REFERENCE,
// IDX2BMP_TEST_NO_LOCKS_SHIM).
#pragma once

#include <string>
#include <vector>

#include "support/child_process.h"

namespace idx2bmp::test {

struct ProgramUnderTest {
  std::string path;
  std::string launcher;
  std::string module;
  std::string run_raw;

  bool under_launcher() const { return !launcher.empty(); }

  // The launcher (when there is one), the program, then the arguments.
  std::vector<std::string> command(const std::vector<std::string>& arguments) const;
  ChildRun run(const std::vector<std::string>& arguments, const ChildSetup& setup) const;

  // Runs it under exactly the command line in line_file, unsplit, through
  // run_raw, which holds each of held open meanwhile.
  ChildRun run_line(const std::string& line_file, const std::vector<std::string>& held,
                    const ChildSetup& setup) const;
};

// Read from the environment once.
const ProgramUnderTest& program_under_test();

}  // namespace idx2bmp::test
