// Faults of the system's file calls, made in-process through the platform's
// table of system calls: writes that fall short, a close that loses written
// data, a refused rename, no descriptor free. Each leaves the output as its rule promises.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "convert.h"
#include "platform/posix/system_calls.h"
#include "program_helpers.h"
#include "support/failing_calls.h"
#include "support/named_cases.h"
#include "support/reference_model.h"

namespace idx2bmp {
namespace {

using test::Bytes;

// What the calls put in front of the system's own do; the calls are plain
// functions, so they find it here.
struct Faults {
  std::optional<std::uint64_t> bytes_taken;  // writes stop once this many are stored
  std::size_t longest_write = SIZE_MAX;      // a write stores at most this many bytes
  bool close_loses_data = false;             // the output's close says written data was lost
  std::uint64_t stored = 0;
  int output = -1;  // the file the writes went to
};
Faults faults;

ssize_t faulty_write(int file, const void* data, std::size_t count) {
  faults.output = file;
  if (count > faults.longest_write) count = faults.longest_write;
  if (faults.bytes_taken && faults.stored + count > *faults.bytes_taken) {
    count = static_cast<std::size_t>(*faults.bytes_taken - faults.stored);
  }
  if (count == 0) {
    errno = ENOSPC;
    return -1;
  }
  const ssize_t written = ::write(file, data, count);
  if (written > 0) faults.stored += static_cast<std::uint64_t>(written);
  return written;
}

int faulty_close(int file) {
  const int closed = ::close(file);
  if (closed != 0 || !(faults.close_loses_data && file == faults.output)) return closed;
  errno = EIO;
  return -1;
}

class NativeFaults : public testing::Test {
 protected:
  void SetUp() override {
    faults = Faults{};
    system_calls.write = faulty_write;
    system_calls.close = faulty_close;
    test::write_file(image_, image_bytes_);
  }
  void TearDown() override { system_calls = SystemCalls{}; }

  void convert(OutputReplacement replacement) {
    ConversionSettings settings;
    settings.replacement = replacement;
    convert_to_bitmap(image_, output_, palette_, settings);
  }

  // The files in the directory but the image, by name.
  std::string entries_but_the_image() const {
    std::string names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name != "pic.raw") names += name + " ";
    }
    return names;
  }

  test::ScratchDirectory dir_;
  const std::string image_ = dir_ / "pic.raw";
  const std::string output_ = dir_ / "pic.bmp";
  // 40 x 30: a 3654-byte bitmap.
  const Bytes image_bytes_ = [] {
    Bytes pixels(1200, '\0');
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7);
    return reference::image_file(40, 30, pixels);
  }();
  const Palette palette_ = reference::sample_colours(5);
  const Bytes bitmap_ = reference::bitmap_of(image_bytes_, palette_);
  const Bytes earlier_ = Bytes(5000, '\x5A');
};

struct ShortWriteCase {
  std::string name;
  std::uint64_t bytes_taken;
};

class ShortWrite : public NativeFaults, public testing::WithParamInterface<ShortWriteCase> {};

// In place, as idx2bmp writes: the bytes stored before the write fell short
// stay, and nothing of the earlier file after them.
TEST_P(ShortWrite, InPlaceLeavesWhatWasWritten) {
  test::write_file(output_, earlier_);
  faults.bytes_taken = GetParam().bytes_taken;
  EXPECT_EQ(test::failure_of([&] { convert(OutputReplacement::in_place); }),
            "EWriteError: Stream write error");
  const Bytes expected(bitmap_.begin(),
                       bitmap_.begin() + static_cast<std::ptrdiff_t>(GetParam().bytes_taken));
  EXPECT_TRUE(test::read_file(output_) == expected);
}

// Whole or nothing, as idx2bmp-batch writes: the earlier output stays and no
// temporary file is left.
TEST_P(ShortWrite, WholeOrNothingKeepsTheEarlierOutput) {
  test::write_file(output_, earlier_);
  faults.bytes_taken = GetParam().bytes_taken;
  EXPECT_EQ(test::failure_of([&] { convert(OutputReplacement::whole_or_nothing); }),
            "EWriteError: Stream write error");
  EXPECT_TRUE(test::read_file(output_) == earlier_);
  EXPECT_EQ(entries_but_the_image(), "pic.bmp ");
}

const ShortWriteCase kShortWriteCases[] = {
    {"NothingFits", 0},        {"InsideTheFileHeader", 10},         {"JustTheHeaders", 54},
    {"InsideThePixels", 1000}, {"OneByteShort", 54 + 120 * 30 - 1},
};
INSTANTIATE_NAMED_CASES(Faults, ShortWrite, testing::ValuesIn(kShortWriteCases));

