// Where an image's output goes under -o DIR: the image's path as listed,
// placed under DIR, its extension replaced as for an output beside it.
#pragma once

#include <string>

#include "paths/path_rules.h"

namespace idx2bmp::batch {

// DIR, a separator (unless DIR ends in one), then the image path without its
// root (its leading separators and, on Windows, its drive or share), without
// its "." components and repeated separators, and with its extension
// replaced by output_path_for's rule: "a/b/pic.raw" gives "DIR/a/b/pic.bmp".
std::string output_path_in_tree(const std::string& dir, const std::string& image_path,
                                PathRules rules = kNativePathRules);

// True when a component of the path is "..": its output could land outside
// DIR, so the image is refused instead.
bool has_parent_step(const std::string& image_path, PathRules rules = kNativePathRules);

}  // namespace idx2bmp::batch
