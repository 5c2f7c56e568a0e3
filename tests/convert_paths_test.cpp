// The two ways the pixel rows reach the output: read at their positions
// from a regular file, or read whole first from a stream that cannot be read
// at positions (a FIFO, a /proc file). Both must give the same file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "convert.h"
#include "files/input_file.h"
#include "platform/write_signals.h"
#include "program_helpers.h"
#ifdef __linux__
#include "support/child_process.h"
#endif
#include "support/named_cases.h"
#include "support/reference_model.h"

namespace idx2bmp {
namespace {

using test::Bytes;

// Sends the bytes into the FIFO from a second thread; its end stays open
// until the reader has taken them all or the test is done, and its close
// then ends the data.
class FifoFeeder {
 public:
  FifoFeeder(const std::string& path, const Bytes& bytes) : bytes_(bytes) {
    writer_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(writer_, 0);
    thread_ = std::thread([this] { feed(); });
  }
  ~FifoFeeder() {
    done_ = true;
    thread_.join();
  }

 private:
  void feed() {
    std::size_t sent = 0;
    while (sent < bytes_.size() && !done_) {
      const ssize_t n = ::write(writer_, bytes_.data() + sent, bytes_.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    int unread = 0;
    while (!done_ && ioctl(writer_, FIONREAD, &unread) == 0 && unread > 0) usleep(200);
    ::close(writer_);
  }

  const Bytes& bytes_;
  int writer_ = -1;
  std::atomic<bool> done_ = false;
  std::thread thread_;
};

Bytes index_pattern(std::size_t count) {
  Bytes pixels(count, '\0');
  for (std::size_t i = 0; i < count; ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 1000);
  return pixels;
}

struct PathCase {
  const char* name;
  std::uint16_t width;
  std::uint16_t height;
  std::size_t pixel_bytes;  // how many follow the header
};

// Whole, short in several places (the short row among the first rows the
// bottom-up reads reach, and far from them), no pixel byte, trailing bytes,
// and more rows than one read block holds.
constexpr PathCase kPathCases[] = {
    {"Whole", 47, 33, 47 * 33},
    {"ShortInTheLastRows", 47, 33, 47 * 33 - 20},
    {"ShortInTheFirstRow", 47, 33, 5},
    {"NoPixelByte", 5, 4, 0},
    {"TrailingBytes", 3, 2, 6 + 100},
    {"ManyReadBlocks", 1500, 2000, 1500 * 2000},
    {"ShortAcrossReadBlocks", 1500, 2000, 1500 * 1200 + 7},
};

class PixelPathTest : public testing::TestWithParam<PathCase> {};

TEST_P(PixelPathTest, RegularFileAndFifoGiveTheModelsFile) {
  const PathCase& c = GetParam();
  test::ScratchDirectory dir;
  const Bytes image = reference::image_file(c.width, c.height, index_pattern(c.pixel_bytes));
  const Palette palette = reference::sample_colours(3);
  const Bytes expected = reference::bitmap_of(image, palette);

  // Either way the bytes the image lacks are known, without a second read.
  const std::uint64_t pixels = std::uint64_t{c.width} * c.height;
  const std::uint64_t lacked = c.pixel_bytes < pixels ? pixels - c.pixel_bytes : 0;
  std::optional<std::uint64_t> file_lacked, fifo_lacked;
  ConversionSettings settings;

  test::write_file(dir / "file.raw", image);
  settings.lacked_bytes = &file_lacked;
  convert_to_bitmap(dir / "file.raw", dir / "file.bmp", palette, settings);
  const Bytes from_file = test::read_file(dir / "file.bmp");

  ASSERT_EQ(mkfifo((dir / "fifo.raw").c_str(), 0600), 0);
  {
    FifoFeeder feeder(dir / "fifo.raw", image);
    settings.lacked_bytes = &fifo_lacked;
    convert_to_bitmap(dir / "fifo.raw", dir / "fifo.bmp", palette, settings);
  }
  const Bytes from_fifo = test::read_file(dir / "fifo.bmp");

  EXPECT_TRUE(from_file == expected) << "regular file: " << from_file.size() << " bytes";
  EXPECT_TRUE(from_fifo == from_file) << "FIFO: " << from_fifo.size() << " bytes";
  EXPECT_EQ(file_lacked, lacked);
  EXPECT_EQ(fifo_lacked, lacked);

  // Refused, a short image fails before its output exists, by either path.
  if (lacked == 0) return;
  settings.refuse_short = true;
  EXPECT_EQ(test::failure_of([&] {
              convert_to_bitmap(dir / "file.raw", dir / "strict.bmp", palette, settings);
            }),
            "EReadError: Image short by " + std::to_string(lacked) + " bytes");
  {
    FifoFeeder feeder(dir / "fifo.raw", image);
    EXPECT_EQ(test::reason_of([&] {
                convert_to_bitmap(dir / "fifo.raw", dir / "strict.bmp", palette, settings);
              }),
              "short image");
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "strict.bmp"));
}

INSTANTIATE_NAMED_CASES(Images, PixelPathTest, testing::ValuesIn(kPathCases));

#ifdef __linux__
// /proc files report length 0 whatever they hold: the reads must not be
// taken at that word. The thread's name is an image of the test's choosing.
TEST(PixelPath, ProcFileIsReadWholeNotByItsLength) {
  if (!test::proc_mounted()) GTEST_SKIP() << "no /proc: the image is a file in it";
  test::ScratchDirectory dir;
  char old_name[17] = {};
  ASSERT_EQ(prctl(PR_GET_NAME, old_name), 0);
  const char name[] = "\x01\x03\x01\x02pixelbytes";  // 259 x 258, then "pixelbytes\n"
  ASSERT_EQ(prctl(PR_SET_NAME, name), 0);
  ASSERT_EQ(symlink("/proc/thread-self/comm", (dir / "comm.raw").c_str()), 0);
  const Palette palette = reference::sample_colours(4);
  convert_to_bitmap(dir / "comm.raw", dir / "comm.bmp", palette);
  prctl(PR_SET_NAME, old_name);

  Bytes image(name, name + sizeof name - 1);
  image.push_back('\n');
  EXPECT_TRUE(test::read_file(dir / "comm.bmp") == reference::bitmap_of(image, palette));
}
#endif

// A write that fails while the second thread encodes the blocks after it
// ends the run with the write's failure; the thread stops and is joined.
// The output is a FIFO whose reader goes after the first megabyte.
TEST(PixelPath, FailingWriteEndsTheRunWhileBlocksAreEncodedAhead) {
  ignore_write_signals();  // as the program does at start-up
  test::ScratchDirectory dir;
  const std::string image = dir / "gone.raw";
  test::write_file(image, reference::image_file(1500, 2000, index_pattern(3000000)));
  ASSERT_EQ(mkfifo((dir / "gone.bmp").c_str(), 0600), 0);
  // Opened for writing too, so that its reads wait for the conversion's
  // data instead of seeing an end of file before the conversion opens it.
  const int reader = ::open((dir / "gone.bmp").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::thread first_megabyte([reader] {
    std::vector<std::uint8_t> chunk(1 << 16);
    for (std::size_t taken = 0; taken < (1u << 20);) {
      const ssize_t n = ::read(reader, chunk.data(), chunk.size());
      if (n <= 0) break;
      taken += static_cast<std::size_t>(n);
    }
    ::close(reader);
  });
  const Palette palette = reference::sample_colours(7);
  EXPECT_EQ(test::failure_of([&] { convert_to_bitmap(image, dir / "gone.bmp", palette); }),
            "EWriteError: Stream write error");
  first_megabyte.join();
}

// A cancelled conversion stops before its next block of rows: set before
// the start, no output is made; set while the rows go into a FIFO, no row
// is written after the one under way.
TEST(Cancel, StopsBeforeTheOutputOrBetweenBlocksOfRows) {
  ignore_write_signals();
  test::ScratchDirectory dir;
  const std::string image = dir / "big.raw";
  test::write_file(image, reference::image_file(1500, 2000, index_pattern(3000000)));
  const Palette palette = reference::sample_colours(2);
  std::atomic<bool> cancelled = true;
  EXPECT_THROW(convert_to_bitmap(image, dir / "never.bmp", palette, {.cancelled = &cancelled}),
               ConversionCancelled);
  EXPECT_FALSE(test::file_exists(dir / "never.bmp"));

  cancelled = false;
  ASSERT_EQ(mkfifo((dir / "big.bmp").c_str(), 0600), 0);
  const int reader = ::open((dir / "big.bmp").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::size_t taken = 0;
  std::atomic<bool> returned = false;
  // Reads until the conversion has returned and the FIFO is empty: the
  // reader's own write end keeps it from ever seeing an end of file.
  std::thread reading([&] {
    std::vector<std::uint8_t> chunk(1 << 16);
    for (;;) {
      pollfd readable{reader, POLLIN, 0};
      if (poll(&readable, 1, 10) > 0) {
        const ssize_t n = ::read(reader, chunk.data(), chunk.size());
        if (n <= 0) break;
        taken += static_cast<std::size_t>(n);
        if (taken >= (1u << 20)) cancelled = true;
      } else if (returned) {
        break;
      }
    }
  });
  EXPECT_THROW(convert_to_bitmap(image, dir / "big.bmp", palette, {.cancelled = &cancelled}),
               ConversionCancelled);
  returned = true;
  reading.join();
  ::close(reader);
  EXPECT_LT(taken, std::size_t{54} + 1500 * 3 * 2000 / 2);
}

// A shared hold lets another reader of the image and its tables in while
// the conversion runs.
TEST(SharedHold, ConvertsWhileAnotherReaderHoldsTheImage) {
  test::ScratchDirectory dir;
  const Bytes image = reference::image_file(3, 2, index_pattern(6));
  test::write_file(dir / "pic.raw", image);
  const Palette palette = reference::sample_colours(6);
  InputFile other = InputFile::open_for_reading(dir / "pic.raw", Hold::shared_read);
  convert_to_bitmap(dir / "pic.raw", dir / "pic.bmp", palette, {.image_hold = Hold::shared_read});
  EXPECT_TRUE(test::read_file(dir / "pic.bmp") == reference::bitmap_of(image, palette));
  EXPECT_EQ(test::failure_of([&] { convert_to_bitmap(dir / "pic.raw", dir / "pic.bmp", palette); }),
            "EFOpenError: Cannot open file " + dir / "pic.raw");
}

}  // namespace
}  // namespace idx2bmp
