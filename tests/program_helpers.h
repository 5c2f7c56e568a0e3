// Helpers of the unit tests that call into the program's own code.
#pragma once

#include <functional>
#include <string>

#include "files/output_file.h"
#include "support/files.h"

namespace idx2bmp::test {

// OutputFile::create_in_place, checked against an input of the directory's
// own that is no output.
OutputFile create_in_place(const ScratchDirectory& dir, const std::string& path);

// "<class name>: <message>" of the failure that the call raises
// ("<class name> (held elsewhere): <message>" for an output held open
// elsewhere), or "no failure" when it returns.
std::string failure_of(const std::function<void()>& call);

// The reason the failure the call raises carries, "" for none, or "no
// failure" when it returns.
std::string reason_of(const std::function<void()>& call);

}  // namespace idx2bmp::test
