// The rule of -u: which outputs are up to date and need no conversion, and
// why the others are converted.
#pragma once

#include <string>

#include "platform/file_system.h"

namespace idx2bmp::batch {

// Whether an image is converted, and why: every image without -u (forced),
// else why its output is out of date.
enum class Staleness { up_to_date, forced, missing, older_than_image, older_than_table };

// The reason as the dry run prints it: "forced", "missing", "older than
// image", "older than a table"; "up to date".
const char* staleness_words(Staleness staleness);

class Freshness {
 public:
  // Looks at the tables once, for the whole run.
  Freshness(const std::string& low_table, const std::string& high_table);

  // As make decides: the output is up to date unless it is missing or older
  // than the image or either table (the image's reason first). An image
  // that cannot be looked at counts as newer, left to its conversion to
  // fail there with its report.
  Staleness staleness(const std::string& image_path, const std::string& output_path) const;

  bool up_to_date(const std::string& image_path, const std::string& output_path) const {
    return staleness(image_path, output_path) == Staleness::up_to_date;
  }

 private:
  FileTime newest_table_;
};

}  // namespace idx2bmp::batch
