// The batch's own errors, outside any image: a list or a joblog that cannot
// be opened. Each says, in its words, which file and why; the run writes it
// on standard error after the program's name.
#pragma once

#include <stdexcept>

namespace idx2bmp::batch {

class BatchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace idx2bmp::batch
