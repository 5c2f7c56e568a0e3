// Standard output made non-blocking by a caller: a full pipe says EAGAIN and
// the write waits in poll for room, which may be interrupted (the wait goes
// on) or fail (the write fails, saying why). Made in-process through the
// table the streams call the system by.
#include "platform/standard_streams.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

#include "platform/posix/system_calls.h"
#include "support/named_cases.h"

namespace idx2bmp {
namespace {

struct FullPipeCase {
  std::string name;
  int poll_error;  // of the first wait for room; 0: it succeeds
  std::optional<std::string> expected_error;
  std::string expected_written;
};

// The pipe takes 4 bytes, then is full once, then takes the rest.
struct PipeState {
  std::string written;
  int writes = 0;
  int polls = 0;
  int poll_error = 0;
};
PipeState pipe_out;

ssize_t fake_write(int fd, const void* data, std::size_t count) noexcept {
  if (fd != STDOUT_FILENO) return ::write(fd, data, count);
  if (pipe_out.writes++ == 1) {
    errno = EAGAIN;
    return -1;
  }
  if (pipe_out.writes == 1 && count > 4) count = 4;
  pipe_out.written.append(static_cast<const char*>(data), count);
  return static_cast<ssize_t>(count);
}

int fake_poll(pollfd* fds, nfds_t, int) noexcept {
  if (fds[0].fd != STDOUT_FILENO || fds[0].events != POLLOUT) return -1;
  if (pipe_out.polls++ == 0 && pipe_out.poll_error != 0) {
    errno = pipe_out.poll_error;
    return -1;
  }
  fds[0].revents = POLLOUT;
  return 1;
}

class FullPipe : public testing::TestWithParam<FullPipeCase> {
 protected:
  void SetUp() override {
    pipe_out = PipeState{};
    pipe_out.poll_error = GetParam().poll_error;
    system_calls.write = fake_write;
    system_calls.poll = fake_poll;
  }
  void TearDown() override { system_calls = SystemCalls{}; }
};

TEST_P(FullPipe, WaitsForRoomUnlessTheWaitFails) {
  EXPECT_EQ(write_standard_output_checked("Exception EWriteError\n"), GetParam().expected_error);
  EXPECT_EQ(pipe_out.written, GetParam().expected_written);
  EXPECT_GE(pipe_out.polls, 1);
}

const FullPipeCase kFullPipeCases[] = {
    {"RoomComes", 0, std::nullopt, "Exception EWriteError\n"},
    {"WaitInterrupted", EINTR, std::nullopt, "Exception EWriteError\n"},
    {"WaitFails", ENOMEM, std::strerror(ENOMEM), "Exce"},
};
INSTANTIATE_NAMED_CASES(Faults, FullPipe, testing::ValuesIn(kFullPipeCases));

}  // namespace
}  // namespace idx2bmp
