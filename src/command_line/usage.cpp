// A conversion always needs three paths, so "--help" or "--version" alone
// could never have converted anything: answering them changes no real call.
#include "command_line/usage.h"

namespace idx2bmp {
namespace {

// Answers a lone --help or --version with text and gives nothing for other command lines. Both
// functions only build and return strings, so printing is left to the caller. The usage names the
// three paths in the order ConvertImage takes them, so the two must change together.
constexpr const char* kUsage =
    "Usage: idx2bmp IMAGE LOW_TABLE HIGH_TABLE\n"
    "       idx2bmp --help | --version\n"
    "Converts an 8-bit indexed raw image into a 24-bit BMP file.\n"
    "\n"
    "  IMAGE       width and height (2 bytes each, most significant first),\n"
    "              then one palette index per pixel, rows from the top\n"
    "  LOW_TABLE   colour table giving palette entries 0-127\n"
    "  HIGH_TABLE  colour table giving palette entries 128-255\n"
    "\n"
    "The bitmap is written beside IMAGE, under its name with the extension\n"
    "replaced by .bmp; an existing file of that name is replaced.\n"
    "\n"
    "Exit status: 0 when converted, silently; 1 on any failure, with a\n"
    "two-line report on standard output.\n"
    "\n"
    "Many images: idx2bmp-batch; idx2bmp runs at once fail, each holding the tables.\n"
    "\n"
    "The manual page idx2bmp(1) describes both file formats in full.\n";

}  // namespace

// argument_count leaves out the program's name, which split_command_line does include: "idx2bmp
// --help" has to arrive here as 1, not 2.
std::optional<std::string> help_or_version_text(std::size_t argument_count,
                                                const std::string& first_argument) {
  if (argument_count != 1) return std::nullopt;
  if (first_argument == "--help") return kUsage;
  if (first_argument == "--version") return version_text("idx2bmp");
  // The match is exact, so a lone "-h" or "--Help" also ends here.
  return std::nullopt;
}

std::string version_text(std::string_view program) {
  // The copy into a std::string lets + append the rest. IDX2BMP_VERSION must expand to a string
  // literal, since it is joined to its neighbours at compile time.
  return std::string(program) +
         " " IDX2BMP_VERSION
         "\n"
         "Copyright (C) 2026 the idx2bmp authors\n"
         "License MIT: <https://opensource.org/license/mit>.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

}  // namespace idx2bmp
