// What the end-to-end suites of idx2bmp share.
#include "harness.h"

#include <algorithm>

namespace idx2bmp::e2e {

std::string report_head(const std::string& class_name) {
  return "Exception " + class_name + " in module " + program_under_test().module + " at ";
}

std::string expected_report(const std::string& class_name, const std::string& message) {
  // The qualifier is needed: in this namespace the two-argument overload hides the one that takes
  // a module name.
  return test::expected_report(class_name, program_under_test().module, message);
}

std::string expect_failure_report(const ChildRun& result, const std::string& class_name,
                                  const std::string& message) {
  return test::expect_failure_report(result, class_name, program_under_test().module, message);
}

// Goes through both maps, so one call reports every difference; the failures are non-fatal and the
// test goes on.
void expect_files(const Files& actual, const Files& expected) {
  for (const auto& [name, content] : expected) {
    auto found = actual.find(name);
    if (found == actual.end()) {
      ADD_FAILURE() << "missing: " << name;
      continue;
    }
    const Bytes& got = found->second;
    if (got == content) continue;
    // Stops at the end of the shorter content: "abc" against "abcd" differs at offset 3.
    auto [diff, unused] = std::mismatch(got.begin(), got.end(), content.begin(), content.end());
    ADD_FAILURE() << "different: " << name << ": " << got.size() << " bytes, expected "
                  << content.size() << "; first difference at offset " << (diff - got.begin());
  }
  for (const auto& [name, content] : actual) {
    if (!expected.count(name))
      ADD_FAILURE() << "unexpected: " << name << " (" << content.size() << " bytes)";
  }
}

Bytes index_pattern(std::size_t count, unsigned seed) {
  Bytes pixels(count, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    // The i / 7 term breaks the period of 256 that i * 97 alone would have. With seed 0, index 7
    // gives 679 + 1 = 680, kept as 168.
    pixels[i] = static_cast<char>((i * 97 + seed * 31 + i / 7) & 0xFF);
  }
  return pixels;
}

void EndToEnd::SetUp() {
  // A fatal failure here keeps GoogleTest from running the test body.
  ASSERT_FALSE(program_under_test().path.empty()) << "IDX2BMP_TEST_PROGRAM is not set";
}

ChildRun EndToEnd::run(const std::vector<std::string>& arguments, ChildSetup options) {
  // Replaces any directory the caller set. The exit status is left for the caller to check.
  options.working_directory = dir_.path();
  ChildRun result = program_under_test().run(arguments, options);
  EXPECT_FALSE(result.timed_out) << describe(result);
  EXPECT_TRUE(result.exited) << describe(result);
  return result;
}

reference::Colours EndToEnd::put_tables() {
  const Bytes low = reference::colour_table(reference::sample_colours(1));
  const Bytes high = reference::colour_table(reference::sample_colours(2));
  put("low.pal", low);
  put("high.pal", high);
  return reference::palette_of(low, high);
}

Bytes EndToEnd::put_inputs() {
  // One index for each of the 7 x 5 pixels. At three bytes a pixel a row takes 21 bytes, which BMP
  // pads to 24.
  const Bytes image = reference::image_file(7, 5, index_pattern(35));
  put("pic.raw", image);
  return reference::bitmap_of(image, put_tables());
}

}  // namespace idx2bmp::e2e
