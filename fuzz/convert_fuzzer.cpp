// libFuzzer target: arbitrary bytes as an image and two colour tables, run
// through ConvertImage on real files, the output checked against the tests'
// shared reference model. Some images go through a FIFO too, which the
// program reads whole before it writes, and must give the same file.
//
// Input layout: a big-endian 16-bit length of the low table, the same for the
// high table, the low table's bytes, the high table's bytes, and the rest is
// the image. Lengths beyond what is left are cut to what is left.
#include <fcntl.h>
#include <sanitizer/allocator_interface.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "convert.h"
#include "failures/failure.h"
#include "support/reference_model.h"

namespace {

// Rasters up to this many pixels are converted and checked; larger ones cost
// too much time a run, except those whose file would pass 4 GiB, which must
// fail before any pixel store is made. Four times the converter's 64 KiB read
// block, so that pixels read in more than one block are reached.
constexpr std::uint64_t kLargestCheckedPixels = std::uint64_t{1} << 18;
constexpr std::uint64_t kLargestBitmapFile = 0xFFFFFFFF;

// A raster refused for its size must be refused without allocating anything
// near its size; the conversion's own buffers stay far below this.
constexpr std::size_t kLargestAllocationWhenRefused = std::size_t{64} << 20;

std::atomic<std::size_t> largest_allocation{0};

void note_allocation(const volatile void*, std::size_t size) {
  std::size_t seen = largest_allocation.load(std::memory_order_relaxed);
  while (size > seen && !largest_allocation.compare_exchange_weak(seen, size)) {
  }
}

void note_free(const volatile void*) {}

// The most virtual memory the process has had, in bytes: it also grows for
// stores mapped straight from the system, which the heap hooks do not see.
std::uint64_t peak_virtual_memory() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return 0;
  char line[256];
  unsigned long long kibibytes = 0;
  while (std::fgets(line, sizeof line, status)) {
    if (std::sscanf(line, "VmPeak: %llu kB", &kibibytes) == 1) break;
  }
  std::fclose(status);
  return std::uint64_t{kibibytes} * 1024;
}

[[noreturn]] void fail(const char* what, std::uint64_t got, std::uint64_t expected) {
  std::fprintf(stderr, "convert_fuzzer: %s: got %llu, expected %llu\n", what,
               static_cast<unsigned long long>(got), static_cast<unsigned long long>(expected));
  std::abort();
}

void expect_equal(const char* what, std::uint64_t got, std::uint64_t expected) {
  if (got != expected) fail(what, got, expected);
}

using idx2bmp::reference::ByteView;

// The files of one process, in a directory of its own made on first use.
struct WorkFiles {
  std::string directory;
  std::string image;
  std::string low_table;
  std::string high_table;
  std::string output;
  std::string fifo_image;
  std::string fifo_output;
};

void remove_work_files();

const WorkFiles& work_files() {
  static const WorkFiles files = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/idx2bmp-fuzz-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) {
      std::perror("convert_fuzzer: mkdtemp");
      std::abort();
    }
    WorkFiles made;
    made.directory = name.data();
    made.image = made.directory + "/image.raw";
    made.low_table = made.directory + "/low.tab";
    made.high_table = made.directory + "/high.tab";
    made.output = made.directory + "/image.bmp";
    made.fifo_image = made.directory + "/fifo.raw";
    made.fifo_output = made.directory + "/fifo.bmp";
    if (mkfifo(made.fifo_image.c_str(), 0600) != 0) {
      std::perror("convert_fuzzer: mkfifo");
      std::abort();
    }
    return made;
  }();
  static const bool cleanup_registered = std::atexit(remove_work_files) == 0;
  (void)cleanup_registered;
  return files;
}

void remove_work_files() {
  const WorkFiles& files = work_files();
  for (const std::string* path : {&files.image, &files.low_table, &files.high_table, &files.output,
                                  &files.fifo_image, &files.fifo_output}) {
    unlink(path->c_str());
  }
  rmdir(files.directory.c_str());
}

void write_file(const std::string& path, ByteView bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror("convert_fuzzer: open for writing");
    std::abort();
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::perror("convert_fuzzer: write");
      std::abort();
    }
    done += static_cast<std::size_t>(n);
  }
  close(fd);
}

// The whole file, or false when it does not exist.
bool read_file(const std::string& path, std::vector<std::uint8_t>& contents) {
  contents.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::uint8_t chunk[1 << 16];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::perror("convert_fuzzer: read");
      std::abort();
    }
    if (n == 0) break;
    contents.insert(contents.end(), chunk, chunk + n);
  }
  close(fd);
  return true;
}

// Takes a big-endian 16-bit length from the front, or what is left of it.
std::uint16_t take_length(ByteView& input) {
  std::uint16_t length = 0;
  for (int i = 0; i < 2 && !input.empty(); ++i, input.remove_prefix(1)) {
    length = static_cast<std::uint16_t>(length << 8 | static_cast<std::uint8_t>(input[0]));
  }
  return length;
}

ByteView take_bytes(ByteView& input, std::size_t wanted) {
  const ByteView taken = input.substr(0, wanted);
  input.remove_prefix(taken.size());
  return taken;
}

// The first byte at which the output differs from the model's file.
[[clang::no_sanitize("coverage")]] void check_output(const char* what,
                                                     const std::vector<std::uint8_t>& output,
                                                     const idx2bmp::reference::Bytes& expected) {
  expect_equal(what, output.size(), expected.size());
  for (std::size_t i = 0; i < output.size(); ++i) {
    const auto expected_byte = static_cast<std::uint8_t>(expected[i]);
    if (output[i] != expected_byte) {
      std::fprintf(stderr, "convert_fuzzer: %s: byte %zu\n", what, i);
      fail(what, output[i], expected_byte);
    }
  }
}

