// Command-line parsing for idx2bmp-batch.
#include "batch/options.h"

#include <getopt.h>

#include <charconv>
#include <string_view>

#include "command_line/usage.h"

namespace idx2bmp::batch {
namespace {

// The values getopt_long gives for options without a short letter.
enum LongOnly : int {
  kProgress = 256,
  kNoProgress,
  kJoblog,
  kFailedList,
  kFsync,
  kStrict,
  kShard,
  kCheck,
  kHelp,
  kVersion,
};

// The leading colon makes getopt_long return ':' for a missing argument, apart from the '?' of
// other mistakes; a colon after a letter means that it takes an argument.
constexpr char kShortOptions[] = ":j:f:0uo:n";

const option kLongOptions[] = {
    {"jobs", required_argument, nullptr, 'j'},
    {"files-from", required_argument, nullptr, 'f'},
    {"null", no_argument, nullptr, '0'},
    {"progress", no_argument, nullptr, kProgress},
    {"no-progress", no_argument, nullptr, kNoProgress},
    {"update", no_argument, nullptr, 'u'},
    {"output-dir", required_argument, nullptr, 'o'},
    {"dry-run", no_argument, nullptr, 'n'},
    {"check", no_argument, nullptr, kCheck},
    {"joblog", required_argument, nullptr, kJoblog},
    {"failed-list", required_argument, nullptr, kFailedList},
    {"fsync", no_argument, nullptr, kFsync},
    {"strict", no_argument, nullptr, kStrict},
    {"shard", required_argument, nullptr, kShard},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// A whole decimal number of the type, at least 1, and nothing else.
template <class Count>
std::optional<Count> parse_count(std::string_view text) {
  Count value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes no leading space or plus sign, and fails on empty text and on a number too
  // large for Count. The end test turns away a tail: "8x" stops after the 8.
  if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

// "2/3" gives index 2 of 3. "4/3" fails on the order; "1/2/3" fails because only the first slash
// splits, which leaves "2/3" for parse_count to refuse; "/3" leaves it an empty index.
std::optional<Shard> parse_shard(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto index = parse_count<std::size_t>(text.substr(0, slash));
  const auto count = parse_count<std::size_t>(text.substr(slash + 1));
  if (!index || !count || *index > *count) return std::nullopt;
  return Shard{*index, *count};
}

const option* long_option_with_value(int value) {
  for (const option* entry = kLongOptions; entry->name; ++entry) {
    if (entry->val == value) return entry;
  }
  return nullptr;
}

// getopt_long says only that a long option was wrong: its own messages, on
// standard error with the program's path, are rebuilt here as GNU's.
std::string long_option_mistake(std::string_view argument, int value) {
  // The name without its dashes and without any "=value". With no '=' find gives npos, and npos -
  // 2 still reaches past the end, so substr takes the rest.
  const std::string_view name = argument.substr(2, argument.find('=') - 2);
  // For a long option the value is set when getopt_long knew the name but was given an argument it
  // does not take, as in "--update=x"; the table then supplies the full name even for an
  // abbreviation. Zero means unknown or ambiguous.
  if (value != 0) {
    return "option '--" + std::string(long_option_with_value(value)->name) +
           "' doesn't allow an argument";
  }
  std::string matches;
  // getopt_long accepts unambiguous prefixes, so the entries that begin with the name tell the two
  // remaining cases apart: "--n" matches null and no-progress, "--x" matches none.
  for (const option* entry = kLongOptions; entry->name; ++entry) {
    if (std::string_view(entry->name).starts_with(name))
      matches += " '--" + std::string(entry->name) + "'";
  }
  if (matches.empty()) return "unrecognized option '--" + std::string(name) + "'";
  return "option '--" + std::string(name) + "' is ambiguous; possibilities:" + matches;
}

class Parser {
 public:
  explicit Parser(const std::vector<std::string>& arguments) : strings_(arguments) {
    // getopt_long skips the first element as the program's name. The insertion must come before
    // the pointers are taken, since it can move the strings; strings_ must stay unchanged after
    // that.
    strings_.insert(strings_.begin(), "idx2bmp-batch");
    for (std::string& text : strings_) argv_.push_back(text.data());
    argv_.push_back(nullptr);
  }

  ParsedCommandLine parse() {
    const int argc = static_cast<int>(strings_.size());
    optind = 0;  // a full restart, for every parse in one process
    opterr = 0;  // the messages are built here
    while (result_.request == Request::run) {
      const int value = getopt_long(argc, argv_.data(), kShortOptions, kLongOptions, nullptr);
      if (value == -1) break;
      const std::string_view argument = argv_[optind - 1];
      const bool long_form = argument.starts_with("--");
      if (value == ':') {
        fail(long_form ? "option '--" + std::string(long_option_with_value(optopt)->name) +
                             "' requires an argument"
                       : "option requires an argument -- '" +
                             std::string(1, static_cast<char>(optopt)) + "'");
      } else if (value == '?') {
        fail(long_form ? long_option_mistake(argument, optopt)
                       : "invalid option -- '" + std::string(1, static_cast<char>(optopt)) + "'");
      } else {
        apply(value, optarg ? optarg : "");
      }
    }
    // A check converts nothing already: a dry run of it would be no check.
    if (result_.request == Request::run && result_.options.check && result_.options.dry_run) {
      fail("options '--check' and '--dry-run' cannot be used together");
    }
    if (result_.request == Request::run) {
      take_operands(std::vector<std::string>(argv_.begin() + optind, argv_.end() - 1));
    }
    return std::move(result_);
  }

 private:
  // Changing the request ends the loop in parse, so the first mistake is the one reported.
  void fail(std::string message) {
    result_.request = Request::usage_error;
    result_.error = std::move(message);
  }

  void apply(int value, const std::string& argument) {
    Options& options = result_.options;
    switch (value) {
      case 'j':
        if (auto jobs = parse_count<unsigned>(argument)) {
          options.jobs = *jobs;
        } else {
          fail("invalid number of jobs: '" + argument + "'");
        }
        break;
      case 'f': options.files_from = argument; break;
      case '0': options.list_separator = '\0'; break;
      case 'u': options.update = true; break;
      case 'o':
        // An empty DIR (an unset variable) would put the tree under the root.
        if (argument.empty()) {
          fail("invalid output directory: '' (an empty name)");
        } else {
          options.output_dir = argument;
        }
        break;
      case 'n': options.dry_run = true; break;
      case kCheck: options.check = true; break;
      case kProgress: options.progress = Progress::shown; break;
      case kNoProgress: options.progress = Progress::hidden; break;
      case kJoblog: options.joblog = argument; break;
      case kFailedList: options.failed_list = argument; break;
      case kFsync: options.durable = true; break;
      case kStrict: options.strict = true; break;
      case kShard:
        if (auto shard = parse_shard(argument)) {
          options.shard = *shard;
        } else {
          fail("invalid shard: '" + argument + "' (K/N with 1 <= K <= N)");
        }
        break;
      case kHelp: result_.request = Request::help; break;
      case kVersion: result_.request = Request::version; break;
      default: break;
    }
  }

  // Two operands are enough, and images is then empty. The size test must come first: it keeps
  // both element accesses and begin() + 2 within range.
  void take_operands(std::vector<std::string> operands) {
    if (operands.size() < 2) {
      return fail(operands.empty() ? "missing colour table operands"
                                   : "missing high colour table after '" + operands[0] + "'");
    }
    Options& options = result_.options;
    options.low_table = std::move(operands[0]);
    options.high_table = std::move(operands[1]);
    options.images.assign(std::make_move_iterator(operands.begin() + 2),
                          std::make_move_iterator(operands.end()));
  }

  std::vector<std::string> strings_;  // the program's name, then the arguments
  std::vector<char*> argv_;           // reordered by getopt_long, operands last
  ParsedCommandLine result_;
};

}  // namespace

ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments) {
  return Parser(arguments).parse();
}

std::string usage_text() {
  return "Usage: idx2bmp-batch [OPTION]... LOW_TABLE HIGH_TABLE [IMAGE]...\n"
         "Convert each IMAGE, as idx2bmp IMAGE LOW_TABLE HIGH_TABLE would, into a bitmap\n"
         "file beside it, with the colour tables read once and several images at once.\n"
         "\n"
         "  -j, --jobs=N          convert N images at once (default: one per processor)\n"
         "  -f, --files-from=FILE also convert the images listed in FILE, one a line;\n"
         "                        - is standard input\n"
         "  -0, --null            the list is separated by NUL bytes, not lines\n"
         "  -u, --update          convert only images whose output is missing or older\n"
         "                        than the image or either table\n"
         "  -o, --output-dir=DIR  write each output under DIR, at the image's path\n"
         "  -n, --dry-run         print each image, its output and why it would be\n"
         "                        converted (forced, missing, older than image, older\n"
         "                        than a table, tables changed); convert nothing\n"
         "      --check           convert nothing: compare each output with what its\n"
         "                        image makes now, and name each missing or different\n"
         "                        one; with -u, only the outputs -u would skip\n"
         "      --joblog=FILE     write a line for each image as it ends into FILE:\n"
         "                        image, output, outcome, class, message, seconds,\n"
         "                        reason (why it failed)\n"
         "      --failed-list=FILE  write the paths of the images that failed into FILE\n"
         "      --fsync           flush each output to disk before it takes its name\n"
         "      --strict          fail an image shorter than its header says, writing\n"
         "                        nothing, instead of completing it\n"
         "      --shard=K/N       take only images K, K+N, K+2N, ... of those listed\n"
         "      --progress        show a progress line on standard error, then a summary\n"
         "      --no-progress     show neither (default: the line when standard error is a\n"
         "                          terminal, the summary at the end of every run)\n"
         "      --help            show this help and exit\n"
         "      --version         show the version and exit\n"
         "\n"
         "Each image that fails gets a line naming it, then its failure report, on\n"
         "standard output. An output that another conversion holds is waited for, up\n"
         "to a minute.\n"
         "Exit status: 0 when every image was converted or skipped, 1 when any failed,\n"
         "was not started or a colour table could not be read, 2 for a mistake on the\n"
         "command line, 129, 130 or 143 after SIGHUP, SIGINT or SIGTERM. With --check: 0\n"
         "when every output is right, 1 when any is missing or different or any image\n"
         "failed.\n";
}

// The qualified name is needed: inside this namespace the function's own name hides the one that
// takes the program's name.
std::string version_text() { return idx2bmp::version_text("idx2bmp-batch"); }

}  // namespace idx2bmp::batch
