// The batch run when the system refuses threads: whichever start is refused
// (a look-up helper, the list's reader, a worker, a conversion's encoding
// thread), the run does the work with the threads it has, and every bitmap
// and count is as without the refusal.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "batch/batch_run.h"
#include "batch/options.h"
#include "in_process_run.h"
#include "paths/output_name.h"
#include "platform/posix/system_calls.h"
#include "support/files.h"
#include "support/named_cases.h"
#include "support/palette_record.h"
#include "support/reference_model.h"
#include "support/thread_refusal.h"

namespace idx2bmp::batch {
namespace {

using test::Bytes;

// The run sees this many processors wherever it runs, so that the threads
// it asks for, and their order, are the same on every machine.
constexpr int kProcessors = 8;
int eight_processors(pid_t, std::size_t size, cpu_set_t* set) noexcept {
  CPU_ZERO_S(size, set);
  for (int cpu = 0; cpu < kProcessors; ++cpu) CPU_SET_S(cpu, size, set);
  return 0;
}

// The run's own starts come in this order: with -u, the look-up helpers
// (one fewer than the jobs); then the list's reader; then the workers.
// kOn as the last refused start refuses every one from the first on.
constexpr std::size_t kOn = SIZE_MAX;

struct RefusalCase {
  std::string name;
  unsigned jobs;
  bool update;  // half the outputs are up to date; the list is looked up by blocks
  test::ThreadRefusal refusal;
};

class RefusedThreads : public testing::TestWithParam<RefusalCase> {
 protected:
  void SetUp() override {
    system_calls.sched_getaffinity = eight_processors;
    const Bytes low = reference::colour_table(reference::sample_colours(4));
    const Bytes high = reference::colour_table(reference::sample_colours(6));
    test::write_file(dir_ / "low.pal", low);
    test::write_file(dir_ / "high.pal", high);
    palette_ = reference::palette_of(low, high);
    options_.low_table = dir_ / "low.pal";
    options_.high_table = dir_ / "high.pal";
    options_.joblog = dir_ / "log.tsv";
    options_.files_from = dir_ / "list";
    options_.progress = Progress::hidden;
  }
  void TearDown() override { system_calls = SystemCalls{}; }

  // Images of several sizes, the first of many blocks of rows; with -u the
  // odd ones have an output newer than the image and the tables.
  void make_images(bool update) {
    Bytes list;
    const auto past = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    for (std::filesystem::path table : {dir_ / "low.pal", dir_ / "high.pal"})
      std::filesystem::last_write_time(table, past);
    for (int i = 0; i < 7; ++i) {
      const std::uint16_t width = i == 0 ? 700 : static_cast<std::uint16_t>(3 + 5 * i);
      const std::uint16_t height = i == 0 ? 600 : static_cast<std::uint16_t>(2 + 3 * i);
      Bytes pixels(std::size_t{width} * height, '\0');
      for (std::size_t p = 0; p < pixels.size(); ++p)
        pixels[p] = static_cast<char>(p * 7 + static_cast<std::size_t>(i) + p / 613);
      const std::string name = "pic" + std::to_string(i);
      test::write_file(dir_ / (name + ".raw"), reference::image_file(width, height, pixels));
      std::filesystem::last_write_time(dir_ / (name + ".raw"), past);
      list += dir_ / (name + ".raw") + "\n";
      if (update && i % 2 == 1) {
        test::write_file(dir_ / (name + ".bmp"), "up to date");
        test::enter_in_palette_record(dir_ / (name + ".bmp"), test::read_file(dir_ / "low.pal"),
                                      test::read_file(dir_ / "high.pal"));
        expected_[name + ".raw"] = "skipped";
      } else {
        expected_[name + ".raw"] = "converted";
      }
    }
    test::write_file(dir_ / "list", list);
  }

  test::ScratchDirectory dir_;
  Options options_;
  reference::Colours palette_;
  std::map<std::string, std::string> expected_;  // outcomes by image file name
};

TEST_P(RefusedThreads, EveryImageAsWithoutTheRefusal) {
  const RefusalCase& c = GetParam();
  make_images(c.update);
  options_.jobs = c.jobs;
  options_.update = c.update;
  int status;
  std::size_t main_starts, other_starts;
  {
    test::RefusedThreads refused(c.refusal);
    status = run_batch(options_, kNoStop);
    main_starts = refused.main_starts();
    other_starts = refused.other_starts();
  }
  EXPECT_EQ(status, 0);
  // The start the case refuses was asked for.
  if (c.refusal.first != kOn) {
    EXPECT_GT(main_starts, c.refusal.first);
  } else {
    EXPECT_GT(other_starts, 0u);
  }
  EXPECT_EQ(joblog_outcomes(dir_ / "log.tsv"), expected_);
  for (const auto& [name, outcome] : expected_) {
    const Bytes output = test::read_file(dir_ / output_path_for(name));
    if (outcome == "skipped") {
      EXPECT_EQ(output, "up to date") << name;
    } else {
      EXPECT_TRUE(output == reference::bitmap_of(test::read_file(dir_ / name), palette_)) << name;
    }
  }
}

// clang-format off
const RefusalCase kRefusalCases[] = {
    {"NoThreadAtAll",            3, false, {0, kOn, true, false}},
    {"NoWorker",                 3, false, {1, kOn, false, false}},
    {"NoMemoryForAWorker",       3, false, {1, kOn, false, true}},
    {"SecondWorker",             3, false, {2, 2, false, false}},
    {"LastWorker",               3, false, {3, 3, false, false}},
    {"NoEncodingThread",         2, false, {kOn, kOn, true, false}},
    {"NoLookUpHelper",           3, true,  {0, 0, false, false}},
    {"SecondLookUpHelper",       3, true,  {1, 1, false, false}},
    {"NoReaderWithUpdate",       3, true,  {2, kOn, true, false}},
    {"NoWorkerWithUpdate",       3, true,  {3, kOn, false, false}},
};
// clang-format on
INSTANTIATE_NAMED_CASES(Threads, RefusedThreads, testing::ValuesIn(kRefusalCases));

}  // namespace
}  // namespace idx2bmp::batch
