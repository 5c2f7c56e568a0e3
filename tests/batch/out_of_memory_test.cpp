// The batch run while memory runs out, in-process: each allocation in turn
// refused, once (the failure reserve given back then makes room for the
// rest) or from then on. Whatever is refused, every output is its earlier
// file or the whole new bitmap, no temporary file is left, and each image is
// converted, reported as failed or counted as not started.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "batch/batch_run.h"
#include "batch/options.h"
#include "failures/failure_report.h"
#include "in_process_run.h"
#include "support/captured_output.h"
#include "support/failing_allocation.h"
#include "support/files.h"
#include "support/named_cases.h"
#include "support/palette_record.h"
#include "support/reference_model.h"
#include "support/thread_refusal.h"

namespace idx2bmp::batch {
namespace {

using test::Bytes;

struct MemoryCase {
  std::string name;
  std::uint64_t refusals;  // in a row, from the allocation numbered in turn
  unsigned jobs;
  bool without_threads;  // every thread refused: the main thread does it all
  bool into_tree;        // -o: the outputs in directories made for them
  bool update;           // -u over a list file, looked up by blocks; half are up to date
};

// How many times text holds part.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// Each image's report after the line that names it, whole or (memory having
// run out even for it) left out, never cut.
bool headed_reports_whole(const std::string& output) {
  const std::string heading = "Failed image: ";
  for (std::size_t at = output.find(heading); at != std::string::npos;) {
    const std::size_t next = output.find(heading, at + 1);
    const std::string piece = output.substr(at, next - at);
    const std::string report = piece.substr(piece.find('\n') + 1);
    if (!report.empty() && !(report.starts_with("Exception ") && report.ends_with(".\r\n") &&
                             occurrences(report, "\n") == 2))
      return false;
    at = next;
  }
  return true;
}

// The number before " not started" on standard error, 0 without one.
std::size_t not_started_in(const std::string& error) {
  const std::size_t at = error.find(" not started");
  if (at == std::string::npos) return 0;
  const std::size_t begin = error.rfind("idx2bmp-batch: ", at) + 15;
  return std::stoul(error.substr(begin, at - begin));
}

class BatchMemoryRunsOut : public testing::TestWithParam<MemoryCase> {
 protected:
  void SetUp() override {
    const Bytes low = reference::colour_table(reference::sample_colours(7));
    const Bytes high = reference::colour_table(reference::sample_colours(8));
    test::write_file(dir_ / "low.pal", low);
    test::write_file(dir_ / "high.pal", high);
    const reference::Colours palette = reference::palette_of(low, high);
    options_.low_table = dir_ / "low.pal";
    options_.high_table = dir_ / "high.pal";
    options_.joblog = dir_ / "log.tsv";
    options_.failed_list = dir_ / "failed.list";
    options_.progress = Progress::hidden;
    Bytes list;
    // More than a block of the queue holds, so that queueing allocates.
    for (int i = 0; i < 10; ++i) {
      const auto width = static_cast<std::uint16_t>(20 + 30 * i);
      const auto height = static_cast<std::uint16_t>(9 + i);
      Bytes pixels(std::size_t{width} * height, '\0');
      for (std::size_t p = 0; p < pixels.size(); ++p) pixels[p] = static_cast<char>(p * 3 + i);
      const std::string name = "in/pic\t" + std::to_string(i);
      std::filesystem::create_directories(dir_ / "in");
      const Bytes image = reference::image_file(width, height, pixels);
      test::write_file(dir_ / (name + ".raw"), image);
      images_.push_back(name);
      bitmaps_.push_back(reference::bitmap_of(image, palette));
      list += dir_ / (name + ".raw") + "\n";
    }
    // One that always fails, its message longer than a short string holds.
    list += dir_ / "in/missing.raw\n";
    test::write_file(dir_ / "list", list);
  }

  bool up_to_date(std::size_t i) const { return GetParam().update && i % 2 == 1; }

  std::string output_of(std::size_t i) const {
    const std::string name = images_[i] + ".bmp";
    return GetParam().into_tree ? dir_ / "out" + (dir_ / name) : dir_ / name;
  }

  // Files whose name says they are temporary, anywhere below the directory.
  std::size_t temporary_files() const {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path()))
      if (entry.path().string().ends_with(".idx2bmp-tmp")) ++count;
    return count;
  }

  test::ScratchDirectory dir_;
  Options options_;
  std::vector<std::string> images_;
  std::vector<Bytes> bitmaps_;
  const Bytes earlier_ = "earlier";
};

