// Colour values as the program keeps them.
#pragma once

#include <array>
#include <cstdint>

namespace idx2bmp {

// 0x00BBGGRR: red in the lowest byte, then green, then blue; top byte 0.
using Colour = std::uint32_t;

inline constexpr Colour kBlack = 0x00000000;
inline constexpr Colour kWhite = 0x00FFFFFF;

constexpr std::uint8_t red_of(Colour c) { return static_cast<std::uint8_t>(c); }
constexpr std::uint8_t green_of(Colour c) { return static_cast<std::uint8_t>(c >> 8); }
constexpr std::uint8_t blue_of(Colour c) { return static_cast<std::uint8_t>(c >> 16); }
constexpr Colour make_colour(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return Colour{red} | Colour{green} << 8 | Colour{blue} << 16;
}

// A colour for each of the 256 values of an index byte.
using ColourTable = std::array<Colour, 256>;

}  // namespace idx2bmp
