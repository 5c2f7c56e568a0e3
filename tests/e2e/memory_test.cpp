// End-to-end runs short of memory or of room in the bitmap format: rasters
// too large for a bitmap file, address-space limits, and the largest raster.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "support/named_cases.h"

namespace idx2bmp::e2e {
namespace {

// ---------------------------------------------------------------------------
// Rasters too large for a bitmap file

// At 24 bits a row of 65535 pixels takes 196608 bytes, so 21845 such rows
// are the most whose file stays within 4,294,967,295 bytes.
constexpr std::uint16_t kWidestRow = 65535;
constexpr std::uint16_t kMostRowsAtWidest = 21845;
static_assert(54 + 196608ull * kMostRowsAtWidest <= 0xFFFFFFFFull);
static_assert(54 + 196608ull * (kMostRowsAtWidest + 1) > 0xFFFFFFFFull);

struct TooLargeCase {
  std::string name;
  std::uint16_t width;
  std::uint16_t height;
};

const TooLargeCase kTooLargeCases[] = {
    {"Largest", 65535, 65535},
    {"OneRowOverTheLimit", kWidestRow, kMostRowsAtWidest + 1},
    {"OneColumnOverTheLimit", 21846, 65535},  // rows of 65540 bytes
};

using TooLargeTest = EndToEndWith<TooLargeCase>;

TEST_P(TooLargeTest, FailsWithNoOutputFile) {
  put_tables();
  put("pic.raw", reference::image_file(GetParam().width, GetParam().height, index_pattern(100)));
  const Files before = files();

  expect_failure_report(run({"pic.raw", "low.pal", "high.pal"}), "EOutOfResources",
                        "Out of system resources");
  expect_files(files(), before);
}

INSTANTIATE_NAMED_CASES(Sizes, TooLargeTest, testing::ValuesIn(kTooLargeCases));

TEST_F(EndToEnd, TooLargeRasterLeavesAnEarlierOutputAlone) {
  put_tables();
  put("pic.raw", reference::image_file(65535, 65535, ""));
  put("pic.bmp", "an earlier output");
  const Files before = files();

  expect_failure_report(run({"pic.raw", "low.pal", "high.pal"}), "EOutOfResources",
                        "Out of system resources");
  expect_files(files(), before);
}

// Holds a FIFO open for writing with the first bytes of a file in it, so
// that a reader gets them and then waits for more.
class FifoWriter {
 public:
  FifoWriter(const std::string& path, const Bytes& start)
      : fd_(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::write(fd_, start.data(), start.size()), static_cast<ssize_t>(start.size()));
  }
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;
  ~FifoWriter() { ::close(fd_); }

