// What a run of idx2bmp must show, checked with GoogleTest.
#pragma once

#include <string>

#include "support/child_process.h"

namespace idx2bmp::test {

// Exit status 0 and nothing on either stream.
void expect_silent_success(const ChildRun& result);

// Exit status 1, nothing on standard error, and exactly the report for the
// class and message (report_model.h) on standard output, its address of
// the right form. Returns the address ("" when there was none).
std::string expect_failure_report(const ChildRun& result, const std::string& class_name,
                                  const std::string& module, const std::string& message);

}  // namespace idx2bmp::test
