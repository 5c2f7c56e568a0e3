// Waking a thread that sits blocked reading a pipe or a terminal, so that a
// stopped run can join it: the read under way gives up as failed. Only the
// batch program uses it.
#pragma once

#include <thread>

namespace idx2bmp {

// Makes a read that the thread is blocked in, if any, fail at once. A read
// it is only about to start is not affected: the caller repeats this until
// the thread has seen its stop and ended.
void interrupt_blocked_read(std::thread& reader) noexcept;

}  // namespace idx2bmp
