// The batch run in-process, with stop requests given by the test: what a
// first request leaves, and what a second one cancels.
#include "batch/batch_run.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "batch/options.h"
#include "in_process_run.h"
#include "platform/posix/system_calls.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/reference_model.h"
#include "support/waiting.h"

namespace idx2bmp::batch {
namespace {

using test::Bytes;

std::atomic<int> requested_status{0};
std::atomic<bool> cancelled{false};
int test_status() { return requested_status.load(); }

class RunTest : public testing::Test {
 protected:
  void SetUp() override {
    requested_status = 0;
    cancelled = false;
    test::write_file(dir_ / "low.pal", reference::colour_table(reference::sample_colours(1)));
    test::write_file(dir_ / "high.pal", reference::colour_table(reference::sample_colours(2)));
    options_.low_table = dir_ / "low.pal";
    options_.high_table = dir_ / "high.pal";
    options_.joblog = dir_ / "log.tsv";
    options_.jobs = 1;
  }

  void image(const std::string& name, std::uint16_t width, std::uint16_t height) {
    test::write_file(dir_ / name, reference::image_file(
                                      width, height, Bytes(std::size_t{width} * height, '\x07')));
    options_.images.push_back(dir_ / name);
  }

  bool exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }

  test::ScratchDirectory dir_;
  Options options_;
  const StopSource stop_{test_status, &cancelled};
};

// A first request starts nothing more: what was under way is converted, the
// rest are recorded as not started, and the run returns the request's status.
std::string first_output;  // the request comes once it exists
int status_once_first_output_exists() { return std::filesystem::exists(first_output) ? 143 : 0; }

TEST_F(RunTest, FirstRequestStartsNothingMore) {
  for (const char* name : {"a.raw", "b.raw", "c.raw", "d.raw"}) image(name, 5, 5);
  first_output = dir_ / "a.bmp";
  EXPECT_EQ(run_batch(options_, {status_once_first_output_exists, &cancelled}), 143);
  const auto seen = joblog_outcomes(dir_ / "log.tsv");
  EXPECT_EQ(seen.at("a.raw"), "converted");
  for (const char* name : {"b", "c", "d"}) {
    EXPECT_FALSE(exists(std::string(name) + ".bmp")) << name;
    // Each one that was never read is read now, and logged.
    EXPECT_EQ(seen.at(std::string(name) + ".raw"), "not-started");
  }
}

// A second request cancels the conversion under way: its temporary file is
// removed, the earlier output stays, and it is recorded as not started.
TEST_F(RunTest, SecondRequestCancelsWhatIsUnderWay) {
  if (!test::proc_mounted()) GTEST_SKIP() << "no /proc: the file being written is watched there";
  image("big.raw", 4000, 4000);
  test::write_file(dir_ / "big.bmp", "old");
  std::thread requester([&] {
    // The file being written, named or (on Linux) not: as this process has it open.
    test::wait_for([&] {
      for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.starts_with(dir_.path() + "/") &&
            (target.ends_with(".idx2bmp-tmp") || target.ends_with(" (deleted)")))
          return true;
      }
      return false;
    });
    requested_status = 130;
    cancelled = true;
  });
  const int status = run_batch(options_, stop_);
  requester.join();
  EXPECT_EQ(status, 130);
  EXPECT_EQ(test::read_file(dir_ / "big.bmp"), "old");
  EXPECT_EQ(joblog_outcomes(dir_ / "log.tsv"),
            (std::map<std::string, std::string>{{"big.raw", "not-started"}}));
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_FALSE(entry.path().string().ends_with(".idx2bmp-tmp")) << entry.path();
  }
}

// A conversion that puts its new output in place between the check's open
// of the earlier one and its shared lock: the rename, made just before the
// first shared lock on the earlier file.
struct Replacement {
  std::string from, to;
  ino_t earlier = 0;
  bool made = false;
} replacement;

int flock_after_the_replacement(int fd, int operation) {
  struct stat status;
  if (!replacement.made && (operation & LOCK_SH) != 0 && fstat(fd, &status) == 0 &&
      status.st_ino == replacement.earlier) {
    replacement.made = std::rename(replacement.from.c_str(), replacement.to.c_str()) == 0;
  }
  return ::flock(fd, operation);
}

// The file the check then holds is the one replaced, which a conversion let
// go of: it looks again and checks the output that has the name now.
TEST_F(RunTest, CheckReadsTheOutputThatReplacedTheOneItOpened) {
  image("a.raw", 7, 5);
  ASSERT_EQ(run_batch(options_, stop_), 0);
  std::filesystem::rename(dir_ / "a.bmp", dir_ / "a.new");
  test::write_file(dir_ / "a.bmp", "old");
  struct stat earlier;
  ASSERT_EQ(stat((dir_ / "a.bmp").c_str(), &earlier), 0);
  replacement = {dir_ / "a.new", dir_ / "a.bmp", earlier.st_ino, false};
  options_.check = true;
  system_calls.flock = &flock_after_the_replacement;
  const int status = run_batch(options_, stop_);
  system_calls.flock = SystemCalls{}.flock;
  ASSERT_TRUE(replacement.made);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(joblog_outcomes(dir_ / "log.tsv"),
            (std::map<std::string, std::string>{{"a.raw", "right"}}));
}

}  // namespace
}  // namespace idx2bmp::batch