// A system that stores a little at a time is no failure: the rest is
// written after it.
TEST_F(NativeFaults, WritesThatStoreLessThanAskedGoOnToTheEnd) {
  faults.longest_write = 7;
  convert(OutputReplacement::in_place);
  EXPECT_TRUE(test::read_file(output_) == bitmap_);
}

TEST_F(NativeFaults, CloseThatLosesWrittenDataNeverReplacesTheEarlierOutput) {
  test::write_file(output_, earlier_);
  faults.close_loses_data = true;
  EXPECT_EQ(test::failure_of([&] { convert(OutputReplacement::whole_or_nothing); }),
            "EWriteError: Stream write error");
  EXPECT_TRUE(test::read_file(output_) == earlier_);
  EXPECT_EQ(entries_but_the_image(), "pic.bmp ");
}

// Without an earlier output the bitmap may be written under no name first
// (Linux); a close that loses data still leaves no file of the output's name.
TEST_F(NativeFaults, CloseThatLosesWrittenDataLeavesNoNewOutput) {
  faults.close_loses_data = true;
  EXPECT_EQ(test::failure_of([&] { convert(OutputReplacement::whole_or_nothing); }),
            "EWriteError: Stream write error");
  EXPECT_EQ(entries_but_the_image(), "");
}

TEST_F(NativeFaults, InPlaceCloseThatLosesWrittenDataIsAWriteError) {
  faults.close_loses_data = true;
  EXPECT_EQ(test::failure_of([&] { convert(OutputReplacement::in_place); }),
            "EWriteError: Stream write error");
}

TEST_F(NativeFaults, RefusedRenameKeepsTheEarlierOutputAndRemovesTheTemporaryFile) {
  test::write_file(output_, earlier_);
  const test::FailingCall<&SystemCalls::rename> refused({.from_then_on = true, .error = EACCES});
  EXPECT_EQ(test::failure_of([&] { convert(OutputReplacement::whole_or_nothing); }),
            "EFCreateError: Cannot create file " + output_);
  EXPECT_TRUE(test::read_file(output_) == earlier_);
  EXPECT_EQ(entries_but_the_image(), "pic.bmp ");
}

// The failure carries the reason of the call that failed, in the fixed
// words of the batch's joblog; the report stays without it.
struct ReasonCase {
  std::string name;
  int open_error;  // of the output's create, 0: the writes fail instead
  int write_error;
  std::string reason;
};

class FailureReason : public NativeFaults, public testing::WithParamInterface<ReasonCase> {};

TEST_P(FailureReason, IsTheFailingCallsInWords) {
  const ReasonCase& c = GetParam();
  std::optional<test::FailingCall<&SystemCalls::open>> open_fails;
  std::optional<test::FailingCall<&SystemCalls::write>> write_fails;
  if (c.open_error != 0) {
    open_fails.emplace(test::CallFailure{.nth = 1, .from_then_on = true, .error = c.open_error});
  } else {
    write_fails.emplace(test::CallFailure{.from_then_on = true, .error = c.write_error});
  }
  EXPECT_EQ(test::reason_of([&] { convert(OutputReplacement::in_place); }), c.reason);
}

const ReasonCase kReasonCases[] = {
    {"PermissionDenied", EACCES, 0, "permission denied"},
    {"ReadOnly", EROFS, 0, "read-only file system"},
    {"NameTooLong", ENAMETOOLONG, 0, "name too long"},
    {"Unknown", ENOEXEC, 0, "system error"},
    {"DiskFull", 0, ENOSPC, "no space left"},
    {"QuotaFull", 0, EDQUOT, "no space left"},
    {"FileTooLarge", 0, EFBIG, "file too large"},
    {"DeviceFault", 0, EIO, "input/output error"},
};
INSTANTIATE_NAMED_CASES(Faults, FailureReason, testing::ValuesIn(kReasonCases));

// Every open a durable replacement makes (the image, the earlier output,
// the new file, its folder) that finds no descriptor free, in the process
// or the system, waits for one and goes on: the conversion is whole.
TEST_F(NativeFaults, OpenWithNoDescriptorFreeWaitsForOne) {
  for (const int error : {EMFILE, ENFILE}) {
    for (std::uint64_t nth = 0; nth < 4; ++nth) {
      SCOPED_TRACE("open " + std::to_string(nth) + ", error " + std::to_string(error));
      test::write_file(output_, earlier_);
      const test::FailingCall<&SystemCalls::open> out_of_descriptors({.nth = nth, .error = error});
      ConversionSettings settings;
      settings.replacement = OutputReplacement::whole_or_nothing;
      settings.durable = true;
      convert_to_bitmap(image_, output_, palette_, settings);
      EXPECT_EQ(out_of_descriptors.failed(), 1u);
      EXPECT_TRUE(test::read_file(output_) == bitmap_);
      EXPECT_EQ(entries_but_the_image(), "pic.bmp ");
    }
  }
}

}  // namespace
}  // namespace idx2bmp
