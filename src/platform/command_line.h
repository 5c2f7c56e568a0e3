// The program's command-line arguments.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace idx2bmp {

// Keeps the arguments that main received, by reference and without copying
// them, so that it takes no memory. Where the system hands the program one
// command-line string instead (Windows), that string is used and these are
// ignored (the rule it is split by is in command_line/split.h).
void set_command_line(int argc, char** argv) noexcept;

// How many arguments follow the program's name.
std::size_t command_line_argument_count() noexcept;

// Copies of every argument after the program's name, for a program that
// uses them all.
std::vector<std::string> command_line_arguments();

// A copy of argument n (1 for the first after the program's name); empty
// when fewer than n were given.
std::string command_line_argument(int n);

}  // namespace idx2bmp
