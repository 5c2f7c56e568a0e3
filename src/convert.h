// The conversion run: an indexed image and two colour tables to a bitmap file.
#pragma once

#include <cstdint>
#include <string>

namespace idx2bmp {

// Every output is written at this depth on every system, so one input gives
// the same file everywhere and keeps its colours exactly.
inline constexpr int kOutputDepth = 24;

// Exchanges the two bytes of a 16-bit value.
constexpr std::uint16_t Swap16(std::uint16_t value) {
  return static_cast<std::uint16_t>((value & 0xFF) << 8 | value >> 8);
}

// The image path with its extension replaced by ".bmp": everything from the
// last dot is dropped unless a backslash, colon or slash comes after it.
std::string output_path_for(const std::string& image_path);

// Loads the palette from the two tables, reads the image (big-endian 16-bit
// width and height, then one palette index a pixel, rows from the top) and
// saves it as a bitmap file at output_path_for(image_path). The image stays
// open and held until the file is written. Short files are no error. Throws
// the failure of the first step that fails: EFOpenError (low table, high
// table, image, in that order), EOutOfResources, EFCreateError, EWriteError.
void ConvertImage(const std::string& image_path, const std::string& low_table_path,
                  const std::string& high_table_path);

// ConvertImage on command-line arguments 1, 2 and 3.
void ConvertImage();

}  // namespace idx2bmp
