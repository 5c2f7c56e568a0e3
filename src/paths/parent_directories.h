// The directories an output needs, made where they are missing (for the
// batch program's output tree).
#pragma once

#include <string>

#include "paths/path_rules.h"

namespace idx2bmp {

// Makes the directories above the file at file_path that are missing, one
// by one from the top; true when its directory is there at the end (also
// when another process made some of them meanwhile).
bool make_parent_directories(const std::string& file_path,
                             PathRules rules = kNativePathRules) noexcept;

}  // namespace idx2bmp
