// Standard output and error caught in-process through the system-call
// table, in room taken beforehand: a write while allocations fail must not
// allocate.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/posix/system_calls.h"

namespace idx2bmp::test {

// While an object lives, what the program writes to standard output and
// error is kept here instead (up to a limit; the rest is dropped).
class CapturedOutput {
 public:
  CapturedOutput() {
    streams()[0].length = 0;
    streams()[1].length = 0;
    system_calls.write = &write;
  }
  ~CapturedOutput() { system_calls.write = SystemCalls{}.write; }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  std::string output() const { return streams()[0].text(); }
  std::string error() const { return streams()[1].text(); }

 private:
  struct Stream {
    char bytes[1 << 16];
    std::size_t length = 0;
    std::string text() const { return std::string(bytes, length); }
  };
  static Stream* streams() {
    static Stream the_streams[2];
    return the_streams;
  }
  static ssize_t write(int fd, const void* data, std::size_t count) noexcept {
    if (fd != STDOUT_FILENO && fd != STDERR_FILENO) return ::write(fd, data, count);
    static std::mutex mutex;  // the batch's threads write too
    std::lock_guard lock(mutex);
    Stream& stream = streams()[fd == STDOUT_FILENO ? 0 : 1];
    const std::size_t kept = std::min(count, sizeof stream.bytes - stream.length);
    std::string_view(static_cast<const char*>(data), kept).copy(stream.bytes + stream.length, kept);
    stream.length += kept;
    return static_cast<ssize_t>(count);
  }
};

}  // namespace idx2bmp::test
