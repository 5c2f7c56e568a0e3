// The processor count when the affinity mask or the count of processors
// online cannot be had, made in-process through the table of system calls.
#include "platform/processors.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix/system_calls.h"
#include "support/named_cases.h"

namespace idx2bmp {
namespace {

// What the affinity mask and the count of processors online say.
struct ProcessorCase {
  std::string name;
  int affinity;  // processors in the mask; -1: the mask cannot be read
  long online;   // -1: unknown
  unsigned expected;
};

ProcessorCase current;

int fake_affinity(pid_t, std::size_t size, cpu_set_t* set) noexcept {
  if (current.affinity < 0) {
    errno = EINVAL;
    return -1;
  }
  CPU_ZERO_S(size, set);
  for (int cpu = 0; cpu < current.affinity; ++cpu) CPU_SET_S(cpu, size, set);
  return 0;
}

long fake_sysconf(int name) noexcept {
  if (name != _SC_NPROCESSORS_ONLN) return ::sysconf(name);
  if (current.online < 0) errno = EINVAL;
  return current.online;
}

class ProcessorCount : public testing::TestWithParam<ProcessorCase> {
 protected:
  void TearDown() override { system_calls = SystemCalls{}; }
};

TEST_P(ProcessorCount, FallsBackToTheProcessorsOnline) {
  current = GetParam();
  system_calls.sched_getaffinity = fake_affinity;
  system_calls.sysconf = fake_sysconf;
  EXPECT_EQ(available_processor_count(), GetParam().expected);
}

const ProcessorCase kProcessorCases[] = {
    {"TheMask", 3, 12, 3},
    {"MaskUnreadable", -1, 12, 12},
    {"MaskEmpty", 0, 5, 5},
    {"NeitherKnown", -1, -1, 1},
};
INSTANTIATE_NAMED_CASES(Faults, ProcessorCount, testing::ValuesIn(kProcessorCases));

}  // namespace
}  // namespace idx2bmp
