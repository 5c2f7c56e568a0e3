// What the program prints when asked for help or its version instead of a
// conversion.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace idx2bmp {

// The text for a command line of exactly one argument, "--help" (the usage)
// or "--version" ("idx2bmp <version>"), each ended by a line break. Any other
// command line is a conversion: no text.
std::optional<std::string> help_or_version_text(const std::vector<std::string>& command_line);

}  // namespace idx2bmp
