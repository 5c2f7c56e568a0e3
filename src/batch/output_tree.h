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

// True when the image's output under DIR would not be a file inside DIR,
// so the image is refused instead: a component of its path is "..", or, by
// Windows's rules, a component of its output's path names a device ("CON",
// "nul.txt", "COM1"), a stream ("a:b") or ends in a dot or a blank (which
// Windows drops, so "..." is "..").
bool leaves_tree(const std::string& image_path, PathRules rules = kNativePathRules);

}  // namespace idx2bmp::batch
