// A conversion whose second encoding thread the system refuses: the rows are
// encoded in turn instead, and the bitmap is the same.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "convert.h"
#include "support/files.h"
#include "support/named_cases.h"
#include "support/reference_model.h"
#include "support/thread_refusal.h"

namespace idx2bmp {
namespace {

using test::Bytes;

struct RefusalCase {
  std::string name;
  bool as_bad_alloc;
};

class RefusedEncodingThread : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedEncodingThread, GivesTheSameBitmap) {
  test::ScratchDirectory dir;
  const std::string image = dir / "pic.raw";
  const std::string output = dir / "pic.bmp";
  // Many blocks of rows, more than are encoded ahead: 700 x 900 is about
  // 1.9 MB of bitmap.
  Bytes pixels(700 * 900, '\0');
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<std::uint8_t>(i * 5 + i / 701);
  const Bytes image_bytes = reference::image_file(700, 900, pixels);
  test::write_file(image, image_bytes);
  const Palette palette = reference::sample_colours(3);
  test::write_file(output, Bytes(100, '\x5A'));

  test::ThreadRefusal refusal;
  refusal.first = 0;
  refusal.as_bad_alloc = GetParam().as_bad_alloc;
  test::RefusedThreads refused(refusal);
  ConversionSettings settings;
  settings.encoding = RowEncoding::on_second_thread;
  convert_to_bitmap(image, output, palette, settings);

  EXPECT_EQ(refused.main_starts(), 1u);
  EXPECT_TRUE(test::read_file(output) == reference::bitmap_of(image_bytes, palette));
}

const RefusalCase kRefusalCases[] = {{"NoThreadToBeHad", false}, {"NoMemoryForOne", true}};
INSTANTIATE_NAMED_CASES(Threads, RefusedEncodingThread, testing::ValuesIn(kRefusalCases));

}  // namespace
}  // namespace idx2bmp
