// The batch program's command line: options parsed the way GNU tools parse
// them, and the texts of --help and --version.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace idx2bmp::batch {

enum class Progress { automatic, shown, hidden };

// Task K of N takes entries K, K+N, K+2N, ... of the images listed,
// counted from 1; 1/1 takes them all.
struct Shard {
  std::size_t index = 1;
  std::size_t count = 1;
};

// Whether the entry numbered entry_number (from 1) is the shard's.
constexpr bool in_shard(std::size_t entry_number, const Shard& shard) {
  return entry_number >= shard.index && (entry_number - shard.index) % shard.count == 0;
}

// How many of the first total entries are the shard's.
constexpr std::size_t shard_share(std::size_t total, const Shard& shard) {
  return total < shard.index ? 0 : (total - shard.index) / shard.count + 1;
}

struct Options {
  unsigned jobs = 0;                      // 0: one per available processor
  std::optional<std::string> files_from;  // "-" is standard input
  char list_separator = '\n';
  Progress progress = Progress::automatic;
  bool update = false;  // convert only images whose output is missing or older
  std::optional<std::string> output_dir;
  bool dry_run = false;
  std::optional<std::string> joblog;
  std::optional<std::string> failed_list;
  bool durable = false;  // --fsync
  bool strict = false;   // a short image fails instead of being completed
  Shard shard;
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

// Parses the arguments after the program's name with getopt_long. Options
// may stand before, between or after the operands until "--"; long options
// may be cut to any unambiguous prefix; short ones may be grouped ("-0j4").
// The first of --help, --version or a mistake, in argument order, decides
// the request; a mistake's text is the one GNU tools print.
ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments);

std::string usage_text();
std::string version_text();

}  // namespace idx2bmp::batch
