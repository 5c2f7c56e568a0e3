// What the end-to-end suites of idx2bmp share: the test support, and the
// program under test.
#pragma once

#include <string>

#include "support/child_process.h"
#include "support/expectations.h"
#include "support/files.h"
#include "support/reference_model.h"
#include "support/report_model.h"

namespace idx2bmp::e2e {

using namespace idx2bmp::test;

}  // namespace idx2bmp::e2e
