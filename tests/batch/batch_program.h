// idx2bmp-batch as the program under test (support/program_under_test.h),
// for the batch program's end-to-end suites.
#pragma once

#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/files.h"
#include "support/program_under_test.h"
#include "support/reference_model.h"
#include "support/report_model.h"

namespace idx2bmp::batch_test {

using namespace idx2bmp::test;

// Runs it with the arguments as set up, standard input a file of the given
// bytes (empty when none are given, and no descriptor).
inline ChildRun run_batch(const std::vector<std::string>& arguments, ChildSetup setup) {
  if (!setup.standard_input && setup.standard_input_descriptor < 0) setup.standard_input = "";
  return program_under_test().run(arguments, setup);
}

}  // namespace idx2bmp::batch_test
