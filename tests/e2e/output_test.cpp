// End-to-end outputs that cannot be created or written, and standard
// streams that cannot take the report or are closed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"
#include "support/named_cases.h"

namespace idx2bmp::e2e {
namespace {

// ---------------------------------------------------------------------------
// Outputs that cannot be created or written

TEST_F(EndToEnd, OutputPathIsADirectory) {
  put_inputs();
  fs::create_directory(at("pic.bmp"));
  // An entry inside makes the directory non-empty, so the comparison at the end also shows whether
  // the directory and its contents survived the failed create.
  put("pic.bmp/keep", "kept");
  const Files before = files();

  expect_failure_report(run({"pic.raw", "low.pal", "high.pal"}), "EFCreateError",
                        "Cannot create file pic.bmp");
  expect_files(files(), before);
}

TEST_F(EndToEnd, ImageThatIsItsOwnOutputIsLeftUntouched) {
  put_tables();
  // The output takes the image's path with its extension changed to .bmp, so for x.bmp it is the
  // image itself. The create must fail before anything is truncated, or the 12 pixels would be
  // lost.
  put("x.bmp", reference::image_file(4, 3, index_pattern(12)));
  const Files before = files();

  expect_failure_report(run({"x.bmp", "low.pal", "high.pal"}), "EFCreateError",
                        "Cannot create file x.bmp");
  expect_files(files(), before);
}

// The limit serves twice: it caps the file size in the child, and it is the length of the bitmap
// prefix expected on disk afterwards.
struct ShortWriteCase {
  std::string name;
  std::uint64_t file_size_limit;
};

// The limits fall at different stages of the output. A bitmap has a 14-byte file header and a
// 40-byte information header, 54 in all, so 10 stops inside the first. A row of 40 pixels takes
// 120 bytes with no padding, so 1000 leaves 946 bytes of pixels: seven whole rows and 106 bytes of
// the eighth. The last limit is 3653, one less than the full 3654.
const ShortWriteCase kShortWriteCases[] = {
    {"NothingFits", 0},        {"InsideTheFileHeader", 10},         {"JustTheHeaders", 54},
    {"InsideThePixels", 1000}, {"OneByteShort", 54 + 120 * 30 - 1},
};

using ShortWriteTest = EndToEndWith<ShortWriteCase>;

TEST_P(ShortWriteTest, LeavesWhatWasWritten) {
  const Bytes image = reference::image_file(40, 30, index_pattern(1200));  // 3654-byte bitmap
  const Bytes bitmap = reference::bitmap_of(image, put_tables());
  put("pic.raw", image);
  put("pic.bmp", Bytes(5000, '\x5A'));  // replaced, then cut short
  // Taken after all the inputs are in place, so that the tables and the image must come through
  // unchanged and only the pic.bmp entry is overridden. The old 5000 bytes exceed the new bitmap,
  // so any that were left would make the file longer than expected. At limit 0 the prefix is
  // empty: pic.bmp must still exist, with no bytes in it.
  Files expected = files();
  expected["pic.bmp"] = bitmap.substr(0, GetParam().file_size_limit);

  ChildSetup options;
  options.file_size_limit = GetParam().file_size_limit;
  expect_failure_report(run({"pic.raw", "low.pal", "high.pal"}, options), "EWriteError",
                        "Stream write error");
  expect_files(files(), expected);
}

INSTANTIATE_NAMED_CASES(Limits, ShortWriteTest, testing::ValuesIn(kShortWriteCases));

// The program itself turns a write past the limit into a short write: the
// signal that would end it is no way to report a failure.
TEST_F(EndToEnd, FileSizeLimitIsAShortWriteEvenWithTheSignalAtItsDefault) {
  SKIP_UNDER_LAUNCHER("POSIX signals");
  const Bytes image = reference::image_file(40, 30, index_pattern(1200));
  const Bytes bitmap = reference::bitmap_of(image, put_tables());
  put("pic.raw", image);
  Files expected = files();
  expected["pic.bmp"] = bitmap.substr(0, 1000);

  ChildSetup options;
  options.file_size_limit = 1000;
  // The default action of SIGXFSZ ends the process. An exit with the report and a 1000-byte prefix
  // is therefore possible only if the program deals with the signal itself.
  options.file_size_signal_default = true;
  expect_failure_report(run({"pic.raw", "low.pal", "high.pal"}, options), "EWriteError",
                        "Stream write error");
  expect_files(files(), expected);
}

TEST_F(EndToEnd, FileSizeLimitThatFitsTheOutputIsNoFailure) {
  const Bytes image = reference::image_file(40, 30, index_pattern(1200));
  const Bytes bitmap = reference::bitmap_of(image, put_tables());
  put("pic.raw", image);
  Files expected = files();
  expected["pic.bmp"] = bitmap;

  ChildSetup options;
  // The limit equals the bitmap's size, 3654 bytes. A file may grow up to and including its limit,
  // so this is the smallest one that must succeed; the OneByteShort case covers 3653.
  options.file_size_limit = bitmap.size();
  expect_silent_success(run({"pic.raw", "low.pal", "high.pal"}, options));
  expect_files(files(), expected);
}

TEST_F(EndToEnd, OutputInADirectoryWithoutWriteAccess) {
  SKIP_UNDER_LAUNCHER("file modes of the POSIX build");
  put_tables();
  fs::create_directory(at("ro"));
  // The image must be written before the mode changes: once the directory is 0555, new entries are
  // refused, while files already in it can still be reached and read. The failure thus comes from
  // creating the output and not from opening the image.
  put("ro/pic.raw", reference::image_file(2, 2, "abcd"));
  ASSERT_EQ(::chmod(at("ro").c_str(), 0555), 0);
  const Files before = files();

  ChildSetup options;
  // Root may write whatever the mode says, so the child has to give up that power for 0555 to have
  // an effect.
  options.without_file_access_override = true;
  const ChildRun result = run({"ro/pic.raw", "low.pal", "high.pal"}, options);
  // Dropping the power is best effort. A successful conversion means the child kept it, so there
  // is no failure to check and the test is skipped. The exit code counts only when the child
  // exited.
  if (result.exited && result.exit_code == 0) {
    GTEST_SKIP() << "the test cannot take away this machine's power to ignore file modes";
  }
  expect_failure_report(result, "EFCreateError", "Cannot create file ro/pic.bmp");
  expect_files(files(), before);
}

// ---------------------------------------------------------------------------
// Standard output that cannot take the report

struct OutputStreamCase {
  std::string name;
  StandardOutput standard_output;
  // The outcome chooses both how the run is made to end and which exit status, files and report
  // are expected.
  enum Outcome { kSuccess, kOpenFailure, kShortWrite } outcome;
  // POSIX gives a newly opened file the lowest free descriptor. With 0 or 2 closed, an input or
  // the output could take that number, and anything meant for the standard stream would then reach
  // the file.
  bool input_closed = false;
  bool error_closed = false;
};

const OutputStreamCase kOutputStreamCases[] = {
    {"ClosedOnOpenFailure", StandardOutput::kClosed, OutputStreamCase::kOpenFailure},
    {"ClosedOnShortWrite", StandardOutput::kClosed, OutputStreamCase::kShortWrite},
    {"ClosedOnSuccess", StandardOutput::kClosed, OutputStreamCase::kSuccess},
    {"BrokenPipeOnOpenFailure", StandardOutput::kBrokenPipe, OutputStreamCase::kOpenFailure},
    {"BrokenPipeOnShortWrite", StandardOutput::kBrokenPipe, OutputStreamCase::kShortWrite},
    {"BrokenPipeOnSuccess", StandardOutput::kBrokenPipe, OutputStreamCase::kSuccess},
    {"FullDeviceOnOpenFailure", StandardOutput::kFullDevice, OutputStreamCase::kOpenFailure},
    {"FullDeviceOnShortWrite", StandardOutput::kFullDevice, OutputStreamCase::kShortWrite},
    // Closed standard descriptors are no numbers for the files to take.
    {"InputClosedOnShortWrite", StandardOutput::kCaptured, OutputStreamCase::kShortWrite, true},
    {"InputClosedOnSuccess", StandardOutput::kCaptured, OutputStreamCase::kSuccess, true},
    {"ErrorClosedOnShortWrite", StandardOutput::kCaptured, OutputStreamCase::kShortWrite, false,
     true},
    {"ErrorClosedOnOpenFailure", StandardOutput::kCaptured, OutputStreamCase::kOpenFailure, false,
     true},
    {"AllClosedOnOpenFailure", StandardOutput::kClosed, OutputStreamCase::kOpenFailure, true, true},
    {"AllClosedOnShortWrite", StandardOutput::kClosed, OutputStreamCase::kShortWrite, true, true},
    {"AllClosedOnSuccess", StandardOutput::kClosed, OutputStreamCase::kSuccess, true, true},
};

using OutputStreamTest = EndToEndWith<OutputStreamCase>;

TEST_P(OutputStreamTest, StillEndsWithItsExitStatus) {
  if (GetParam().input_closed || GetParam().error_closed) {
    SKIP_UNDER_LAUNCHER("descriptors closed before the launcher starts");
  }
  const Bytes bitmap = put_inputs();
  // Starts from the files before the run. An open failure leaves this as it is, since no output
  // may appear; the other two outcomes add pic.bmp.
  Files expected = files();
  std::vector<std::string> arguments = {"pic.raw", "low.pal", "high.pal"};
  ChildSetup options;
  options.standard_output = GetParam().standard_output;
  options.standard_input_closed = GetParam().input_closed;
  if (GetParam().error_closed) options.standard_error = StandardError::kClosed;
  switch (GetParam().outcome) {
    case OutputStreamCase::kSuccess: expected["pic.bmp"] = bitmap; break;
    // The low table is replaced by a name that does not exist, so the run fails while opening its
    // inputs.
    case OutputStreamCase::kOpenFailure: arguments[1] = "missing.pal"; break;
    case OutputStreamCase::kShortWrite:
      // Room for the 54 header bytes and 46 bytes of pixels. The limit applies to regular files,
      // so a report sent to a pipe is not cut by it.
      options.file_size_limit = 100;
      expected["pic.bmp"] = bitmap.substr(0, 100);
      break;
  }

  const ChildRun result = run(arguments, options);
  const int status = GetParam().outcome == OutputStreamCase::kSuccess ? 0 : 1;
  // The exited check matters for the broken pipe: a child killed by SIGPIPE while writing its
  // report has no exit status, and the failure cases must still end with 1.
  EXPECT_TRUE(result.exited && result.exit_code == status) << describe(result);
  EXPECT_EQ(result.standard_error, "");
  // Only a captured stream has text to compare. The other cases are judged by exit status,
  // standard error and files.
  if (GetParam().standard_output == StandardOutput::kCaptured) {
    if (GetParam().outcome == OutputStreamCase::kOpenFailure) {
      expect_failure_report(result, "EFOpenError", "Cannot open file missing.pal");
    } else if (GetParam().outcome == OutputStreamCase::kShortWrite) {
      expect_failure_report(result, "EWriteError", "Stream write error");
    }
  }
  // This also catches a report that went astray: if pic.bmp had been given descriptor 1, the
  // report's text would show up in it.
  expect_files(files(), expected);
}

INSTANTIATE_NAMED_CASES(Streams, OutputStreamTest, testing::ValuesIn(kOutputStreamCases));

// With standard input closed, /dev/stdin is the null device, as with
// standard input from it: never the table opened before it.
TEST_F(EndToEnd, TableReadThroughAClosedStandardInputIsEmpty) {
  SKIP_UNDER_LAUNCHER("descriptors closed before the launcher starts");
  if (!test::proc_mounted()) GTEST_SKIP() << "no /proc: /dev/stdin is a link into it";
  put_tables();
  const Bytes image = reference::image_file(16, 16, index_pattern(256));
  put("pic.raw", image);
  ChildSetup options;
  options.standard_input_closed = true;
  // The high table is read from /dev/stdin and must come out empty without being a failure. Had
  // low.pal been opened as descriptor 0, its bytes would be read here as the high table, and the
  // bitmap would not match the palette built from an empty one.
  expect_silent_success(run({"pic.raw", "low.pal", "/dev/stdin"}, options));
  EXPECT_EQ(read_file(at("pic.bmp")),
            reference::bitmap_of(image, reference::palette_of(read_file(at("low.pal")), "")));
}

}  // namespace
}  // namespace idx2bmp::e2e
