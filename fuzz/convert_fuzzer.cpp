// libFuzzer target: arbitrary bytes as an image and two colour tables, run
// through ConvertImage on real files, the output checked against a small
// model of the conversion written independently of the program.
//
// Input layout: a big-endian 16-bit length of the low table, the same for the
// high table, the low table's bytes, the high table's bytes, and the rest is
// the image. Lengths beyond what is left are cut to what is left.
#include <fcntl.h>
#include <sanitizer/allocator_interface.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "convert.h"
#include "platform/failure.h"

namespace {

// Rasters up to this many pixels are converted and checked; larger ones cost
// too much time a run, except those whose file would pass 4 GiB, which must
// fail before any pixel store is made. Twice the converter's 1 MiB read block,
// so that pixels read in more than one block are reached.
constexpr std::uint64_t kLargestCheckedPixels = std::uint64_t{1} << 21;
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

struct Bytes {
  const std::uint8_t* data;
  std::size_t size;
};

// The files of one process, in a directory of its own made on first use.
struct WorkFiles {
  std::string directory;
  std::string image;
  std::string low_table;
  std::string high_table;
  std::string output;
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
    return made;
  }();
  static const bool cleanup_registered = std::atexit(remove_work_files) == 0;
  (void)cleanup_registered;
  return files;
}

void remove_work_files() {
  const WorkFiles& files = work_files();
  for (const std::string* path : {&files.image, &files.low_table, &files.high_table, &files.output}) {
    unlink(path->c_str());
  }
  rmdir(files.directory.c_str());
}

