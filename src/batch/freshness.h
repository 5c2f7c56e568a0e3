// The rule of -u: which outputs are up to date and need no conversion, and
// why the others are converted.
#pragma once

#include <string>

#include "batch/palette_record.h"
#include "batch/run_log.h"
#include "platform/file_system.h"

namespace idx2bmp::batch {

// Whether an image is converted, and why: every image without -u (forced),
// else why its output is out of date.
enum class Staleness {
  up_to_date,
  forced,
  missing,
  older_than_image,
  older_than_table,
  tables_changed,
};

// The reason as the dry run prints it: "forced", "missing", "older than
// image", "older than a table", "tables changed"; "up to date".
const char* staleness_words(Staleness staleness);

class Freshness {
 public:
  // Looks at the tables once, for the whole run; record: the palettes that
  // made the outputs.
  Freshness(const std::string& low_table, const std::string& high_table,
            const PaletteRecord& record, const RunLog& log);

  // As make decides: the output is up to date unless it is missing or older
  // than the image or either table (the image's reason first), and unless
  // the record says that today's palette made it as it is now (tables with
  // new content, whatever their dates, or an output made or changed outside
  // the record). An image that cannot be looked at counts as newer, left to
  // its conversion to fail there with its report.
  Staleness staleness(const std::string& image_path, const std::string& output_path) const;

  // The same in two steps, for a block of images whose folders' records are
  // read meanwhile: by_dates looks at the files, and gives the output's
  // status for by_record to ask the record about, when by the dates it is up
  // to date.
  Staleness by_dates(const std::string& image_path, const std::string& output_path,
                     FileStatus& output_status) const;
  // folder: held for the output's folder.
  Staleness by_record(const PaletteRecord::FolderHold& folder, const std::string& output_path,
                      const FileStatus& output_status) const;

  // After a wait for an output that another run held: the record read
  // again, as that run may have entered the output since.
  bool up_to_date_after_wait(const std::string& image_path, const std::string& output_path) const {
    record_.forget_folder(PaletteRecord::folder_of(output_path));
    return staleness(image_path, output_path) == Staleness::up_to_date;
  }

 private:
  FileTime newest_table_;
  const PaletteRecord& record_;
  const RunLog& log_;  // whose files are never up to date
};

}  // namespace idx2bmp::batch
