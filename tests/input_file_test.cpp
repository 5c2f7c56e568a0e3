// The input file: what reads deliver around the end of the file and across
// its buffer and at positions, exclusive and shared holding (also against
// outputs), and the failures of open and create.
#include "files/input_file.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "failures/failure.h"
#include "program_helpers.h"
#ifndef _WIN32
#include "support/child_process.h"
#endif

#ifndef _WIN32
#include <unistd.h>
#endif

namespace idx2bmp {
namespace {

using test::Bytes;

// Filler put into a holder before a read. A byte past the delivered count that no longer has this
// value shows that the read wrote further than it reported.
constexpr std::uint8_t kUntouched = 0xEE;

// One step of a read script: move to position unless it is kStay, then read
// count bytes, expecting exactly these bytes.
constexpr std::uint64_t kStay = ~std::uint64_t{0};
struct ReadStep {
  std::uint64_t position;
  std::size_t count;
  // Its length is also the count the read must return, so a string shorter than count describes a
  // read that meets the end of the data.
  std::string expected;
};

// All steps run on one stream, so each kStay step depends on where the step before it left the
// position, and reordering the table changes what is expected. For example, after "ab" the
// position is 2, so the next 2-byte read finds only "c". The zero-byte read at 0 must leave the
// position at 0, which is why the 3-byte read after it gets "abc".
TEST(InputFileRead, DeliversWhatIsThereAndLeavesTheRestOfTheHolder) {
  test::ScratchDirectory dir;
  const std::string path = dir / "abc";
  test::write_file(path, {'a', 'b', 'c'});
  const ReadStep steps[] = {
      {kStay, 2, "ab"}, {kStay, 2, "c"},                // a 2-byte read delivering one byte
      {kStay, 2, ""},   {kStay, 1, ""},  {100, 2, ""},  // beyond the end
      {kStay, 1, ""},   {1, 1, "b"},     {3, 1, ""},        {0, 5, "abc"},
      {2, 1, "c"},      {0, 0, ""},      {kStay, 3, "abc"},
  };
  InputFile stream = InputFile::open_for_reading(path);
  int n = 0;
  for (const ReadStep& step : steps) {
    SCOPED_TRACE("step " + std::to_string(n++));
    if (step.position != kStay) stream.set_position(step.position);
    // Eight bytes are more than the largest count in the script, 5, so filler remains behind the
    // requested bytes as well as behind the delivered ones.
    std::uint8_t holder[8];
    std::memset(holder, kUntouched, sizeof holder);
    ASSERT_EQ(stream.read(holder, step.count), step.expected.size());
    EXPECT_EQ(std::string(holder, holder + step.expected.size()), step.expected);
    for (std::size_t i = step.expected.size(); i < sizeof holder; ++i)
      EXPECT_EQ(holder[i], kUntouched);
  }
}

TEST(InputFileRead, EmptyFileDeliversNothing) {
  test::ScratchDirectory dir;
  const std::string path = dir / "empty";
  test::write_file(path, {});
  InputFile stream = InputFile::open_for_reading(path);
  std::uint8_t holder[2] = {kUntouched, kUntouched};
  EXPECT_EQ(stream.read(holder, 2), 0u);
  // Moving past the end of an empty file is not a failure in itself; the read that follows simply
  // delivers nothing.
  stream.set_position(1034);
  EXPECT_EQ(stream.read(holder, 1), 0u);
  EXPECT_EQ(holder[0], kUntouched);
}

// Keeps the bytes of the file in memory as the reference, so a read of any size at any position
// can be checked without writing its expected bytes into a table.
class InputFileLargeTest : public testing::Test {
 protected:
  static constexpr std::size_t kSize = 1000000;  // many 64 KiB buffers

  void SetUp() override {
    // Random bytes: no stretch of the file repeats another, so a read from
    // the wrong place shows.
    std::mt19937 random(7);
    content_.resize(kSize);
    // The cast keeps the low 8 bits of each number. With a fixed seed mt19937 gives the same
    // sequence on every run and platform, so a failing position can be reproduced.
    for (auto& byte : content_) byte = static_cast<std::uint8_t>(random());
    test::write_file(path_, content_);
  }

