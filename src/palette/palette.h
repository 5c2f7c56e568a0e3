// The 256-colour palette that the image's pixel bytes index, and its loading
// from two colour-table files.
#pragma once

#include <array>
#include <string>

#include "palette/colour.h"
#include "platform/hold.h"

namespace idx2bmp {

// Entry k is the colour of pixel byte k.
using Palette = std::array<Colour, 256>;

// Reads entries 0 to 127 from the low table file, then 128 to 255 from the
// high one; each file is opened, read and closed in turn. Entry k's red,
// green and blue are the bytes at 11 + 8k, 13 + 8k and 15 + 8k of its file.
// A short file is no error: a component that cannot be read repeats the
// last one read (0 before any). Throws EFOpenError when a file cannot be
// opened; a failing high table is opened only after the low one was read.
// Each file is held as asked while it is read.
Palette LoadPalette(const std::string& low_table_path, const std::string& high_table_path,
                    Hold hold = Hold::exclusive);

}  // namespace idx2bmp
