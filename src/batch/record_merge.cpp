// The merge of the palette record's lines.
#include "batch/record_merge.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <tuple>

#include "platform/file_system.h"

namespace idx2bmp::batch {
namespace {

struct Entry {
  std::string_view name;
  FileTime modified;
  std::string_view line;
};

// The fields of a line as the record writes them: the name, the volume,
// index and length, the modification's seconds and nanoseconds in decimal
// and the palette in hexadecimal, tab between; nothing when it is not one.
std::optional<Entry> entry_of(std::string_view line) {
  Entry entry{{}, {}, line};
  std::size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  entry.name = line.substr(0, tab);
  std::uint64_t numbers[6];
  for (std::size_t i = 0; i < 6; ++i) {
    const std::size_t start = tab + 1;
    tab = line.find('\t', start);
    if ((i == 5) != (tab == std::string_view::npos)) return std::nullopt;
    const std::string_view field = line.substr(start, tab - start);
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(),
                                              numbers[i], i == 5 ? 16 : 10);
    if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  }
  entry.modified = {static_cast<std::int64_t>(numbers[3]), static_cast<std::int64_t>(numbers[4])};
  return entry;
}

}  // namespace

std::vector<std::string_view> merged_record_lines(const std::vector<std::string_view>& lines) {
  std::vector<Entry> entries;
  entries.reserve(lines.size());
  for (const std::string_view line : lines) {
    if (const std::optional<Entry> entry = entry_of(line)) entries.push_back(*entry);
  }
  // Each name's newest first.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return std::tie(a.name, b.modified, a.line) < std::tie(b.name, a.modified, b.line);
  });
  std::vector<std::string_view> kept;
  const Entry* newest = nullptr;  // of the name at hand
  for (const Entry& entry : entries) {
    if (!newest || newest->name != entry.name) newest = &entry;
    if (entry.modified != newest->modified) continue;
    if (kept.empty() || kept.back() != entry.line) kept.push_back(entry.line);
  }
  return kept;
}

}  // namespace idx2bmp::batch
