// A joblog or failed list that cannot be created, or whose writes fail (on
// a full device): the run says so on standard error and fails, and the
// images are converted all the same when the files could be created.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "batch/batch_run.h"
#include "batch/options.h"
#include "in_process_run.h"
#include "platform/posix/system_calls.h"
#include "support/captured_output.h"
#include "support/files.h"
#include "support/named_cases.h"
#include "support/reference_model.h"

namespace idx2bmp::batch {
namespace {

using test::Bytes;

struct LogCase {
  std::string name;
  std::string joblog;       // under the scratch directory unless absolute
  std::string failed_list;  // "": none
  std::string error;        // on standard error; DIR stands for the scratch directory
  bool converted;
};

class RunLogFaults : public testing::TestWithParam<LogCase> {
 protected:
  std::string in_dir(const std::string& path) const {
    return path.starts_with("/") ? path : dir_ / path;
  }

  test::ScratchDirectory dir_;
};

TEST_P(RunLogFaults, SaysSoAndFails) {
  const LogCase& c = GetParam();
  const Bytes low = reference::colour_table(reference::sample_colours(3));
  const Bytes high = reference::colour_table(reference::sample_colours(5));
  test::write_file(dir_ / "low.pal", low);
  test::write_file(dir_ / "high.pal", high);
  // A backslash in a path is escaped in the joblog.
  const Bytes image = reference::image_file(6, 4, Bytes(24, '\x11'));
  test::write_file(dir_ / "back\\slash.raw", image);
  Options options;
  options.low_table = dir_ / "low.pal";
  options.high_table = dir_ / "high.pal";
  options.images = {dir_ / "back\\slash.raw", dir_ / "missing.raw"};
  options.joblog = in_dir(c.joblog);
  if (!c.failed_list.empty()) options.failed_list = in_dir(c.failed_list);
  options.jobs = 1;
  options.progress = Progress::hidden;
  int status;
  std::string error;
  {
    test::CapturedOutput captured;
    status = run_batch(options, kNoStop);
    error = captured.error();
  }
  EXPECT_EQ(status, 1);
  std::string expected = c.error;
  for (std::size_t at; (at = expected.find("DIR")) != std::string::npos;)
    expected.replace(at, 3, dir_.path());
  EXPECT_EQ(error, expected);
  if (c.converted) {
    EXPECT_EQ(test::read_file(dir_ / "back\\slash.bmp"),
              reference::bitmap_of(image, reference::palette_of(low, high)));
  } else {
    EXPECT_FALSE(std::filesystem::exists(dir_ / "back\\slash.bmp"));
  }
  if (!c.joblog.starts_with("/") && std::filesystem::exists(*options.joblog)) {
    const Bytes joblog = test::read_file(*options.joblog);
    if (c.converted) {
      EXPECT_NE(joblog.find(dir_ / "back\\\\slash.raw\t"), std::string::npos) << joblog;
    }
  }
}

// clang-format off
const LogCase kLogCases[] = {
    {"JoblogCannotBeCreated", "none/log.tsv", "",
     "idx2bmp-batch: cannot create joblog 'DIR/none/log.tsv': no such file\n", false},
    {"FailedListCannotBeCreated", "log.tsv", "none/failed",
     "idx2bmp-batch: cannot create failed list 'DIR/none/failed': no such file\n",
     false},
    {"JoblogOnAFullDevice", "/dev/full", "",
     "idx2bmp-batch: writing the joblog or failed list failed\n", true},
    {"FailedListOnAFullDevice", "log.tsv", "/dev/full",
     "idx2bmp-batch: writing the joblog or failed list failed\n", true},
};
// clang-format on
INSTANTIATE_NAMED_CASES(Faults, RunLogFaults, testing::ValuesIn(kLogCases));

// Each joblog line goes to the system in one write, however long: a line
// past the C library's buffer (here the report of an entry longer than any
// path, over 8 KiB) was split into several, and a kill between them left
// half a record.
std::vector<std::string> writes_seen;
ssize_t recording_write(int fd, const void* data, size_t count) {
  writes_seen.emplace_back(static_cast<const char*>(data), count);
  return ::write(fd, data, count);
}

TEST(RunLogWrites, EachLineInOneWrite) {
  test::ScratchDirectory dir;
  test::write_file(dir / "low.pal", reference::colour_table(reference::sample_colours(3)));
  test::write_file(dir / "high.pal", reference::colour_table(reference::sample_colours(5)));
  test::write_file(dir / "list", std::string(20000, 'x') + "\n");
  Options options;
  options.low_table = dir / "low.pal";
  options.high_table = dir / "high.pal";
  options.files_from = dir / "list";
  options.joblog = dir / "log.tsv";
  options.jobs = 1;
  options.progress = Progress::hidden;
  writes_seen.clear();
  {
    test::CapturedOutput captured;
    const auto previous = system_calls.write;
    system_calls.write = recording_write;
    run_batch(options, kNoStop);
    system_calls.write = previous;
  }
  const Bytes joblog = test::read_file(dir / "log.tsv");
  const std::size_t header_end = joblog.find('\n') + 1;
  const std::string line = joblog.substr(header_end);
  ASSERT_GT(line.size(), 8192u);
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  EXPECT_NE(std::find(writes_seen.begin(), writes_seen.end(), line), writes_seen.end())
      << "the line of " << line.size() << " bytes was not one write";
}

}  // namespace
}  // namespace idx2bmp::batch