  // Reads like the file itself: count bytes from position, fewer at the end.
  void expect_read(InputFile& stream, std::uint64_t& position, std::size_t count) {
    // The extra byte keeps one filler byte behind the request even when the read delivers all of
    // count.
    Bytes holder(count + 1, kUntouched);
    // The test against kSize comes first because kSize - position is unsigned and would wrap to a
    // huge number beyond the end. At position 999990 a request for 100000 bytes gives min(100000,
    // 10) = 10.
    const std::size_t expected =
        position >= kSize ? 0 : std::min<std::uint64_t>(count, kSize - position);
    ASSERT_EQ(stream.read(holder.data(), count), expected) << count << " bytes at " << position;
    const auto from = content_.begin() + static_cast<std::ptrdiff_t>(position);
    ASSERT_TRUE(
        std::equal(holder.begin(), holder.begin() + static_cast<std::ptrdiff_t>(expected), from))
        << count << " bytes at " << position << " differ from the file";
    ASSERT_TRUE(std::all_of(holder.begin() + static_cast<std::ptrdiff_t>(expected), holder.end(),
                            [](std::uint8_t b) { return b == kUntouched; }))
        << count << " bytes at " << position << " wrote past what was delivered";
    // The caller's position moves by what was delivered, not by what was asked. A read beyond the
    // end therefore leaves it where it was, as the next kStay step assumes. A failed assertion
    // above returns before this line.
    position += expected;
  }

