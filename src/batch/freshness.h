// The rule of -u: which outputs are up to date and need no conversion.
#pragma once

#include <string>

#include "batch/palette_record.h"
#include "platform/file_system.h"

namespace idx2bmp::batch {

class Freshness {
 public:
  // Looks at the tables once, for the whole run; record: the palettes that
  // made the outputs.
  Freshness(const std::string& low_table, const std::string& high_table,
            const PaletteRecord& record);

  // As make decides: the output is up to date unless it is missing or older
  // than the image or either table; and unless the record says that today's
  // palette made it as it is now (tables with new content, whatever their
  // dates, or an output made or changed outside the record). An image that
  // cannot be looked at is left to its conversion, to fail there with its
  // report.
  bool up_to_date(const std::string& image_path, const std::string& output_path) const;

 private:
  FileTime newest_table_;
  const PaletteRecord& record_;
};

}  // namespace idx2bmp::batch
