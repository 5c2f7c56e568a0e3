// The whole reads and writes of the I/O floor programs, which stop the
// program at the first failure: a floor that fails measures nothing.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace floor_io {

[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, what.c_str(),
               std::strerror(errno));
  std::exit(2);
}

// Reads up to count bytes; fewer only at the end of the file.
inline std::size_t read_fully(int fd, std::uint8_t* data, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t got = ::read(fd, data + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail("read");
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

inline void write_fully(int fd, const std::uint8_t* data, std::size_t count) {
  while (count > 0) {
    ssize_t stored = ::write(fd, data, count);
    if (stored < 0 && errno == EINTR) continue;
    if (stored <= 0) fail("write");
    data += stored;
    count -= static_cast<std::size_t>(stored);
  }
}

}  // namespace floor_io