  // Must stay declared before path_, whose initializer uses it: members are initialized in the
  // order of their declaration.
  test::ScratchDirectory dir_;
  std::string path_ = dir_ / "large";
  Bytes content_;
};

TEST_F(InputFileLargeTest, ReadsAroundAndBeyondTheBuffer) {
  struct Step {
    std::uint64_t position;
    std::size_t count;
  };
  // Counts and positions lie around multiples of 65536, where a read ends in, at or just past a
  // buffer. For example, 65537 bytes from 131071 end exactly at 196608, three times 65536. The
  // step at kSize - 70000 takes 65536 bytes and leaves 4464, so the equally large read after it
  // must come up short.
  const Step steps[] = {
      {kStay, 10},
      {kStay, 200000},
      {kStay, 1},
      {5, 70000},
      {kStay, 65536},
      {65535, 2},
      {65536, 1},
      {131071, 65537},
      {kStay, 3},
      {10, 2},
      {kStay, 65526},
      {kStay, 65536},
      {kSize - 1, 2},
      {kStay, 2},
      {kSize + 9, 1},
      {0, kSize + 10},
      {kStay, 1},
      {150000, 65535},
      {140000, 20000},
      {kSize - 10, 100000},
      {kSize - 70000, 65536},
      {kStay, 65536},
      {kSize, 1},
      {kSize - 1, 1},
      // Positions at and just past the end of what the buffer holds.
      {0, 1},
      {65536, 1},
      {0, 1},
      {65537, 2},
      {65535, 1},
      {kStay, 1},
      {kStay, 1},
      {1, 65535},
      {kStay, 1},
      {65536, 1},
      // A large read that starts in the buffer, then a position just before
      // where it ended.
      {0, 10},
      {kStay, 200000},
      {kStay, 1},
      {150000, 10},
  };
  InputFile stream = InputFile::open_for_reading(path_);
  std::uint64_t position = 0;
  for (const Step& step : steps) {
    if (step.position != kStay) {
      stream.set_position(step.position);
      // Follows the move made on the stream, so that expect_read compares with the right part of
      // content_.
      position = step.position;
    }
    expect_read(stream, position, step.count);
  }
}

TEST_F(InputFileLargeTest, RandomMixOfPositionsAndReadSizes) {
  // Tiny reads, which a buffer can serve many times over, mixed with sizes one below, at and one
  // above 65536 and one well beyond it.
  const std::size_t sizes[] = {1, 2, 3, 17, 4096, 65535, 65536, 65537, 100000};
  std::mt19937 random(20240611);
  InputFile stream = InputFile::open_for_reading(path_);
  std::uint64_t position = 0;
  for (int i = 0; i < 2000; ++i) {
    // About one round in three moves; the others read on from where the last read ended, so
    // sequential runs and jumps mix.
    if (random() % 3 == 0) {
      // Half the moves stay near the position, within reach of the buffer.
      const std::uint64_t near = position + random() % 140000;
      // A near move lands from 70000 before to 69999 after the position. The comparison comes
      // before the subtraction because the numbers are unsigned: position 1000 with a draw of 5000
      // gives 6000, which becomes 0 instead of wrapping. The other moves go anywhere, up to 4999
      // bytes past the end.
      position = random() % 2 ? random() % (kSize + 5000) : near < 70000 ? 0 : near - 70000;
      stream.set_position(position);
    }
    expect_read(stream, position, sizes[random() % std::size(sizes)]);
    // A failed ASSERT in expect_read returns only from that helper. Without this check the loop
    // would go on with a position that no longer matches the stream and report many follow-on
    // failures.
    if (HasFatalFailure()) return;
  }
}

TEST(InputFileHolding, OpenFileIsHeldExclusively) {
  test::ScratchDirectory dir;
  const std::string path = dir / "held";
  test::write_file(path, {1, 2, 3});
  {
    InputFile first = InputFile::open_for_reading(path);
    // The second open comes from the same process, so the hold has to work between two streams of
    // one process, not only between programs.
    EXPECT_EQ(test::failure_of([&] { InputFile::open_for_reading(path); }),
              "EFOpenError: Cannot open file " + path);
    EXPECT_EQ(test::failure_of([&] { test::create_in_place(dir, path); }),
              "EFCreateError: Cannot create file " + path);
    // The refused create must not have emptied the file on its way to failing.
    EXPECT_EQ(test::read_file(path), (Bytes{1, 2, 3}));

    // Moving the stream keeps the file held.
    InputFile moved = std::move(first);
    EXPECT_EQ(test::failure_of([&] { InputFile::open_for_reading(path); }),
              "EFOpenError: Cannot open file " + path);
    std::uint8_t byte = 0;
    EXPECT_EQ(moved.read(&byte, 1), 1u);
    EXPECT_EQ(byte, 1);
  }
  // Released by the destructor, and by close.
  InputFile again = InputFile::open_for_reading(path);
  // This stream stays in scope until the end of the test, so the create below can succeed only
  // because close already gave up the hold.
  again.close();
  OutputFile created = test::create_in_place(dir, path);
  EXPECT_EQ(test::failure_of([&] { InputFile::open_for_reading(path); }),
            "EFOpenError: Cannot open file " + path);
  EXPECT_EQ(test::failure_of([&] { test::create_in_place(dir, path); }),
            "EFCreateError: Cannot create file " + path);
  // The output is also still in scope afterwards, so the last open shows that commit itself
  // releases the file.
  created.commit();
  EXPECT_EQ(test::failure_of([&] { InputFile::open_for_reading(path).close(); }), "no failure");
}

TEST(InputFileHolding, SharedReadersLetEachOtherInButNoWriterOrExclusiveOpen) {
  test::ScratchDirectory dir;
  const std::string path = dir / "shared";
  test::write_file(path, {1, 2, 3});
  {
    InputFile first = InputFile::open_for_reading(path, Hold::shared_read);
    InputFile second = InputFile::open_for_reading(path, Hold::shared_read);
    std::uint8_t byte = 0;
    EXPECT_EQ(second.read(&byte, 1), 1u);
    EXPECT_EQ(test::failure_of([&] { InputFile::open_for_reading(path); }),
              "EFOpenError: Cannot open file " + path);
    EXPECT_EQ(test::failure_of([&] { test::create_in_place(dir, path); }),
              "EFCreateError: Cannot create file " + path);
  }
  // Both shared readers are gone with the scope above. Now the order is reversed: an exclusive
  // holder must keep out a later shared reader too.
  InputFile alone = InputFile::open_for_reading(path);
  EXPECT_EQ(test::failure_of([&] { InputFile::open_for_reading(path, Hold::shared_read); }),
            "EFOpenError: Cannot open file " + path);
}

TEST(InputFileReadAt, ReadsAtThePositionAndLeavesTheSequentialReadsAlone) {
  test::ScratchDirectory dir;
  const std::string path = dir / "positions";
  Bytes content(200000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) {
    // The i / 256 term makes neighbouring 256-byte blocks differ. Since 256 * 13 is a multiple of
    // 256, i * 13 alone would repeat in every block, and a read from the wrong block could pass.
    // With it, byte 0 is 0 and byte 256 is 1.
    content[i] = static_cast<std::uint8_t>(i * 13 + i / 256);
  }
  test::write_file(path, content);
  InputFile stream = InputFile::open_for_reading(path);
  EXPECT_EQ(stream.length(), std::optional<std::uint64_t>(content.size()));

  std::uint8_t first[3] = {};
  // Puts the sequential position at 3 before any read_at, so that the last check can tell whether
  // one of them moved it.
  ASSERT_EQ(stream.read(first, 3), 3u);
  struct Case {
    std::uint64_t position;
    std::size_t count;
    std::size_t delivered;
  };
  // Inside, across the end, at it, past it, and a block past the read buffer.
  const Case cases[] = {
      {0, 10, 10}, {199990, 20, 10}, {200000, 5, 0}, {300000, 5, 0}, {70000, 100000, 100000}};
  for (const Case& c : cases) {
    SCOPED_TRACE("at " + std::to_string(c.position));
    Bytes got(c.count, kUntouched);
    ASSERT_EQ(stream.read_at(c.position, got.data(), c.count), c.delivered);
    // Clamped so that the iterator stays within content for positions past the end: 300000 becomes
    // 200000, the end, from which zero bytes are taken.
    const auto start = content.begin() + static_cast<std::ptrdiff_t>(
                                             std::min<std::uint64_t>(c.position, content.size()));
    Bytes expected(start, start + static_cast<std::ptrdiff_t>(c.delivered));
    // Filler stands for the part that must stay untouched, so one comparison checks both parts. At
    // 199990 that is ten bytes of content followed by ten of filler.
    expected.resize(c.count, kUntouched);
    EXPECT_EQ(got, expected);
  }
  std::uint8_t next = 0;
  ASSERT_EQ(stream.read(&next, 1), 1u);
  EXPECT_EQ(next, content[3]) << "the sequential read goes on where it was";
}

#ifndef _WIN32
TEST(InputFileReadAt, PipeHasNoLengthAndNoPositions) {
  test::ScratchDirectory dir;
  const std::string path = dir / "fifo";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // On Linux, opening a fifo for both reading and writing returns at once, while a write-only open
  // would wait for a reader that this same thread has yet to open.
  const int writer = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "abc", 3), 3);
  InputFile stream = InputFile::open_for_reading(path);
  EXPECT_EQ(stream.length(), std::nullopt);
  std::uint8_t byte = 0;
  // Delivering nothing is not enough: the call must also take nothing out of the pipe, or the
  // sequential read below would not get 'a'.
  EXPECT_EQ(stream.read_at(0, &byte, 1), 0u);
  EXPECT_EQ(stream.read(&byte, 1), 1u);
  EXPECT_EQ(byte, 'a');
  ::close(writer);
}
#endif

