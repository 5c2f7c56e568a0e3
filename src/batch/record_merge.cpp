// The merge of the palette record's lines.
#include "batch/record_merge.h"

#include <algorithm>
#include <optional>
#include <tuple>

#include "batch/record_line.h"

namespace idx2bmp::batch {
namespace {

struct Entry {
  std::string_view name;
  FileTime modified;
  std::string_view line;
};

}  // namespace

std::vector<std::string_view> merged_record_lines(const std::vector<std::string_view>& lines) {
  std::vector<Entry> entries;
  entries.reserve(lines.size());
  for (const std::string_view line : lines) {
    // A line that does not parse is left out of the merge.
    if (const std::optional<RecordEntry> entry = parse_record_line(line))
      entries.push_back({entry->name, entry->status.modified, line});
  }
  // Each name's newest first.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    // The two times are swapped to put the newest first; the line comes last in the order so that
    // identical lines end up side by side.
    return std::tie(a.name, b.modified, a.line) < std::tie(b.name, a.modified, b.line);
  });
  std::vector<std::string_view> kept;
  const Entry* newest = nullptr;  // of the name at hand
  for (const Entry& entry : entries) {
    if (!newest || newest->name != entry.name) newest = &entry;
    // With times 5, 5 and 3 for one name, both lines of time 5 stay if they differ, and the one of
    // time 3 goes.
    if (entry.modified != newest->modified) continue;
    // Looking at the last kept line is enough, since the sort made duplicates neighbours.
    if (kept.empty() || kept.back() != entry.line) kept.push_back(entry.line);
  }
  return kept;
}

}  // namespace idx2bmp::batch