 private:
  int fd_;
};

class OutOfMemoryTest : public EndToEnd {
 protected:
  // The least address space, to 64 KiB, in which the program converts a
  // 1 x 1 image; nothing when even 256 MiB is too little (a sanitizer's
  // shadow).
  std::optional<std::uint64_t> least_address_space() {
    put("tiny.raw", reference::image_file(1, 1, "\x05"));
    auto converts_within = [&](std::uint64_t limit) {
      ChildSetup options;
      options.working_directory = dir_.path();
      options.address_space_limit = limit;
      return program_under_test().run({"tiny.raw", "low.pal", "high.pal"}, options).exit_code == 0;
    };
    return test::least_limit_where(converts_within, 0, 64 << 10);
  }
};

// From just the address space a tiny conversion needs up, in steps smaller
// than any of the conversion's blocks, every run either fails for want of memory
// before the output exists, leaving an earlier output exactly as it was, or
// writes the whole file.
TEST_F(OutOfMemoryTest, EveryRunShortOfMemoryLeavesAnEarlierOutputAlone) {
  SKIP_UNDER_LAUNCHER("address-space limits");
  put_tables();
  const auto least = least_address_space();
  if (!least) GTEST_SKIP() << "the program needs more than 256 MiB of address space here";

  const Bytes image = reference::image_file(2048, 1024, index_pattern(2048 * 1024));
  put("pic.raw", image);
  put("pic.bmp", "an earlier output");
  const Files before = files();
  int failures = 0;
  for (std::uint64_t extra = 0; extra < (std::uint64_t{16} << 20); extra += 256 << 10) {
    SCOPED_TRACE("address space " + std::to_string(*least + extra));
    ChildSetup options;
    options.address_space_limit = *least + extra;
    const ChildRun result = run({"pic.raw", "low.pal", "high.pal"}, options);
    if (result.exit_code == 0) {
      const auto palette =
          reference::palette_of(read_file(at("low.pal")), read_file(at("high.pal")));
      EXPECT_EQ(read_file(at("pic.bmp")), reference::bitmap_of(image, palette));
      break;
    }
    ++failures;
    expect_failure_report(result, "EOutOfResources", "Out of system resources");
    expect_files(files(), before);
    if (HasFailure()) break;
  }
  EXPECT_GT(failures, 0) << "no limit was tight enough to test";
}

// Through a FIFO the whole image is read before the output is created; its
// store is the memory that runs out.
TEST_F(OutOfMemoryTest, ImageThroughAFifoWithoutMemoryLeavesAnEarlierOutputAlone) {
  SKIP_UNDER_LAUNCHER("address-space limits");
  put_tables();
  const auto least = least_address_space();
  if (!least) GTEST_SKIP() << "the program needs more than 256 MiB of address space here";

  ASSERT_EQ(::mkfifo(at("pic.raw").c_str(), 0600), 0);
  FifoWriter writer(at("pic.raw"), reference::image_file(2048, 1024, ""));
  put("pic.bmp", "an earlier output");
  const Files before = files();
  ChildSetup options;
  options.address_space_limit = *least + (256 << 10);
  expect_failure_report(run({"pic.raw", "low.pal", "high.pal"}, options), "EOutOfResources",
                        "Out of system resources");
  expect_files(files(), before);
}

// Reads count bytes of the file at offset.
Bytes read_at(const std::string& path, std::uint64_t offset, std::size_t count) {
  Bytes bytes(count, '\0');
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const ssize_t got = ::pread(fd, bytes.data(), count, static_cast<off_t>(offset));
  ::close(fd);
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return bytes;
}

// Writes a 4 GiB file and needs some 1.5 GB of memory: only on request.
TEST_F(EndToEnd, ConvertsTheLargestRaster) {
  if (environment("IDX2BMP_TEST_HUGE") != "1") {
    GTEST_SKIP() << "set IDX2BMP_TEST_HUGE=1 to convert a raster whose file is 4 GiB";
  }
  const std::uint64_t file_size = 54 + reference::row_size(kWidestRow) * kMostRowsAtWidest;
  struct statvfs space {};
  ASSERT_EQ(::statvfs(dir_.path().c_str(), &space), 0);
  if (std::uint64_t{space.f_bavail} * space.f_frsize < file_size + (256u << 20)) {
    GTEST_SKIP() << "not enough free space in " << dir_.path();
  }
  const auto palette = put_tables();
  // The first row and a bit of the second; every later pixel repeats the last.
  const Bytes pixels = index_pattern(kWidestRow + 20, 9);
  put("pic.raw", reference::image_file(kWidestRow, kMostRowsAtWidest, pixels));

  ChildSetup options;
  options.timeout = std::chrono::seconds(1800);
  expect_silent_success(run({"pic.raw", "low.pal", "high.pal"}, options));

  const std::string output = at("pic.bmp");
  ASSERT_EQ(fs::file_size(output), file_size);
  EXPECT_EQ(read_at(output, 0, 54), reference::bitmap_headers(kWidestRow, kMostRowsAtWidest));
  auto expected_row = [&](auto index_at) {
    std::vector<reference::Colour> row(kWidestRow);
    for (std::size_t x = 0; x < row.size(); ++x) row[x] = palette[index_at(x)];
    return reference::encode_bitmap(kWidestRow, 1, row).substr(54);
  };
  const auto last = static_cast<std::uint8_t>(pixels.back());
  const std::uint64_t row = reference::row_size(kWidestRow);
  const auto from_pixels = [&](std::size_t i) { return static_cast<std::uint8_t>(pixels[i]); };
  // The file runs bottom-up: the top row is its last.
  EXPECT_EQ(read_at(output, 54 + row * (kMostRowsAtWidest - 1), row),
            expected_row([&](std::size_t x) { return from_pixels(x); }));
  EXPECT_EQ(
      read_at(output, 54 + row * (kMostRowsAtWidest - 2), row),
      expected_row([&](std::size_t x) { return x < 20 ? from_pixels(kWidestRow + x) : last; }));
  EXPECT_EQ(read_at(output, 54, row), expected_row([&](std::size_t) { return last; }));
  EXPECT_EQ(read_at(output, 54 + row * 10000, row),
            expected_row([&](std::size_t) { return last; }));
}

}  // namespace
}  // namespace idx2bmp::e2e
