// Memory running out, in-process: the test binary that links
// failing_allocation.cpp replaces the global operator new, which then fails
// from the Nth allocation on (of any thread) once a test arms it, and is
// the plain heap otherwise. A failing allocation calls the new handler, as
// the standard's does, so the program's failure reserve is given back as
// when the heap is exhausted.
#pragma once

#include <cstdint>

#include "support/call_failure.h"

namespace idx2bmp::test {

// While an object lives, allocations fail as failure says (its error is not
// used: a failed allocation throws std::bad_alloc, as memory running out
// does), counted as FailingCall counts system calls.
class FailingAllocations {
 public:
  explicit FailingAllocations(const CallFailure& failure);
  ~FailingAllocations();
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;

  // How many allocations failed so far.
  std::uint64_t failed() const;
};

}  // namespace idx2bmp::test
