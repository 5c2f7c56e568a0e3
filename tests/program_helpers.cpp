// Helpers of the unit tests that call into the program's own code.
#include "program_helpers.h"

#include "failures/failure.h"

namespace idx2bmp::test {

OutputFile create_in_place(const ScratchDirectory& dir, const std::string& path) {
  // Keep this name in step with names_in in tests/output_file_test.cpp, which leaves it out of its
  // listings.
  const std::string unrelated = dir / ".unrelated-input";
  if (!file_exists(unrelated)) write_file(unrelated, {});
  return OutputFile::create_in_place(path,
                                     InputFile::open_for_reading(unrelated, Hold::shared_read));
}

// A held output also has the class name EFCreateError, so its handler comes first and adds the
// mark that tells them apart. Exceptions of unrelated types pass through.
std::string failure_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const EOutputHeld& failure) {
    return std::string(failure.class_name()) + " (held elsewhere): " + failure.message();
  } catch (const Exception& failure) {
    return std::string(failure.class_name()) + ": " + failure.message();
  }
  return "no failure";
}

// Gives the reason alone, without class name or message.
std::string reason_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const Exception& failure) {
    return failure.reason();
  }
  return "no failure";
}

}  // namespace idx2bmp::test
