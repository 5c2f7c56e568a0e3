// Faults that the sanitizer build and the fuzzers found or could not see, each
// kept from coming back.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "platform/large_block.h"
#include "platform/posix/address_sanitizer.h"

namespace idx2bmp {
namespace {

// The pixel store is mapped from the system, so AddressSanitizer did not see
// its bounds: a write just past a picture's pixels went unreported in the
// sanitized tests and the fuzzer. Sizes below, at and above the huge-page
// path, each with slack up to the end of its mapping.
constexpr std::size_t kBlockSizes[] = {1, 4095, 5000, (std::size_t{2} << 20) + 1};

TEST(LargeBlockRegression, WriteJustPastTheEndIsReported) {
#ifndef IDX2BMP_ADDRESS_SANITIZER
  GTEST_SKIP() << "needs AddressSanitizer";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (std::size_t size : kBlockSizes) {
    SCOPED_TRACE(size);
    LargeBlock block = LargeBlock::allocate(size);
    ASSERT_TRUE(block);
    block[size - 1] = 1;  // the last byte is the block's own
    // Within the block's last 8-byte granule the report names no kind.
    EXPECT_DEATH(block[size] = 1, "AddressSanitizer: (use-after-poison|unknown-crash)");
  }
#endif
}

// Released blocks must not leave their marks on a later mapping at the same
// address: every byte of the new block stays usable.
TEST(LargeBlockRegression, ReleasedBlockLeavesNoMarks) {
  for (std::size_t size : kBlockSizes) {
    SCOPED_TRACE(size);
    LargeBlock small = LargeBlock::allocate(size);
    ASSERT_TRUE(small);
    small.release();
    LargeBlock larger = LargeBlock::allocate(size + 8192);
    ASSERT_TRUE(larger);
    for (std::size_t i = 0; i < size + 8192; ++i) larger[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(larger[size + 8191], static_cast<std::uint8_t>(size + 8191));
  }
}

}  // namespace
}  // namespace idx2bmp
