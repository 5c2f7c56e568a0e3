// What a run of idx2bmp must show.
#include "support/expectations.h"

#include <gtest/gtest.h>

#include "support/report_model.h"

namespace idx2bmp::test {

// Checks a finished ChildRun with EXPECT macros, which record a mismatch and carry on, so a single
// run can show a wrong status and wrong streams together.
void expect_silent_success(const ChildRun& result) {
  EXPECT_TRUE(result.exited && result.exit_code == 0) << describe(result);
  EXPECT_EQ(result.standard_output, "");
  EXPECT_EQ(result.standard_error, "");
}

std::string expect_failure_report(const ChildRun& result, const std::string& class_name,
                                  const std::string& module, const std::string& message) {
  EXPECT_TRUE(result.exited && result.exit_code == 1) << describe(result);
  EXPECT_EQ(result.standard_error, "");
  EXPECT_EQ(without_addresses(result.standard_output),
            expected_report(class_name, module, message));
  // Taken from the raw output, since the masked copy no longer holds the digits.
  return address_in(result.standard_output);
}

}  // namespace idx2bmp::test
