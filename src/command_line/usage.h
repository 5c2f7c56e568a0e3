// What the program prints when asked for help or its version instead of a
// conversion.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace idx2bmp {

// The text for a command line of exactly one argument, "--help" (the usage)
// or "--version" (version_text of idx2bmp), each ended by a line break. Any
// other command line is a conversion: no text.
std::optional<std::string> help_or_version_text(std::size_t argument_count,
                                                const std::string& first_argument);

// What --version prints for each of the project's programs: the program's
// name and version, then the copyright, the licence and the warranty, in
// lines ended by line breaks.
std::string version_text(std::string_view program);

}  // namespace idx2bmp
