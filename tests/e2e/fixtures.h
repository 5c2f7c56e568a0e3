// Input files for the end-to-end tests, the bitmap file each should give
// (from the shared reference model), and a scratch directory to run in.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/reference_model.h"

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

// The shared reference model (support/reference_model.h) over the strings of
// bytes these tests keep files in; each function is the model's namesake.
using Colour = reference::Colour;

Bytes image_file(std::uint16_t width, std::uint16_t height, const Bytes& pixels);
Bytes colour_table(const reference::Colours& colours);
using reference::sample_colours;
reference::Colours reference_palette(const Bytes& low_table, const Bytes& high_table);
Bytes reference_bitmap(const Bytes& image, const reference::Colours& palette);
Bytes encode_bitmap(std::uint32_t width, std::uint32_t height, const std::vector<Colour>& pixels);
Bytes bitmap_headers(std::uint32_t width, std::uint32_t height);
using reference::row_size;

}  // namespace idx2bmp::e2e
