// The batch program's command line: options parsed the way GNU tools parse
// them, and the texts of --help and --version.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace idx2bmp::batch {

enum class Progress { automatic, shown, hidden };

struct Options {
  unsigned jobs = 0;  // 0: one per available processor
  std::optional<std::string> files_from;  // "-" is standard input
  char list_separator = '\n';
  Progress progress = Progress::automatic;
  std::string low_table;
  std::string high_table;
  std::vector<std::string> images;
};

enum class Request { run, help, version, usage_error };

struct ParsedCommandLine {
  Request request = Request::run;
  Options options;
  std::string error;  // what was wrong, for Request::usage_error
};

// Parses the arguments after the program's name. Options may stand before,
// between or after the operands until "--"; long options may be cut to any
// unambiguous prefix; short ones may be grouped ("-0j4"). The first of
// --help, --version or a mistake, in argument order, decides the request.
ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments);

std::string usage_text();
std::string version_text();

}  // namespace idx2bmp::batch
