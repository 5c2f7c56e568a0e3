// The system calls behind the waits on standard streams and lists and the
// processor count, gathered in one table so that a test can make them fail
// in-process (a poll that fails, an affinity mask that cannot be read),
// which no input can make them do.
#pragma once

#include <poll.h>
#include <sched.h>
#include <unistd.h>

namespace idx2bmp {

struct SystemCalls {
  decltype(&::write) write = &::write;
  decltype(&::poll) poll = &::poll;
#ifdef __linux__
  decltype(&::sched_getaffinity) sched_getaffinity = &::sched_getaffinity;
#endif
  decltype(&::sysconf) sysconf = &::sysconf;
};

// The system's own calls. Only a test changes them, and only while nothing
// runs that makes them.
inline constinit SystemCalls system_calls{};

}  // namespace idx2bmp
