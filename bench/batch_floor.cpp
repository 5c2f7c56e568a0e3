// The least a batch can cost: the same files opened, held, read and written
// as idx2bmp-batch does, by the same number of threads, with no work per
// pixel: each image's header, then its pixel rows read at their positions
// from the bottom up in blocks of 64 KiB of indices as idx2bmp reads them,
// each block followed by a write of its rows in the bitmap (zeros), which
// like idx2bmp's ends on a page of the file and carries the rest.
//
//   batch_floor JOBS LOW_TABLE HIGH_TABLE LIST
//
// LIST holds the image paths, each ended by a NUL byte.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "floor_io.h"

namespace {

using floor_io::fail;
using floor_io::read_fully;
using floor_io::write_fully;

// The largest write: 64 KiB of indices at width 2 make 32768 rows of 8
// bytes with their padding, after less than a page carried from the block
// before.
constexpr std::size_t kPageSize = 4096;
constexpr std::size_t kZerosSize = 256 * 1024 + kPageSize;
constexpr std::size_t kReadBlockSize = 64 * 1024;
thread_local std::uint8_t indices[kReadBlockSize];

int open_held(const std::string& path, int flags, int lock) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0 || flock(fd, lock | LOCK_NB) != 0) fail("open " + path);
  return fd;
}

void read_table(const std::string& path, std::vector<std::uint8_t>& buffer) {
  int fd = open_held(path, O_RDONLY, LOCK_SH);
  read_fully(fd, buffer.data(), 8 + 256 * 8);
  ::close(fd);
}

std::string output_path_for(const std::string& image) {
  const std::size_t cut = image.find_last_of("./\\:");
  return (cut != std::string::npos && image[cut] == '.' ? image.substr(0, cut) : image) + ".bmp";
}

void convert(const std::string& image, const std::vector<std::uint8_t>& zeros) {
  int in = open_held(image, O_RDONLY, LOCK_SH);
  std::uint8_t header[4] = {0, 0, 0, 0};
  read_fully(in, header, 4);
  const std::uint64_t width = header[0] << 8 | header[1];
  const std::uint64_t height = header[2] << 8 | header[3];
  const std::uint64_t row_size = (width * 3 + 3) / 4 * 4;
  int out = open_held(output_path_for(image), O_RDWR | O_CREAT, LOCK_EX);
  // As idx2bmp does: an empty file is not cut, since on ext4 a cut to 0
  // makes the close write the new content to disk at once.
  struct stat status;
  if (fstat(out, &status) != 0 || (status.st_size != 0 && ftruncate(out, 0) != 0)) fail("truncate");
  if (width != 0 && height != 0) {
    const std::uint64_t rows_per_block =
        std::clamp<std::uint64_t>(kReadBlockSize / width, 1, height);
    // As idx2bmp does: the headers go with the first rows, and every write
    // but the last ends on a page of the file.
    std::uint64_t file_written = 0;
    for (std::uint64_t written = 0; written < height;) {
      const std::uint64_t rows = std::min(rows_per_block, height - written);
      const std::uint64_t top = height - written - rows;
      if (::pread(in, indices, rows * width, static_cast<off_t>(4 + top * width)) < 0)
        fail("pread");
      written += rows;
      const std::uint64_t end = 54 + written * row_size;
      const std::uint64_t write_to = written == height ? end : end / kPageSize * kPageSize;
      write_fully(out, zeros.data(), write_to - file_written);
      file_written = write_to;
    }
  }
  if (::close(out) != 0) fail("close");
  ::close(in);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: batch_floor JOBS LOW_TABLE HIGH_TABLE LIST\n");
    return 2;
  }
  const int jobs = std::atoi(argv[1]);
  std::vector<std::uint8_t> table(8 + 256 * 8);
  read_table(argv[2], table);
  read_table(argv[3], table);
  std::ifstream list_file(argv[4], std::ios::binary);
  std::vector<std::string> images;
  for (std::string path; std::getline(list_file, path, '\0');) images.push_back(path);

  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < jobs; ++i) {
    workers.emplace_back([&] {
      const std::vector<std::uint8_t> zeros(kZerosSize);
      for (std::size_t k; (k = next.fetch_add(1)) < images.size();) convert(images[k], zeros);
    });
  }
  for (std::thread& worker : workers) worker.join();
  return 0;
}
