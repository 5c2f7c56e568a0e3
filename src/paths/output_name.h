// The output's name for an image, the same for both programs.
#pragma once

#include <string>

namespace idx2bmp {

// The image path with its extension replaced by ".bmp": everything from the
// last dot is dropped unless a backslash, colon or slash comes after it.
std::string output_path_for(const std::string& image_path);

}  // namespace idx2bmp
