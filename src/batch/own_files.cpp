// The run's own files against its inputs, by identity.
#include "batch/own_files.h"

#include <vector>

#include "batch/output_tree.h"
#include "platform/file_identity.h"

namespace idx2bmp::batch {
namespace {

// Where a path leads: the file there, or, for a file not made yet, its
// folder and its name in it, so that two spellings of one new log meet too.
struct Destination {
  FileIdentity file;
  std::string name;  // empty when file is the file itself
  bool operator==(const Destination&) const = default;
};

std::optional<Destination> destination_of(const std::string& path) {
  if (const auto file = file_identity(path)) return Destination{*file, ""};
  const std::size_t start = name_start(path, kNativePathRules);
  const auto parent = file_identity(start == 0 ? std::string(".") : path.substr(0, start));
  if (!parent || start == path.size()) return std::nullopt;
  std::string name = path.substr(start);
  // Windows looks names up regardless of letter case.
  if (kNativePathRules == PathRules::windows) {
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return Destination{*parent, std::move(name)};
}

struct Named {
  std::string description;  // "the joblog 'run.tsv'"
  std::optional<Destination> destination;
};

Named named(const std::string& role, const std::string& path) {
  return {role + " '" + path + "'", destination_of(path)};
}

}  // namespace

std::optional<std::string> own_file_clash(const Options& options) {
  std::vector<Named> own;
  if (options.joblog) own.push_back(named("the joblog", *options.joblog));
  if (options.failed_list) own.push_back(named("the failed list", *options.failed_list));
  if (own.empty()) return std::nullopt;

  // The inputs exist, or there is nothing of theirs to destroy.
  std::vector<Named> inputs;
  if (options.files_from == "-") {
    if (const auto input = standard_input_identity()) {
      inputs.push_back({"standard input (the list)", Destination{*input, ""}});
    }
  } else if (options.files_from) {
    inputs.push_back(named("the list", *options.files_from));
  }
  inputs.push_back(named("the low colour table", options.low_table));
  inputs.push_back(named("the high colour table", options.high_table));
  for (const std::string& image : options.images) inputs.push_back(named("the image", image));

  const auto clash = [](const Named& a, const Named& b) -> std::optional<std::string> {
    if (!a.destination || a.destination != b.destination) return std::nullopt;
    return a.description + " and " + b.description + " are the same file";
  };
  for (std::size_t i = 0; i < own.size(); ++i) {
    for (const Named& input : inputs) {
      if (!input.destination || !input.destination->name.empty()) continue;
      if (auto mistake = clash(own[i], input)) return mistake;
    }
    for (std::size_t j = i + 1; j < own.size(); ++j) {
      if (auto mistake = clash(own[i], own[j])) return mistake;
    }
  }
  return std::nullopt;
}

}  // namespace idx2bmp::batch
