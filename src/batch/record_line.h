// A line of the palette record: the output's name in its folder (escaped as
// in the joblog), its file identity (volume, index), length, modification
// time (seconds, nanoseconds, negative before 1970) and the palette's
// fingerprint in hexadecimal, a tab between each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_identity.h"

namespace idx2bmp::batch {

struct RecordEntry {
  std::string_view name;  // as the line holds it
  FileStatus status;
  std::uint64_t palette = 0;
};

// The line, without its newline, as an entry; nothing when it is not one
// (a line cut short by a crash, say).
std::optional<RecordEntry> parse_record_line(std::string_view line);

// The line of an entry, its newline included.
std::string record_line(std::string_view recorded_name, const FileStatus& status,
                        std::uint64_t palette);

}  // namespace idx2bmp::batch
