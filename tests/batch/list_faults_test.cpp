// A list that fails while it is read: a wait in poll on a non-blocking
// standard input that is interrupted or fails (made in-process through the
// table of system calls), and a regular file whose read fails while it is
// counted at open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "batch/path_list.h"
#include "platform/posix/system_calls.h"
#include "support/named_cases.h"

namespace idx2bmp {
namespace {

// A list on a non-blocking standard input whose writer is slow: the reader
// waits in poll, which may be interrupted or fail: either ends the list's
// reading, keeping the entries read before (an interrupted wait is a stop
// request, or the run waking the reader after one, as for a blocked read).
struct WaitCase {
  std::string name;
  int poll_error;  // of the first poll; the later ones are the system's
  std::vector<std::string> expected;
  bool read_failed;
  std::string read_error;  // as the run names it
};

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

// While an object lives, standard input reads the descriptor given.
class StandardInputFrom {
 public:
  explicit StandardInputFrom(int fd) : saved_(::dup(STDIN_FILENO)) {
    ::dup2(fd, STDIN_FILENO);
    std::clearerr(stdin);
  }
  ~StandardInputFrom() {
    if (saved_ >= 0) {
      ::dup2(saved_, STDIN_FILENO);
      ::close(saved_);
    } else {
      ::close(STDIN_FILENO);
    }
    std::clearerr(stdin);
  }
  StandardInputFrom(const StandardInputFrom&) = delete;
  StandardInputFrom& operator=(const StandardInputFrom&) = delete;

 private:
  int saved_;
};

class ListWait : public testing::TestWithParam<WaitCase> {
 protected:
  // The pipe becomes standard input, non-blocking, for the test.
  void SetUp() override {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    pipe_in = Pipe{ends[0], ends[1], GetParam().poll_error, 0};
    ASSERT_EQ(::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK), 0);
    input_.emplace(ends[0]);
    system_calls.poll = fake_poll;
  }
  void TearDown() override {
    system_calls = SystemCalls{};
    input_.reset();
    ::close(pipe_in.read_end);
    if (pipe_in.write_end >= 0) ::close(pipe_in.write_end);
  }

  std::optional<StandardInputFrom> input_;
};

TEST_P(ListWait, WaitsOnOrFailsAsPollSays) {
  write_all(pipe_in.write_end, "a\nb\n");
  batch::PathList list({}, "-", '\n');
  std::vector<std::string> entries;
  while (std::optional<batch::ListEntry> entry = list.next()) entries.push_back(entry->path);
  EXPECT_EQ(entries, GetParam().expected);
  EXPECT_EQ(list.read_failed(), GetParam().read_failed);
  EXPECT_EQ(list.read_error(), GetParam().read_error);
  EXPECT_GE(pipe_in.polls, 1);
}

const WaitCase kWaitCases[] = {
    {"Interrupted", EINTR, {"a", "b"}, true, "interrupted"},
    {"Failed", ENOMEM, {"a", "b"}, true, "out of memory"},
};
INSTANTIATE_NAMED_CASES(Faults, ListWait, testing::ValuesIn(kWaitCases));

// A regular file whose read fails while it is counted at open (here a
// standard input open for writing only): the list is read without a known
// total, and its reading then fails, the operands given all the same.
TEST(ListCount, ReadThatFailsLeavesTheTotalUnknown) {
  char path[] = "/tmp/idx2bmp-list-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "a\nb\n", 4), 4);
  const int write_only = ::open(path, O_WRONLY);
  ::close(fd);
  ::unlink(path);
  ASSERT_GE(write_only, 0);
  std::vector<std::string> entries;
  bool read_failed;
  std::optional<std::size_t> total;
  {
    StandardInputFrom input(write_only);
    batch::PathList list({"operand"}, "-", '\n');
    total = list.known_total();
    while (std::optional<batch::ListEntry> entry = list.next()) entries.push_back(entry->path);
    read_failed = list.read_failed();
  }
  ::close(write_only);
  EXPECT_EQ(total, std::nullopt);
  EXPECT_EQ(entries, std::vector<std::string>{"operand"});
  EXPECT_TRUE(read_failed);
}

}  // namespace
}  // namespace idx2bmp
