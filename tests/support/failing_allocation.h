// Memory running out, in-process: the test binary that links
// failing_allocation.cpp replaces the global operator new, which then fails
// from the Nth allocation on (of any thread) once a test arms it, and is
// the plain heap otherwise. A failing allocation calls the new handler, as
// the standard's does, so the program's failure reserve is given back as
// when the heap is exhausted.
#pragma once

#include <cstddef>
#include <cstdint>

namespace idx2bmp::test {

// While an object lives, `refusals` allocations in a row fail after the
// first `allowed` (all of them from then on by default).
class FailingAllocations {
 public:
  explicit FailingAllocations(std::uint64_t allowed, std::uint64_t refusals = UINT64_MAX);
  ~FailingAllocations();
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;

  // How many allocations were refused so far.
  std::uint64_t refused() const;
};

}  // namespace idx2bmp::test
