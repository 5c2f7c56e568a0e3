// Memory kept aside for the throw of a failure and for its report. The C++
// runtime keeps an emergency store for throws when the heap is exhausted,
// but takes it before main: a run that started short of memory has none,
// and its first throw would end the process instead of being reported.
#pragma once

namespace idx2bmp {

// Takes the reserve unless it is held already, and makes an allocation
// that fails give it back before std::bad_alloc is thrown. False when the
// memory cannot be had: nothing may be thrown then.
bool take_failure_reserve() noexcept;

// Gives the reserve back to the heap, for the throw that follows and the
// report of what it throws. Does nothing when it is not held.
void release_failure_reserve() noexcept;

}  // namespace idx2bmp