void write_file(const std::string& path, Bytes bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror("convert_fuzzer: open for writing");
    std::abort();
  }
  std::size_t done = 0;
  while (done < bytes.size) {
    ssize_t n = write(fd, bytes.data + done, bytes.size - done);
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
std::uint16_t take_length(Bytes& input) {
  std::uint16_t length = 0;
  for (int i = 0; i < 2 && input.size > 0; ++i, ++input.data, --input.size) {
    length = static_cast<std::uint16_t>(length << 8 | input.data[0]);
  }
  return length;
}

Bytes take_bytes(Bytes& input, std::size_t wanted) {
  Bytes taken{input.data, wanted < input.size ? wanted : input.size};
  input.data += taken.size;
  input.size -= taken.size;
  return taken;
}

// The model: each read is of the byte at its offset when the file reaches
// it, and a holder that gets nothing keeps what it had, 0 at first.
struct Holder {
  std::uint8_t value = 0;
  void read_at(Bytes file, std::size_t offset) {
    if (offset < file.size) value = file.data[offset];
  }
};

using ModelPalette = std::array<std::uint32_t, 256>;

ModelPalette model_palette(Bytes low, Bytes high) {
  ModelPalette palette{};
  Holder red, green, blue;
  for (int k = 0; k < 256; ++k) {
    Bytes file = k < 128 ? low : high;
    std::size_t entry = 8 * static_cast<std::size_t>(k);
    // Two one-byte reads into each holder, in file order; the second stays.
    red.read_at(file, entry + 10);
    red.read_at(file, entry + 11);
    green.read_at(file, entry + 12);
    green.read_at(file, entry + 13);
    blue.read_at(file, entry + 14);
    blue.read_at(file, entry + 15);
    palette[k] = std::uint32_t{red.value} | std::uint32_t{green.value} << 8 |
                 std::uint32_t{blue.value} << 16;
  }
  return palette;
}

struct ModelSize {
  std::uint32_t width;
  std::uint32_t height;
};

// Each field is read as two bytes into a holder of two zero bytes, most
// significant first; a field cut short keeps its zero low byte.
ModelSize model_size(Bytes image) {
  std::uint8_t field[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i < 4 && i < image.size; ++i) field[i] = image.data[i];
  return {std::uint32_t{field[0]} << 8 | field[1], std::uint32_t{field[2]} << 8 | field[3]};
}

std::uint32_t get_u16(const std::vector<std::uint8_t>& file, std::size_t offset) {
  return std::uint32_t{file[offset]} | std::uint32_t{file[offset + 1]} << 8;
}

std::uint32_t get_u32(const std::vector<std::uint8_t>& file, std::size_t offset) {
  return get_u16(file, offset) | get_u16(file, offset + 2) << 16;
}

// The check's own comparisons carry no hint for the fuzzer and cost a
// coverage callback a pixel, so they are left uninstrumented.
[[clang::no_sanitize("coverage")]] void check_bitmap(const std::vector<std::uint8_t>& file, ModelSize size, Bytes image,
                  const ModelPalette& palette) {
  const std::uint64_t row_size = (std::uint64_t{size.width} * 24 + 31) / 32 * 4;
  const std::uint64_t image_size = row_size * size.height;
  expect_equal("file length", file.size(), 54 + image_size);

  expect_equal("bfType", get_u16(file, 0), 0x4D42);
  expect_equal("bfSize", get_u32(file, 2), file.size());
  expect_equal("bfReserved", get_u32(file, 6), 0);
  expect_equal("bfOffBits", get_u32(file, 10), 54);
  expect_equal("biSize", get_u32(file, 14), 40);
  expect_equal("biWidth", get_u32(file, 18), size.width);
  expect_equal("biHeight", get_u32(file, 22), size.height);
  expect_equal("biPlanes", get_u16(file, 26), 1);
  expect_equal("biBitCount", get_u16(file, 28), 24);
  expect_equal("biCompression", get_u32(file, 30), 0);
  expect_equal("biSizeImage", get_u32(file, 34), image_size);
  for (std::size_t offset = 38; offset < 54; offset += 4) {
    expect_equal("pels per metre, colours used, colours important", get_u32(file, offset), 0);
  }

  // Pixel i in reading order takes the i-th pixel byte's colour, or once the
  // bytes run out that of the last byte read (index 0 when none was).
  const std::size_t pixels_in_file = image.size > 4 ? image.size - 4 : 0;
  const std::uint8_t last_index = pixels_in_file > 0 ? image.data[image.size - 1] : 0;
  std::size_t i = 0;
  for (std::uint32_t y = 0; y < size.height; ++y) {
    const std::size_t row = 54 + static_cast<std::size_t>((size.height - 1 - y) * row_size);
    for (std::uint32_t x = 0; x < size.width; ++x, ++i) {
      const std::uint8_t index = i < pixels_in_file ? image.data[4 + i] : last_index;
      const std::uint32_t colour = palette[index];
      const std::uint8_t* pixel = file.data() + row + 3 * std::size_t{x};
      const std::uint32_t stored =
          std::uint32_t{pixel[2]} | std::uint32_t{pixel[1]} << 8 | std::uint32_t{pixel[0]} << 16;
      if (stored != colour) {
        std::fprintf(stderr, "convert_fuzzer: pixel (%u, %u) of index %u\n", x, y, index);
        fail("pixel colour", stored, colour);
      }
    }
    for (std::size_t pad = 3 * std::size_t{size.width}; pad < row_size; ++pad) {
      expect_equal("row padding", file[row + pad], 0);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __sanitizer_install_malloc_and_free_hooks(note_allocation, note_free);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes input{data, size};
  const std::uint16_t low_length = take_length(input);
  const std::uint16_t high_length = take_length(input);
  const Bytes low = take_bytes(input, low_length);
  const Bytes high = take_bytes(input, high_length);
  const Bytes image = input;

  const ModelSize model = model_size(image);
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
  static const std::vector<std::uint8_t> stale_output(4096, 0xEE);
  if (size % 2 == 1 && !too_large) {
    write_file(files.output, {stale_output.data(), stale_output.size()});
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
      fail("virtual memory taken for a refused raster", peak_growth,
           kLargestAllocationWhenRefused);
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
  if (pixels == 0) {
    expect_equal("length of the file of an empty raster", output.size(), 0);
  } else {
    check_bitmap(output, model, image, model_palette(low, high));
  }

  // The inputs are left as they were.
  std::vector<std::uint8_t> kept;
  for (const auto& [path, bytes] :
       {std::pair{&files.image, image}, std::pair{&files.low_table, low},
        std::pair{&files.high_table, high}}) {
    if (!read_file(*path, kept) || kept.size() != bytes.size ||
        (bytes.size > 0 && std::memcmp(kept.data(), bytes.data, bytes.size) != 0)) {
      std::fprintf(stderr, "convert_fuzzer: input %s changed\n", path->c_str());
      std::abort();
    }
  }
  return 0;
}
