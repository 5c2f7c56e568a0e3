// Colour values as the palette holds them: 0x00BBGGRR.
#pragma once

#include <cstdint>

namespace idx2bmp {

// Red in the lowest byte, then green, then blue; the top byte is 0.
using Colour = std::uint32_t;

constexpr std::uint8_t red_of(Colour c) { return static_cast<std::uint8_t>(c); }
constexpr std::uint8_t green_of(Colour c) { return static_cast<std::uint8_t>(c >> 8); }
constexpr std::uint8_t blue_of(Colour c) { return static_cast<std::uint8_t>(c >> 16); }
constexpr Colour make_colour(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return Colour{red} | Colour{green} << 8 | Colour{blue} << 16;
}

}  // namespace idx2bmp
