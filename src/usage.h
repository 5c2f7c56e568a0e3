// What the program prints when asked for help or its version instead of a
// conversion.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace idx2bmp {

// The text for a command line of exactly one argument, "--help" (the usage)
// or "--version" ("idx2bmp <version>"), each ended by a line break. Any other
// command line is a conversion: no text.
std::optional<std::string> help_or_version_text(std::size_t argument_count,
                                                const std::string& first_argument);

}  // namespace idx2bmp
