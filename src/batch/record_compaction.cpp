// The merge of a folder's record files, taken only from no one.
#include "batch/record_compaction.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <random>
#include <vector>

#include "batch/record_merge.h"
#include "platform/file_identity.h"
#include "platform/file_system.h"
#include "platform/record_file.h"

namespace idx2bmp::batch {
namespace {

// A look-up reads every file of the folder: a handful costs little beside
// the outputs, while a merge rewrites the folder's whole record. Above 8
// others, a folder's record is rewritten once in some 8 runs that write
// there, and a look-up opens some 10 files at most.
constexpr std::size_t kMergedAbove = 8;

// Files taken at once, each held open until the merge is safe on disk:
// well within a process's open files.
constexpr std::size_t kTakenAtOnce = 64;

bool is_hex_digits(std::string_view text) {
  return text.size() == 16 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The files a merge took, let go unremoved unless the merge is safe.
class TakenFiles {
 public:
  explicit TakenFiles(std::size_t most) { files_.reserve(most); }
  TakenFiles(const TakenFiles&) = delete;
  TakenFiles& operator=(const TakenFiles&) = delete;
  ~TakenFiles() {
    for (const Taken& taken : files_) native_close(taken.file);
  }

  // Takes the file at path unless a process holds it; its handle, or
  // kInvalidFile.
  NativeFile take(const std::string& path) {
    std::string kept = path;  // before the take: a copy may throw
    const NativeFile file = take_record_file(path);
    if (file != kInvalidFile) files_.push_back({std::move(kept), file});
    return file;
  }

  void remove_all() {
    for (const Taken& taken : files_) remove_taken_record_file(taken.path, taken.file);
    files_.clear();
  }

 private:
  struct Taken {
    std::string path;
    NativeFile file;
  };
  std::vector<Taken> files_;
};

// The file's whole lines after text, a last line cut short by a crash
// left out (it would run into the next file's first); false when the file
// could not all be read.
bool read_whole_lines(NativeFile file, std::string& text) {
  const std::optional<std::uint64_t> length = native_length(file);
  if (!length) return false;
  const std::size_t start = text.size();
  text.resize(start + *length);
  for (std::size_t at = start; at < text.size();) {
    const std::size_t got = native_read(file, text.data() + at, text.size() - at);
    if (got == 0) return false;
    at += got;
  }
  const std::size_t last = text.rfind('\n');
  text.resize(last == std::string::npos || last < start ? start : last + 1);
  return true;
}

// The lines of text, each without its newline.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t end; (end = text.find('\n')) != std::string_view::npos;) {
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Writes the lines into a new file of the folder, to the disk (none for no
// lines); false, with nothing left of it, when that cannot be done.
bool write_merged(const std::string& folder, const std::vector<std::string_view>& lines,
                  bool durable) {
  if (lines.empty()) return true;
  std::string text;
  for (const std::string_view line : lines) {
    text += line;
    text += '\n';
  }
  const std::string path = folder + fresh_record_name();
  const NativeFile file = open_record_file(path);
  if (file == kInvalidFile) return false;
  // To the disk only when the run's outputs go there too: without it, a
  // power loss may lose entries, and so convert their outputs again, as it
  // may lose the outputs themselves.
  const bool written = append_to_record_file(file, text) && (!durable || native_flush(file));
  if (native_close(file) && written && (!durable || native_flush_directory_of(path))) return true;
  native_remove(path);
  return false;
}

// Merges the files at paths that can be taken, and removes them once the
// merge is on disk.
void merge(const std::string& folder, const std::vector<std::string>& paths, bool durable) {
  TakenFiles taken(paths.size());
  std::string text;
  for (const std::string& path : paths) {
    const NativeFile file = taken.take(path);
    // A file read only in part would lose the rest with its removal.
    if (file != kInvalidFile && !read_whole_lines(file, text)) return;
  }
  if (write_merged(folder, merged_record_lines(lines_of(text)), durable)) taken.remove_all();
}

// Merges the files at paths, a few score at a time.
void merge_all(const std::string& folder, const std::vector<std::string>& paths, bool durable) {
  for (std::size_t start = 0; start < paths.size(); start += kTakenAtOnce) {
    const auto from = paths.begin() + static_cast<std::ptrdiff_t>(start);
    const auto end =
        from + static_cast<std::ptrdiff_t>(std::min(kTakenAtOnce, paths.size() - start));
    merge(folder, {from, end}, durable);
  }
}

// The paths of the record files in folder, for which name_of gives the part
// that must be 16 hex digits (nothing for other names).
template <class NameOf>
std::vector<std::string> record_files_in(const std::string& folder, NameOf name_of) {
  std::vector<std::string> paths;
  list_directory(folder.empty() ? "." : folder, [&](std::string_view name) {
    if (const std::optional<std::string_view> digits = name_of(name);
        digits && is_hex_digits(*digits))
      paths.push_back(folder + std::string(name));
    return true;
  });
  return paths;
}

}  // namespace

std::string fresh_record_name() {
  std::random_device source;
  const std::uint64_t unique = std::uint64_t{source()} << 32 ^ source();
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(unique));
  return hex;
}

bool is_record_name(std::string_view name) { return is_hex_digits(name); }

void compact_record(const std::string& folder, std::string_view own_name,
                    const std::optional<std::string>& old_layout, bool durable) noexcept {
  try {
    std::vector<std::string> paths;
    if (old_layout) {
      paths = record_files_in(*old_layout, [](std::string_view name) {
        return name.starts_with(kOldLayoutPrefix)
                   ? std::optional(name.substr(kOldLayoutPrefix.size()))
                   : std::nullopt;
      });
    }
    const std::size_t old_files = paths.size();
    for (std::string& path : record_files_in(folder, [&](std::string_view name) {
           return name == own_name ? std::nullopt : std::optional(name);
         })) {
      paths.push_back(std::move(path));
    }
    if (old_files == 0 && paths.size() <= kMergedAbove) return;
    merge_all(folder, paths, durable);
  } catch (const std::exception&) {
    // Memory, or the random source for a name, ran out: left for a later
    // run, the files as they were, or merged twice.
  }
}

void compact_after_writing(const std::string& folder, std::string_view own_name,
                           bool durable) noexcept {
  try {
    const std::vector<std::string> paths =
        record_files_in(folder, [](std::string_view name) { return std::optional(name); });
    std::uint64_t own = 0;
    std::uint64_t others = 0;
    for (const std::string& path : paths) {
      const std::optional<FileStatus> status = file_status(path);
      const std::uint64_t size = status ? status->size : 0;
      (std::string_view(path).substr(folder.size()) == own_name ? own : others) += size;
    }
    // Half, not all: entries differ in length (the numbers' digits), so
    // that a run that entered every output anew may write a little less
    // than the stale file it follows.
    if (others == 0 || own * 2 < others) return;
    merge_all(folder, paths, durable);
  } catch (const std::exception&) {
    // As in compact_record.
  }
}

}  // namespace idx2bmp::batch
