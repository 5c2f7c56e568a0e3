// The palette record's lines, written and read.
#include "batch/record_line.h"

#include <charconv>
#include <cstdio>

namespace idx2bmp::batch {
namespace {

// The next tab-ended field of text as a number; false when it is not one.
template <class Number>
bool take_number(std::string_view& text, Number& number, int base = 10) {
  const std::size_t tab = text.find('\t');
  const std::string_view field = text.substr(0, tab);
  // from_chars stops at the first character that is no digit, so "12x" leaves end short of the
  // field's end and is refused. An empty field or a number too large for its type comes back as an
  // error.
  const auto [end, error] =
      std::from_chars(field.data(), field.data() + field.size(), number, base);
  if (error != std::errc() || end != field.data() + field.size()) return false;
  // The last field has no tab after it: text is then left empty, which the parser checks at the
  // end.
  text.remove_prefix(tab == std::string_view::npos ? text.size() : tab + 1);
  return true;
}

}  // namespace

std::optional<RecordEntry> parse_record_line(std::string_view line) {
  const std::size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  RecordEntry entry;
  // A view into line, not a copy: the entry is good only while the line's text lives.
  entry.name = line.substr(0, tab);
  std::string_view text = line.substr(tab + 1);
  FileStatus& status = entry.status;
  // The fields stand in the order record_line writes them, and anything left after the palette
  // refuses the line.
  if (take_number(text, status.identity.volume) && take_number(text, status.identity.index) &&
      take_number(text, status.size) && take_number(text, status.modified.seconds) &&
      take_number(text, status.modified.nanoseconds) && !text.empty() &&
      take_number(text, entry.palette, 16) && text.empty())
    return entry;
  return std::nullopt;
}

std::string record_line(std::string_view recorded_name, const FileStatus& status,
                        std::uint64_t palette) {
  // Room for the longest line: five numbers of up to 20 characters, six tabs, 16 hex digits, the
  // newline and the ending null make 124.
  char numbers[128];
  std::snprintf(numbers, sizeof numbers, "\t%llu\t%llu\t%llu\t%lld\t%lld\t%016llx\n",
                static_cast<unsigned long long>(status.identity.volume),
                static_cast<unsigned long long>(status.identity.index),
                static_cast<unsigned long long>(status.size),
                static_cast<long long>(status.modified.seconds),
                static_cast<long long>(status.modified.nanoseconds),
                static_cast<unsigned long long>(palette));
  std::string line(recorded_name);
  line += numbers;
  return line;
}

}  // namespace idx2bmp::batch
