// A 64-bit fingerprint of a palette, to tell whether an output was made
// with the colours of today's tables. It guards against accidents, not
// against anyone who wants two palettes to look alike.
#pragma once

#include <cstdint>

#include "palette/palette.h"

namespace idx2bmp {

// FNV-1a over the red, green and blue of entries 0 to 255 in turn: any
// change of a colour a conversion uses changes it.
std::uint64_t palette_hash(const Palette& palette);

}  // namespace idx2bmp
