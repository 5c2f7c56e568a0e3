// An image of the list as the batch hands it on: its path as listed and
// the path of its output, and why it is converted.
#pragma once

#include <string>

#include "batch/freshness.h"

namespace idx2bmp::batch {

struct ImageItem {
  std::string image_path;
  std::string output_path;
  bool too_long = false;      // an entry longer than any path: image_path is its start
  bool outside_tree = false;  // under -o, an output not inside the tree: refused, never written
  Staleness staleness = Staleness::forced;  // with -u, why its output is out of date

  // Images with one output are converted one after the other; one that
  // names no file claims none.
  const std::string* key() const { return too_long ? nullptr : &output_path; }
};

}  // namespace idx2bmp::batch
