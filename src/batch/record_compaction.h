// The palette record kept to a few files a folder: each run writes files of
// its own, so without a merge a folder written by years of runs holds
// hundreds, and every -u look-up in it reads them all.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace idx2bmp::batch {

// A fresh name for a record file of the record's folder: 16 hex digits,
// drawn at random, so that runs on many machines never pick the same.
std::string fresh_record_name();

// The start of the names of the record files 1.2.0 kept beside the
// outputs, 16 hex digits after it.
inline constexpr std::string_view kOldLayoutPrefix = ".idx2bmp-palettes.";

// Whether name is one a record file in the record's folder has.
bool is_record_name(std::string_view name);

// When the record's folder (folder, ending in a separator) holds more than a
// few record files besides own_name (the run's own, never taken), merges
// those that no process holds into one new file there, and only then
// removes them; a file held by a running run is left alone. With
// old_layout (the folder, "" the working directory, of a record just moved
// into its own folder), the files that older versions wrote there go into
// the same merge, however few. A crash leaves at worst lines twice, never
// one fewer. Gives up quietly on what it cannot do. With durable, the
// merged file is on the disk before the others go.
void compact_record(const std::string& folder, std::string_view own_name,
                    const std::optional<std::string>& old_layout, bool durable) noexcept;

// Once the run has let go of its own file own_name in the folder: when that
// file is at least half as large as the others together (the run entered
// much of the folder's outputs anew, so that many of their earlier entries
// no longer match), merges it with them as compact_record does, so that a
// look-up reads each output's entry about once. A run that converted a few
// outputs into a large folder leaves its small file to a later merge.
void compact_after_writing(const std::string& folder, std::string_view own_name,
                           bool durable) noexcept;

}  // namespace idx2bmp::batch
