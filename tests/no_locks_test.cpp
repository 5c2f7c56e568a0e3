// A file system without locks (some network and FUSE mounts), made in-process
// by a lock call that always fails with ENOLCK: the files open unheld, and
// the output is still never the image itself.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

struct NoLockCase {
  std::string name;
  bool without_locks;
  // The output path is then a second hard link to the image, so two different names lead to the
  // same file.
  bool output_linked_to_image;
  OutputReplacement replacement;
};

class NoLocks : public testing::TestWithParam<NoLockCase> {};

TEST_P(NoLocks, OpensUnlockedButNeverCutsTheImage) {
  const NoLockCase& c = GetParam();
  test::ScratchDirectory dir;
  const std::string image = dir / "pic.raw";
  const std::string output = dir / "pic.bmp";
  Bytes pixels(12 * 5, '\0');
  // Neighbouring pixels differ, so misplaced pixels would show in the comparison with the
  // reference bitmap.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 11);
  const Bytes image_bytes = reference::image_file(12, 5, pixels);
  const Palette palette = reference::sample_colours(9);
  test::write_file(image, image_bytes);
  if (c.output_linked_to_image) {
    // Cutting the output to zero length would now empty the image as well, and comparing the two
    // paths as text would not reveal it.
    ASSERT_EQ(::link(image.c_str(), output.c_str()), 0);
  }
  // Declared outside the condition so that a failing flock stays in force during the conversion;
  // left empty, the system's own call is used.
  std::optional<test::FailingCall<&SystemCalls::flock>> no_locks;
  if (c.without_locks) no_locks.emplace(test::CallFailure{.from_then_on = true, .error = ENOLCK});

  ConversionSettings settings;
  settings.replacement = c.replacement;
  const std::string failure =
      test::failure_of([&] { convert_to_bitmap(image, output, palette, settings); });

  if (c.output_linked_to_image) {
    // The refusal must be the same with and without locks, so recognizing the image cannot depend
    // on a lock being denied.
    EXPECT_EQ(failure, "EFCreateError: Cannot create file " + output);
    EXPECT_TRUE(test::read_file(image) == image_bytes);
    EXPECT_TRUE(test::read_file(output) == image_bytes);
  } else {
    EXPECT_EQ(failure, "no failure");
    EXPECT_TRUE(test::read_file(output) == reference::bitmap_of(image_bytes, palette));
  }
  // Two entries are right in both cases: the image plus either the new bitmap or the second link.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 2u) << "no temporary file is left";
}

// Each replacement mode gets the same three combinations, because in-place writing and whole
// replacement must both protect the image. The linked cases with working locks give the result
// that those without locks have to match.
const NoLockCase kNoLockCases[] = {
    {"ConvertsWithoutLocks", true, false, OutputReplacement::in_place},
    {"OutputLinkedToTheImageWithoutLocks", true, true, OutputReplacement::in_place},
    {"OutputLinkedToTheImageWithLocks", false, true, OutputReplacement::in_place},
    {"WholeConvertsWithoutLocks", true, false, OutputReplacement::whole_or_nothing},
    {"WholeOutputLinkedToTheImageWithoutLocks", true, true, OutputReplacement::whole_or_nothing},
    {"WholeOutputLinkedToTheImageWithLocks", false, true, OutputReplacement::whole_or_nothing},
};
INSTANTIATE_NAMED_CASES(Locks, NoLocks, testing::ValuesIn(kNoLockCases));

}  // namespace
}  // namespace idx2bmp