// Converts the image again, sent through a FIFO by a second thread, which
// keeps its end open until the converter has taken every byte or is done:
// then its close is the end of the data.
void convert_through_fifo(const WorkFiles& files, ByteView image) {
  const int writer = open(files.fifo_image.c_str(), O_RDWR | O_CLOEXEC);
  if (writer < 0) {
    std::perror("convert_fuzzer: open the FIFO");
    std::abort();
  }
  std::atomic<bool> done = false;
  std::thread feeder([&] {
    std::size_t sent = 0;
    while (sent < image.size() && !done) {
      ssize_t n = write(writer, image.data() + sent, image.size() - sent);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    int unread = 0;
    while (!done && ioctl(writer, FIONREAD, &unread) == 0 && unread > 0) usleep(100);
    close(writer);
  });
  try {
    idx2bmp::ConvertImage(files.fifo_image, files.low_table, files.high_table);
  } catch (const idx2bmp::Exception& failure) {
    std::fprintf(stderr, "convert_fuzzer: through a FIFO: %s: %s\n", failure.class_name(),
                 failure.message().c_str());
    std::abort();
  }
  done = true;
  feeder.join();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __sanitizer_install_malloc_and_free_hooks(note_allocation, note_free);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteView input(reinterpret_cast<const char*>(data), size);
  const std::uint16_t low_length = take_length(input);
  const std::uint16_t high_length = take_length(input);
  const ByteView low = take_bytes(input, low_length);
  const ByteView high = take_bytes(input, high_length);
  const ByteView image = input;

  const idx2bmp::reference::ImageSize model = idx2bmp::reference::image_size_of(image);
  const std::uint64_t pixels = std::uint64_t{model.width} * model.height;
  const std::uint64_t file_size =
      54 + (std::uint64_t{model.width} * 24 + 31) / 32 * 4 * model.height;
  const bool too_large = pixels > 0 && file_size > kLargestBitmapFile;
  if (pixels > kLargestCheckedPixels && !too_large) return -1;  // not worth its time

  const WorkFiles& files = work_files();
  write_file(files.low_table, low);
  write_file(files.high_table, high);
  write_file(files.image, image);
  // A longer file already standing at the output path must be replaced
  // whole; half the inputs find one there. A refused raster must create none.
  static const std::string stale_output(4096, '\xEE');
  if (size % 2 == 1 && !too_large) {
    write_file(files.output, stale_output);
  } else {
    unlink(files.output.c_str());
  }

  largest_allocation.store(0);
  const std::uint64_t peak_before = too_large ? peak_virtual_memory() : 0;
  try {
    idx2bmp::ConvertImage(files.image, files.low_table, files.high_table);
  } catch (const idx2bmp::EOutOfResources& failure) {
    if (!too_large) {
      std::fprintf(stderr, "convert_fuzzer: %ux%u refused: %s\n", model.width, model.height,
                   failure.message().c_str());
      std::abort();
    }
    if (failure.message() != "Out of system resources") {
      std::fprintf(stderr, "convert_fuzzer: wrong message: %s\n", failure.message().c_str());
      std::abort();
    }
    if (largest_allocation.load() > kLargestAllocationWhenRefused) {
      fail("largest allocation for a refused raster", largest_allocation.load(),
           kLargestAllocationWhenRefused);
    }
    const std::uint64_t peak_growth = peak_virtual_memory() - peak_before;
    if (peak_growth > kLargestAllocationWhenRefused) {
      fail("virtual memory taken for a refused raster", peak_growth, kLargestAllocationWhenRefused);
    }
    std::vector<std::uint8_t> output;
    expect_equal("output file exists after a refused raster", read_file(files.output, output), 0);
    return 0;
  } catch (const idx2bmp::Exception& failure) {
    // With every file in place and writable, nothing else may fail.
    std::fprintf(stderr, "convert_fuzzer: %s: %s\n", failure.class_name(),
                 failure.message().c_str());
    std::abort();
  }
  if (too_large) fail("raster over 4 GiB converted, pixels", pixels, 0);

  std::vector<std::uint8_t> output;
  expect_equal("output file exists", read_file(files.output, output), 1);
  const idx2bmp::reference::Colours palette = idx2bmp::reference::palette_of(low, high);
  const idx2bmp::reference::Bytes expected = idx2bmp::reference::bitmap_of(image, palette);
  check_output("output", output, expected);

  // A FIFO carries the image through the other path: read whole, then
  // written. Its blocking reads slow the run, so only some inputs take it.
  if (size % 3 == 0) {
    unlink(files.fifo_output.c_str());
    // Pipe data left from an input that was not read to its end would
    // belong to the next one: a FIFO loses it once no end is open.
    convert_through_fifo(files, image);
    expect_equal("FIFO output exists", read_file(files.fifo_output, output), 1);
    check_output("output through a FIFO", output, expected);
  }

  // The inputs are left as they were.
  std::vector<std::uint8_t> kept;
  for (const auto& [path, bytes] :
       {std::pair{&files.image, image}, std::pair{&files.low_table, low},
        std::pair{&files.high_table, high}}) {
    if (!read_file(*path, kept) || kept.size() != bytes.size() ||
        (!bytes.empty() && std::memcmp(kept.data(), bytes.data(), bytes.size()) != 0)) {
      std::fprintf(stderr, "convert_fuzzer: input %s changed\n", path->c_str());
      std::abort();
    }
  }
  return 0;
}
