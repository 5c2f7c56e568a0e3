// The batch's record of the palette that made each output, as a test
// reads and writes it: files in the output's folder's ".idx2bmp-palettes"
// (or, as 1.2.0 kept them, named ".idx2bmp-palettes.*" beside the output),
// a line an output.
#pragma once

#include <map>
#include <string>

#include "support/files.h"
#include "support/reference_model.h"

namespace idx2bmp::test {

// Whether the path names a record file (or the record's folder).
bool is_palette_record(const std::string& path);

// The snapshot without the record files, which each run names anew.
std::map<std::string, Bytes> without_palette_records(std::map<std::string, Bytes> snapshot);

// Enters the output as it is now as made with the tables' palette, as a
// run that made it would: for a test that makes an output by other means.
void enter_in_palette_record(const std::string& output_path, reference::ByteView low_table,
                             reference::ByteView high_table);

}  // namespace idx2bmp::test