TEST_P(BatchMemoryRunsOut, EveryImageConvertedReportedOrCounted) {
  const MemoryCase& c = GetParam();
  options_.jobs = c.jobs;
  options_.update = c.update;
  if (c.into_tree) options_.output_dir = dir_ / "out";
  if (c.update) {
    options_.files_from = dir_ / "list";
  } else {
    for (const std::string& name : images_) options_.images.push_back(dir_ / (name + ".raw"));
    options_.images.push_back(dir_ / "in/missing.raw");
  }
  test::ThreadRefusal no_thread;
  if (c.without_threads) {
    no_thread.first = 0;
    no_thread.other_threads = true;
  }
  const std::size_t listed = images_.size() + 1;
  std::uint64_t failed_steps = 0;
  for (std::uint64_t allowed = 0;; ++allowed) {
    SCOPED_TRACE("allocation " + std::to_string(allowed) + " refused");
    std::filesystem::remove_all(dir_ / "out");
    std::vector<std::filesystem::path> records;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path()))
      if (test::is_palette_record(entry.path().string())) records.push_back(entry.path());
    for (const auto& record : records) std::filesystem::remove_all(record);
    for (std::size_t i = 0; i < images_.size(); ++i) {
      if (c.into_tree) continue;
      test::write_file(output_of(i), earlier_);
      // Older than its image, so that -u converts it, or newer and made
      // with today's tables.
      std::filesystem::last_write_time(output_of(i),
                                       std::filesystem::file_time_type::clock::now() +
                                           (up_to_date(i) ? 1 : -1) * std::chrono::hours(1));
      if (up_to_date(i))
        test::enter_in_palette_record(output_of(i), test::read_file(options_.low_table),
                                      test::read_file(options_.high_table));
    }
    int batch_status = -1;
    int status;
    std::uint64_t refused;
    std::string output, error;
    {
      test::CapturedOutput captured;
      std::optional<test::RefusedThreads> refused_threads;
      if (c.without_threads) refused_threads.emplace(no_thread);
      {
        test::FailingAllocations failing({.nth = allowed, .from_then_on = c.refusals != 1});
        status = run_with_failure_report([&] {
          batch_status = run_batch(options_, kNoStop);
          return kExitSuccess;
        });
        refused = failing.failed();
      }
      output = captured.output();
      error = captured.error();
    }
    std::size_t skippable = 0;
    for (std::size_t i = 0; i < images_.size(); ++i) skippable += up_to_date(i);
    std::size_t converted = 0;
    for (std::size_t i = 0; i < images_.size(); ++i) {
      const std::string path = output_of(i);
      const Bytes now = std::filesystem::exists(path) ? test::read_file(path) : "";
      // An up-to-date output whose record could not be read for want of
      // memory is converted again, never trusted.
      if (now == bitmaps_[i] && (!up_to_date(i) || refused != 0)) {
        ++converted;
      } else {
        EXPECT_EQ(now, c.into_tree ? "" : earlier_) << images_[i];
      }
    }
    EXPECT_EQ(temporary_files(), 0u);
    const std::size_t failed = occurrences(output, "Failed image: ");
    if (refused == 0) {
      // Every allocation the run makes was refused in turn: the missing
      // image alone fails.
      EXPECT_EQ(status, kExitSuccess);
      EXPECT_EQ(batch_status, 1);
      EXPECT_EQ(converted, images_.size() - skippable);
      EXPECT_EQ(failed, 1u);
      EXPECT_NE(output.find("\nCannot open file " + dir_ / "in/missing.raw.\r\n"),
                std::string::npos)
          << output;
      break;
    }
    // Refused once, the reserve given back makes room for the run's report;
    // refused from then on, it cannot be built.
    const bool reports_whole = c.refusals == 1;
    if (status != kExitSuccess) {
      // Memory ran out outside the images: the run's own report, after
      // those of the images that failed before.
      ++failed_steps;
      if (reports_whole) {
        const std::string report =
            output.substr(std::min(output.rfind("Exception "), output.size()));
        EXPECT_TRUE(report.starts_with("Exception EOutOfMemory in module ")) << output;
        EXPECT_TRUE(report.ends_with("\nOut of memory.\r\n")) << output;
      }
    } else {
      // Each image converted, reported as failed, counted as not started,
      // or (only one up to date) skipped.
      EXPECT_TRUE(headed_reports_whole(output)) << output;
      const std::size_t accounted = converted + failed + not_started_in(error);
      EXPECT_LE(accounted, listed) << output << error;
      EXPECT_GE(accounted, listed - skippable) << output << error;
      EXPECT_EQ(batch_status, 1);
      ++failed_steps;
    }
    ASSERT_LT(allowed, 100000u) << "the run never got through";
  }
  EXPECT_GT(failed_steps, 0u);
}

constexpr std::uint64_t kAll = UINT64_MAX;
// clang-format off
const MemoryCase kMemoryCases[] = {
    {"Once",                     1,    2, false, false, false},
    {"FromThenOn",               kAll, 2, false, false, false},
    {"OnceOnOneThread",          1,    1, false, false, false},
    {"OnceWithoutThreads",       1,    2, true,  false, false},
    {"FromThenOnWithoutThreads", kAll, 2, true,  false, false},
    {"OnceIntoATree",            1,    2, false, true,  false},
    {"FromThenOnIntoATree",      kAll, 2, false, true,  false},
    {"OnceWithUpdate",           1,    3, false, false, true},
    {"FromThenOnWithUpdate",     kAll, 3, false, false, true},
};
// clang-format on
INSTANTIATE_NAMED_CASES(Memory, BatchMemoryRunsOut, testing::ValuesIn(kMemoryCases));

}  // namespace
}  // namespace idx2bmp::batch
