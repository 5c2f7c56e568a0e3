// Colour-table files: an 8-byte header, then 8-byte entries whose last three
// 16-bit fields hold red, green and blue; only their second bytes count.
#include "palette/palette.h"

#include <cstdint>

#include "files/input_file.h"

namespace idx2bmp {
namespace {

constexpr std::uint64_t kFirstComponentOffset = 10;
constexpr std::uint64_t kEntrySize = 8;

// The component holders outlive each entry and each file: a read that
// delivers nothing leaves the last value read in place.
struct ComponentHolders {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};

// Reads two bytes into the holder one at a time, keeping the second.
void read_second_byte(InputFile& stream, std::uint8_t& holder) {
  stream.read(&holder, 1);
  stream.read(&holder, 1);
}

void load_entries(const std::string& path, Hold hold, int first, int last,
                  ComponentHolders& holders, Palette& palette) {
  InputFile stream = InputFile::open_for_reading(path, hold);
  for (int k = first; k <= last; ++k) {
    stream.set_position(kFirstComponentOffset + kEntrySize * static_cast<std::uint64_t>(k));
    read_second_byte(stream, holders.red);
    read_second_byte(stream, holders.green);
    read_second_byte(stream, holders.blue);
    palette[k] = make_colour(holders.red, holders.green, holders.blue);
  }
  stream.close();
}

}  // namespace

Palette LoadPalette(const std::string& low_table_path, const std::string& high_table_path,
                    Hold hold) {
  Palette palette{};
  ComponentHolders holders;
  load_entries(low_table_path, hold, 0, 127, holders, palette);
  load_entries(high_table_path, hold, 128, 255, holders, palette);
  return palette;
}

}  // namespace idx2bmp
