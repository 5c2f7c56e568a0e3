// A conversion while memory runs out, in-process: each allocation in turn
// refused, once (the failure reserve given back then makes room for the
// rest) or from then on (not even the report can be built). Whatever is
// refused, the run converts or fails with the report of memory running
// out, and the output holds what its replacement rule promises.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include "convert.h"
#include "failures/failure_report.h"
#include "support/captured_output.h"
#include "support/failing_allocation.h"
#include "support/files.h"
#include "support/named_cases.h"
#include "support/reference_model.h"

namespace idx2bmp {
namespace {

using test::Bytes;

struct MemoryCase {
  std::string name;
  std::uint64_t refusals;  // in a row, from the allocation numbered in turn
  ConversionSettings settings;
};

// The report's class and message, "" for none.
std::string class_and_message(const std::string& report) {
  if (report.empty()) return "";
  const std::size_t class_at = report.find("Exception ") + 10;
  const std::size_t class_end = report.find(" in module ");
  const std::size_t message_at = report.find('\n') + 1;
  return report.substr(class_at, class_end - class_at) + ": " +
         report.substr(message_at, report.size() - message_at - 3);
}

class MemoryRunsOut : public testing::TestWithParam<MemoryCase> {
 protected:
  void SetUp() override {
    Bytes pixels(300 * 500, '\0');
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 3);
    image_bytes_ = reference::image_file(300, 500, pixels);
    test::write_file(image_, image_bytes_);
  }

  std::size_t entries() const {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      ++count;
    return count;
  }

  test::ScratchDirectory dir_;
  const std::string image_ = dir_ / "pic.raw";
  const std::string output_ = dir_ / "pic.bmp";
  Bytes image_bytes_;
  const Palette palette_ = reference::sample_colours(2);
  const Bytes earlier_ = Bytes(777, '\x3C');
};

TEST_P(MemoryRunsOut, ConvertsOrReportsItLeavingTheEarlierOutput) {
  const MemoryCase& c = GetParam();
  const Bytes bitmap = reference::bitmap_of(image_bytes_, palette_);
  std::uint64_t failures = 0;
  std::uint64_t unreported = 0;
  for (std::uint64_t allowed = 0;; ++allowed) {
    SCOPED_TRACE("allocation " + std::to_string(allowed) + " refused");
    test::write_file(output_, earlier_);
    int status;
    std::uint64_t refused;
    std::string report;
    {
      test::CapturedOutput captured;
      {
        test::FailingAllocations failing({.nth = allowed, .from_then_on = c.refusals != 1});
        status = run_with_failure_report([&] {
          convert_to_bitmap(image_, output_, palette_, c.settings);
          return kExitSuccess;
        });
        refused = failing.failed();
      }
      report = captured.output();
    }
    if (refused == 0) {
      // Every allocation the run makes was refused in turn.
      EXPECT_EQ(status, kExitSuccess);
      EXPECT_TRUE(test::read_file(output_) == bitmap);
      break;
    }
    if (status == kExitSuccess) {
      // A refusal it could do without (a second thread, say).
      EXPECT_EQ(report, "");
      EXPECT_TRUE(test::read_file(output_) == bitmap);
      continue;
    }
    ++failures;
    const Bytes output = test::read_file(output_);
    const std::string failure = class_and_message(report);
    if (failure.empty()) ++unreported;
    if (failure == "EOutOfResources: Out of system resources") {
      // Found before the output is created.
      EXPECT_TRUE(output == earlier_);
    } else if (failure == "EWriteError: Stream write error") {
      // The directory could not be flushed after the rename, for want of
      // memory for its name: the new output is there, whole.
      EXPECT_TRUE(c.settings.durable);
      EXPECT_TRUE(output == bitmap);
    } else if (!failure.empty()) {
      EXPECT_EQ(failure, "EOutOfMemory: Out of memory");
    }
    if (c.settings.replacement == OutputReplacement::whole_or_nothing) {
      EXPECT_TRUE(output == earlier_ || output == bitmap);
      EXPECT_EQ(entries(), 2u) << "a temporary file left";
    } else {
      // In place, what was written before stays, as after a failed write.
      EXPECT_TRUE(output == earlier_ || (output.size() <= bitmap.size() &&
                                         std::equal(output.begin(), output.end(), bitmap.begin())))
          << output.size();
    }
    ASSERT_LT(allowed, 10000u) << "the run never got through";
  }
  EXPECT_GT(failures, 0u);
  // Refused once, the reserve makes room for every report; refused from
  // then on, none can be built.
  if (c.refusals == 1) {
    EXPECT_EQ(unreported, 0u);
  } else {
    EXPECT_EQ(unreported, failures);
  }
}

ConversionSettings whole_or_nothing(bool durable) {
  ConversionSettings settings;
  settings.replacement = OutputReplacement::whole_or_nothing;
  settings.durable = durable;
  return settings;
}

const MemoryCase kMemoryCases[] = {
    {"OnceInPlace", 1, {}},
    {"FromThenOnInPlace", UINT64_MAX, {}},
    {"OnceWholeOrNothing", 1, whole_or_nothing(false)},
    {"OnceWholeOrNothingDurable", 1, whole_or_nothing(true)},
    {"FromThenOnWholeOrNothingDurable", UINT64_MAX, whole_or_nothing(true)},
};
INSTANTIATE_NAMED_CASES(Memory, MemoryRunsOut, testing::ValuesIn(kMemoryCases));

}  // namespace
}  // namespace idx2bmp
