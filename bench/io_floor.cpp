// The least a conversion can cost: read the whole image file, write a file as
// long as its 24-bit bitmap, with no work per pixel.
//
//   io_floor stream IMAGE OUTPUT   through one small buffer, reused
//   io_floor memory IMAGE OUTPUT   through one buffer the size of the output
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "floor_io.h"

namespace {

using floor_io::fail;
using floor_io::read_fully;
using floor_io::write_fully;

constexpr std::size_t kStreamBufferSize = 1 << 20;

// The bitmap's length for the image whose first four bytes are given.
std::uint64_t bitmap_size(const std::uint8_t* header) {
  const std::uint64_t width = std::uint64_t{header[0]} << 8 | header[1];
  const std::uint64_t height = std::uint64_t{header[2]} << 8 | header[3];
  if (width == 0 || height == 0) return 0;
  return 54 + (width * 3 + 3) / 4 * 4 * height;
}

// Like the converter, reads all of the image before it creates the output.
int create(const char* path) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) fail(path);
  return fd;
}

void stream(int in, const char* output) {
  std::vector<std::uint8_t> buffer(kStreamBufferSize);
  std::size_t got = read_fully(in, buffer.data(), buffer.size());
  const std::uint64_t size = got < 4 ? 0 : bitmap_size(buffer.data());
  while (got == buffer.size()) got = read_fully(in, buffer.data(), buffer.size());
  int out = create(output);
  for (std::uint64_t left = size; left > 0;) {
    const std::size_t n = left < buffer.size() ? static_cast<std::size_t>(left) : buffer.size();
    write_fully(out, buffer.data(), n);
    left -= n;
  }
  if (::close(out) != 0) fail("close");
}

void in_memory(int in, const char* output) {
  std::uint8_t header[4] = {0, 0, 0, 0};
  const std::uint64_t size = read_fully(in, header, 4) < 4 ? 0 : bitmap_size(header);
  // Zero-filled, so every page is really there, as a converter's output
  // buffer would be once it is filled.
  std::vector<std::uint8_t> buffer(size);
  std::size_t got = read_fully(in, buffer.data(), buffer.size());
  // A malformed, longer image still gets read to its end.
  std::uint8_t rest[65536];
  while (got > 0) got = read_fully(in, rest, sizeof rest);
  int out = create(output);
  write_fully(out, buffer.data(), buffer.size());
  if (::close(out) != 0) fail("close");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "stream") != 0 && std::strcmp(argv[1], "memory") != 0)) {
    std::fprintf(stderr, "usage: io_floor stream|memory IMAGE OUTPUT\n");
    return 2;
  }
  int in = ::open(argv[2], O_RDONLY | O_CLOEXEC);
  if (in < 0) fail(argv[2]);
  if (std::strcmp(argv[1], "stream") == 0) {
    stream(in, argv[3]);
  } else {
    in_memory(in, argv[3]);
  }
  ::close(in);
  return 0;
}
