// The rule of -u.
#include "batch/freshness.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace idx2bmp::batch {

const char* staleness_words(Staleness staleness) {
  switch (staleness) {
    // Leaves the switch for the return at the end, which also answers for a value that is no
    // enumerator.
    case Staleness::up_to_date: break;
    case Staleness::forced: return "forced";
    case Staleness::missing: return "missing";
    case Staleness::older_than_image: return "older than image";
    case Staleness::older_than_table: return "older than a table";
    case Staleness::tables_changed: return "tables changed";
  }
  return "up to date";
}

Freshness::Freshness(const std::string& low_table, const std::string& high_table,
                     const PaletteRecord& record, const RunLog& log)
    : record_(record), log_(log) {
  // A table that cannot be looked at makes every output out of date.
  const std::optional<FileTime> low = modification_time(low_table);
  const std::optional<FileTime> high = modification_time(high_table);
  // Both times must be known for the later one to count: with tables at 100 and 250 it is 250, so
  // an output at 200 is out of date and one at 250 is not. Otherwise the limit lies beyond real
  // file times, and by_dates answers older_than_table.
  newest_table_ = low && high ? std::max(*low, *high) : FileTime{INT64_MAX, 0};
}

Staleness Freshness::staleness(const std::string& image_path,
                               const std::string& output_path) const {
  FileStatus output_status;
  const Staleness dated = by_dates(image_path, output_path, output_status);
  // Past this return output_status is filled in, as by_record needs; with any other answer it is
  // not, and the record need not be read.
  if (dated != Staleness::up_to_date) return dated;
  return by_record(record_.hold_folder(PaletteRecord::folder_of(output_path)), output_path,
                   output_status);
}

Staleness Freshness::by_dates(const std::string& image_path, const std::string& output_path,
                              FileStatus& output_status) const {
  // One look at the output serves the identity check, both date comparisons and the record, so
  // they all judge the same state of the file.
  const std::optional<FileStatus> output = file_status(output_path);
  if (!output) return Staleness::missing;
  // The run's own log at the output's name was just written, so it looks
  // newer than the image: it goes to the conversion, which refuses it.
  if (log_.is_own_file(output->identity)) return Staleness::forced;
  const std::optional<FileTime> image = modification_time(image_path);
  // Equal times pass: an output at 100 is not older than an image at 100.
  if (!image || output->modified < *image) return Staleness::older_than_image;
  if (output->modified < newest_table_) return Staleness::older_than_table;
  output_status = *output;
  return Staleness::up_to_date;
}

Staleness Freshness::by_record(const PaletteRecord::FolderHold& folder,
                               const std::string& output_path,
                               const FileStatus& output_status) const {
  // Any refusal by the record becomes tables_changed, even where the output itself was altered and
  // the tables were not.
  return folder.made_with_todays_palette(output_path, output_status) ? Staleness::up_to_date
                                                                     : Staleness::tables_changed;
}

}  // namespace idx2bmp::batch
