// The files a run keeps its records in (the joblog, the failed list):
// created anew, written through the system's own calls with no buffer of
// the C library between (which would split a long record). Only the batch
// program uses it.
#pragma once

#include <string>

#include "platform/native_file.h"

namespace idx2bmp {

// Creates the file at path, or cuts the one there to length 0, for
// writing; other processes may read it meanwhile. kInvalidFile when it
// cannot be; the system's reason is then the last error.
NativeFile create_log_file(const std::string& path) noexcept;

}  // namespace idx2bmp
