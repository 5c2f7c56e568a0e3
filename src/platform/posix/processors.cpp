// Processor count on POSIX systems: the affinity mask where Linux has one.
#include "platform/processors.h"

#include <sched.h>
#include <unistd.h>

#include "platform/posix/system_calls.h"

namespace idx2bmp {

unsigned available_processor_count() noexcept {
#ifdef __linux__
  cpu_set_t set;
  if (system_calls.sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
  long online = system_calls.sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

}  // namespace idx2bmp
