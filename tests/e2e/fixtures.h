// Input files for the end-to-end tests, the bitmap file each should give
// (worked out here, independently of the program's code), and a scratch
// directory to run in.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace idx2bmp::e2e {

// File contents are kept as strings of bytes.
using Bytes = std::string;

// A fresh directory under $TMPDIR (or /tmp), removed with all it holds,
// whatever the modes, when the object goes.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  ~ScratchDirectory();

  const std::string& path() const { return path_; }
  // path() + "/" + relative.
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

void write_file(const std::string& path, const Bytes& content);
Bytes read_file(const std::string& path);

// Every file and directory below root by its relative path: a file maps to
// its content, a directory to kDirectoryMark, anything else to kSpecialMark.
inline const Bytes kDirectoryMark = "<directory>";
inline const Bytes kSpecialMark = "<special>";
std::map<std::string, Bytes> snapshot(const std::string& root);

// 0x00BBGGRR, red in the lowest byte.
using Colour = std::uint32_t;

// A raw image file: big-endian width and height, then the given pixel bytes
// (which need not be width x height of them).
Bytes image_file(std::uint16_t width, std::uint16_t height, const Bytes& pixels);

// A full 256-entry colour table whose entry k holds colours[k]. The header,
// each entry's first field and the first byte of every component pair hold
// noise, which must never reach the palette.
Bytes colour_table(const std::array<Colour, 256>& colours);

// A table of distinct, irregular colours, different for each seed.
std::array<Colour, 256> sample_colours(unsigned seed);

// The palette that the two table files give, short files included: each
// component's second byte, else its first, else the holder's previous
// value (0 before any read), carried from entry to entry and file to file.
std::array<Colour, 256> reference_palette(const Bytes& low_table, const Bytes& high_table);

// The bitmap file (24 bits a pixel) that the image gives with the palette,
// short files included: a 1-byte read of a header field fills its high byte
// only; missing pixels repeat the last index read (0 when none was). Empty
// when the width or height is 0.
Bytes reference_bitmap(const Bytes& image, const std::array<Colour, 256>& palette);

// A 24-bit bitmap file of the colours, width x height, rows from the top.
Bytes encode_bitmap(std::uint32_t width, std::uint32_t height, const std::vector<Colour>& pixels);

// The 54 header bytes of a 24-bit bitmap file of width x height pixels.
Bytes bitmap_headers(std::uint32_t width, std::uint32_t height);

// Length of one 24-bit row in the file, padded to whole 32-bit words.
std::uint64_t row_size(std::uint64_t width);

}  // namespace idx2bmp::e2e
