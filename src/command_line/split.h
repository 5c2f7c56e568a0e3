// The rule by which the Windows run-time splits a whole command line into
// arguments. It makes no system call, so every platform builds and tests it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace idx2bmp {

// Splits a whole command line as the Windows run-time does for this program:
// blanks and control characters separate arguments, double quotes group
// without ever becoming part of an argument, an argument holds at most 4096
// characters. The first item, the program's name, is included in the result.
std::vector<std::string> split_command_line(std::string_view line);

// Item n of split_command_line(line), empty when there are fewer items; only
// that item is copied.
std::string command_line_item(std::string_view line, std::size_t n);

// The number of items split_command_line(line) gives, none of them copied.
std::size_t command_line_item_count(std::string_view line) noexcept;

}  // namespace idx2bmp
