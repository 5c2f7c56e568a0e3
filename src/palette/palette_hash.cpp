// The palette's fingerprint.
#include "palette/palette_hash.h"

namespace idx2bmp {

std::uint64_t palette_hash(const Palette& palette) {
  constexpr std::uint64_t kOffsetBasis = 0xcbf29ce484222325;
  constexpr std::uint64_t kPrime = 0x100000001b3;
  std::uint64_t hash = kOffsetBasis;
  for (const Colour colour : palette) {
    // Red, green and blue go in one at a time, 768 bytes in all, so neither the machine's byte
    // order nor Colour's top byte affects the hash.
    for (const std::uint8_t byte : {red_of(colour), green_of(colour), blue_of(colour)}) {
      hash = (hash ^ byte) * kPrime;
    }
  }
  return hash;
}

}  // namespace idx2bmp