TEST(InputFileOpen, FailuresNameThePathAsGiven) {
  test::ScratchDirectory dir;
  const std::string missing = dir / "missing";
  // The folder is missing too, so creating fails here as well as opening. The path called missing
  // is used only for opening, since its folder exists.
  const std::string relative_missing = "./no such dir/x";
  struct Case {
    std::string path;
    bool create;
    std::string expected;
  };
  // Each message must end with the path exactly as passed: a trailing slash stays, a relative path
  // is not made absolute, and an empty path leaves the message ending in a space.
  const Case cases[] = {
      {"", false, "EFOpenError: Cannot open file "},
      {dir.path(), false, "EFOpenError: Cannot open file " + dir.path()},
      {dir.path() + "/", false, "EFOpenError: Cannot open file " + dir.path() + "/"},
      {missing, false, "EFOpenError: Cannot open file " + missing},
      {relative_missing, false, "EFOpenError: Cannot open file " + relative_missing},
      {"", true, "EFCreateError: Cannot create file "},
      {dir.path(), true, "EFCreateError: Cannot create file " + dir.path()},
      {relative_missing, true, "EFCreateError: Cannot create file " + relative_missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.create ? "create \"" : "open \"") + c.path + "\"");
    EXPECT_EQ(test::failure_of([&] {
                if (c.create) {
                  test::create_in_place(dir, c.path);
                } else {
                  InputFile::open_for_reading(c.path);
                }
              }),
              c.expected);
  }
  // A failed open for reading must not bring the file into being.
  EXPECT_FALSE(test::file_exists(missing));
}

#ifndef _WIN32
// On a stream that cannot seek, reads go on in sequence whatever position is
// asked for, even one inside the bytes already buffered: the same bytes then
// give the same reads however the writer sent them.
TEST(InputFileRead, PositionsOnAPipeNeverTakeEffect) {
  if (!test::proc_mounted()) GTEST_SKIP() << "no /proc: /dev/fd is a link into it";
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  std::string sent;
  // Forty different characters, 'A' to 'h', so each expected piece can come from one place only.
  for (int i = 0; i < 40; ++i) sent += static_cast<char>('A' + i);
  // All bytes go in before anything reads; so few fit in the pipe without blocking. Closing the
  // write end afterwards lets the last read meet the end of the data instead of waiting.
  ASSERT_EQ(::write(pipe_ends[1], sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  ::close(pipe_ends[1]);
  // The path names the descriptor by number, so the stream must be opened before that descriptor
  // is closed.
  InputFile stream = InputFile::open_for_reading("/dev/fd/" + std::to_string(pipe_ends[0]));
  ::close(pipe_ends[0]);
  // The reads take 4, 4, 2 and 3 bytes in turn, whatever position is set, so the last one starts
  // at byte 13 and gets the 27 that remain of the 30 it asks for.
  const ReadStep steps[] = {
      {kStay, 4, sent.substr(0, 4)}, {1, 4, sent.substr(4, 4)},   {20, 2, sent.substr(8, 2)},
      {0, 3, sent.substr(10, 3)},    {1000, 30, sent.substr(13)},
  };
  for (const ReadStep& step : steps) {
    SCOPED_TRACE("position " + std::to_string(step.position));
    if (step.position != kStay) stream.set_position(step.position);
    std::string got(step.count, '\0');
    got.resize(stream.read(got.data(), step.count));
    EXPECT_EQ(got, step.expected);
  }
}
#endif

}  // namespace
}  // namespace idx2bmp
