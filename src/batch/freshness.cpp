// The rule of -u.
#include "batch/freshness.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace idx2bmp::batch {

Freshness::Freshness(const std::string& low_table, const std::string& high_table,
                     const PaletteRecord& record)
    : record_(record) {
  // A table that cannot be looked at makes every output out of date.
  const std::optional<FileTime> low = modification_time(low_table);
  const std::optional<FileTime> high = modification_time(high_table);
  newest_table_ = low && high ? std::max(*low, *high) : FileTime{INT64_MAX, 0};
}

bool Freshness::up_to_date(const std::string& image_path, const std::string& output_path) const {
  const std::optional<FileStatus> output = file_status(output_path);
  if (!output) return false;
  const std::optional<FileTime> image = modification_time(image_path);
  return image && !(output->modified < *image) && !(output->modified < newest_table_) &&
         record_.made_with_todays_palette(output_path, *output);
}

}  // namespace idx2bmp::batch
