// Command-line parsing for idx2bmp-batch.
#include "batch/options.h"
#include "usage.h"

#include <array>
#include <charconv>
#include <string_view>

namespace idx2bmp::batch {
namespace {

enum class OptionId { jobs, files_from, null, progress, no_progress, help, version };

struct LongOption {
  std::string_view name;
  OptionId id;
  bool takes_value;
};

constexpr std::array kLongOptions = {
    LongOption{"jobs", OptionId::jobs, true},
    LongOption{"files-from", OptionId::files_from, true},
    LongOption{"null", OptionId::null, false},
    LongOption{"progress", OptionId::progress, false},
    LongOption{"no-progress", OptionId::no_progress, false},
    LongOption{"help", OptionId::help, false},
    LongOption{"version", OptionId::version, false},
};

struct ShortOption {
  char letter;
  OptionId id;
  bool takes_value;
};

constexpr std::array kShortOptions = {
    ShortOption{'j', OptionId::jobs, true},
    ShortOption{'f', OptionId::files_from, true},
    ShortOption{'0', OptionId::null, false},
};

std::optional<unsigned> parse_job_count(std::string_view text) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

class Parser {
 public:
  explicit Parser(const std::vector<std::string>& arguments) : arguments_(arguments) {}

  ParsedCommandLine parse() {
    std::vector<std::string> operands;
    bool options_ended = false;
    for (next_ = 0; next_ < arguments_.size() && result_.request == Request::run;) {
      const std::string& argument = arguments_[next_++];
      if (options_ended || argument.size() < 2 || argument[0] != '-') {
        operands.push_back(argument);
      } else if (argument == "--") {
        options_ended = true;
      } else if (argument[1] == '-') {
        parse_long(std::string_view(argument).substr(2));
      } else {
        parse_short_group(std::string_view(argument).substr(1));
      }
    }
    if (result_.request == Request::run) take_operands(std::move(operands));
    return std::move(result_);
  }

 private:
  void fail(std::string message) {
    result_.request = Request::usage_error;
    result_.error = std::move(message);
  }

  // The value of an option that takes one: the rest of its argument, else
  // the next argument.
  std::optional<std::string> value_for(std::string_view option, std::optional<std::string_view> attached) {
    if (attached) return std::string(*attached);
    if (next_ < arguments_.size()) return arguments_[next_++];
    fail("option requires an argument -- '" + std::string(option) + "'");
    return std::nullopt;
  }

  void parse_long(std::string_view text) {
    const std::size_t equals = text.find('=');
    const std::string_view name = text.substr(0, equals);
    std::optional<std::string_view> attached;
    if (equals != std::string_view::npos) attached = text.substr(equals + 1);

    const LongOption* found = nullptr;
    for (const LongOption& option : kLongOptions) {
      if (option.name == name) {
        found = &option;
        break;
      }
      if (option.name.starts_with(name)) {
        if (found) return fail("option '--" + std::string(name) + "' is ambiguous");
        found = &option;
      }
    }
    if (!found) return fail("unrecognized option '--" + std::string(name) + "'");
    if (!found->takes_value && attached) {
      return fail("option '--" + std::string(found->name) + "' doesn't allow an argument");
    }
    std::optional<std::string> value;
    if (found->takes_value) {
      value = value_for("--" + std::string(found->name), attached);
      if (!value) return;
    }
    apply(found->id, value);
  }

  void parse_short_group(std::string_view letters) {
    for (std::size_t i = 0; i < letters.size(); ++i) {
      const ShortOption* found = nullptr;
      for (const ShortOption& option : kShortOptions) {
        if (option.letter == letters[i]) found = &option;
      }
      if (!found) return fail("invalid option -- '" + std::string(1, letters[i]) + "'");
      if (!found->takes_value) {
        apply(found->id, std::nullopt);
        continue;
      }
      std::optional<std::string_view> attached;
      if (i + 1 < letters.size()) attached = letters.substr(i + 1);
      std::optional<std::string> value = value_for(std::string(1, found->letter), attached);
      if (value) apply(found->id, value);
      return;
    }
  }

  void apply(OptionId id, const std::optional<std::string>& value) {
    Options& options = result_.options;
    switch (id) {
      case OptionId::jobs:
        if (auto jobs = parse_job_count(*value)) {
          options.jobs = *jobs;
        } else {
          fail("invalid number of jobs: '" + *value + "'");
        }
        break;
      case OptionId::files_from: options.files_from = *value; break;
      case OptionId::null: options.list_separator = '\0'; break;
      case OptionId::progress: options.progress = Progress::shown; break;
      case OptionId::no_progress: options.progress = Progress::hidden; break;
      case OptionId::help: result_.request = Request::help; break;
      case OptionId::version: result_.request = Request::version; break;
    }
  }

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

  const std::vector<std::string>& arguments_;
  std::size_t next_ = 0;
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
         "      --progress        show a progress line on standard error\n"
         "      --no-progress     do not (default: shown when standard error is a terminal)\n"
         "      --help            show this help and exit\n"
         "      --version         show the version and exit\n"
         "\n"
         "A failure report for each image that fails goes to standard output.\n"
         "Exit status: 0 when every image was converted, 1 when any failed or a colour\n"
         "table could not be read, 2 for a mistake on the command line, 130 or 143 after\n"
         "SIGINT or SIGTERM.\n";
}

std::string version_text() { return idx2bmp::version_text("idx2bmp-batch"); }

}  // namespace idx2bmp::batch
