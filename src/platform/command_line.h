// The program's command-line arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace idx2bmp {

// Keeps the arguments that main received, by reference and without copying
// them, so that it takes no memory. Where the system hands the program one
// command-line string instead (Windows), that string is used and these are
// ignored.
void set_command_line(int argc, char** argv) noexcept;

// How many arguments follow the program's name.
std::size_t command_line_argument_count() noexcept;

// Copies of every argument after the program's name, for a program that
// uses them all.
std::vector<std::string> command_line_arguments();

// A copy of argument n (1 for the first after the program's name); empty
// when fewer than n were given.
std::string command_line_argument(int n);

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
