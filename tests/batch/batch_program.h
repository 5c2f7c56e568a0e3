// The batch program under test, for the batch program's end-to-end suites.
#pragma once

#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/files.h"
#include "support/reference_model.h"
#include "support/report_model.h"

namespace idx2bmp::batch_test {

using namespace idx2bmp::test;

// IDX2BMP_BATCH_PROGRAM, run through IDX2BMP_BATCH_LAUNCHER when that is set
// (Wine, for the .exe).
struct BatchProgram {
  std::string program = environment("IDX2BMP_BATCH_PROGRAM");
  std::string launcher = environment("IDX2BMP_BATCH_LAUNCHER");

  // Runs it with the arguments as set up, standard input a file of the
  // given bytes (empty when none are given, and no descriptor).
  ChildRun run(const std::vector<std::string>& arguments, ChildSetup setup) const {
    if (!setup.standard_input && setup.standard_input_descriptor < 0) setup.standard_input = "";
    return test::run(command_of(launcher, program, arguments), setup);
  }
};

}  // namespace idx2bmp::batch_test
