// What the batch does when the system calls behind its processor count and
// its list's wait fail, made in-process through the table it calls them by.
#include "platform/posix/system_calls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "batch/path_list.h"
#include "platform/processors.h"

namespace idx2bmp {
namespace {

// What the affinity mask and the count of processors online say.
struct ProcessorCase {
  std::string name;
  int affinity;  // processors in the mask; -1: the mask cannot be read
  long online;   // -1: unknown
  unsigned expected;
};
void PrintTo(const ProcessorCase& c, std::ostream* os) { *os << c.name; }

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
INSTANTIATE_TEST_SUITE_P(Faults, ProcessorCount, testing::ValuesIn(kProcessorCases),
                         [](const auto& info) { return info.param.name; });

// A list on a non-blocking standard input whose writer is slow: the reader
// waits in poll, which may be interrupted (the wait goes on) or fail (the
// list's reading fails, keeping the entries read before).
struct WaitCase {
  std::string name;
  int poll_error;  // of the first poll; the later ones are the system's
  std::vector<std::string> expected;
  bool read_failed;
};
void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  int first_poll_error = 0;
  int polls = 0;
};
Pipe pipe_in;

void write_all(int fd, const std::string& bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// The first poll fails as the case says; the writer then writes the rest of
// the list and closes it, and the system's poll takes over.
int fake_poll(pollfd* fds, nfds_t count, int timeout) noexcept {
  if (pipe_in.polls++ == 0) {
    write_all(pipe_in.write_end, "c\n");
    ::close(pipe_in.write_end);
    pipe_in.write_end = -1;
    errno = pipe_in.first_poll_error;
    return -1;
  }
  return ::poll(fds, count, timeout);
}

class ListWait : public testing::TestWithParam<WaitCase> {
 protected:
  // The pipe becomes standard input, non-blocking, for the test.
  void SetUp() override {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    pipe_in = Pipe{ends[0], ends[1], GetParam().poll_error, 0};
    saved_input_ = ::dup(STDIN_FILENO);
    ASSERT_EQ(::dup2(pipe_in.read_end, STDIN_FILENO), STDIN_FILENO);
    ASSERT_EQ(::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK), 0);
    std::clearerr(stdin);
    system_calls.poll = fake_poll;
  }
  void TearDown() override {
    system_calls = SystemCalls{};
    if (saved_input_ >= 0) {
      ::dup2(saved_input_, STDIN_FILENO);
      ::close(saved_input_);
    } else {
      ::close(STDIN_FILENO);
    }
    std::clearerr(stdin);
    ::close(pipe_in.read_end);
    if (pipe_in.write_end >= 0) ::close(pipe_in.write_end);
  }

  int saved_input_ = -1;
};

TEST_P(ListWait, WaitsOnOrFailsAsPollSays) {
  write_all(pipe_in.write_end, "a\nb\n");
  batch::PathList list({}, "-", '\n');
  std::vector<std::string> entries;
  while (std::optional<batch::ListEntry> entry = list.next()) entries.push_back(entry->path);
  EXPECT_EQ(entries, GetParam().expected);
  EXPECT_EQ(list.read_failed(), GetParam().read_failed);
  EXPECT_GE(pipe_in.polls, 1);
}

const WaitCase kWaitCases[] = {
    {"Interrupted", EINTR, {"a", "b", "c"}, false},
    {"Failed", ENOMEM, {"a", "b"}, true},
};
INSTANTIATE_TEST_SUITE_P(Faults, ListWait, testing::ValuesIn(kWaitCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace idx2bmp
