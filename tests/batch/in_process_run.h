// What the tests that call run_batch in-process share: a stop source that
// never asks to stop, and the outcomes the run's joblog records.
#pragma once

#include <atomic>
#include <map>
#include <string>

#include "batch/batch_run.h"
#include "support/files.h"

namespace idx2bmp::batch {

// No stop request ever, and none of the process's signals caught.
inline const std::atomic<bool> kNotCancelled{false};
inline int no_stop() { return 0; }
inline const StopSource kNoStop{no_stop, &kNotCancelled};

// Each image's outcome in the joblog at path, by the image's file name.
inline std::map<std::string, std::string> joblog_outcomes(const std::string& path) {
  std::map<std::string, std::string> result;
  const test::Bytes log = test::read_file(path);
  for (std::size_t at = log.find('\n') + 1; at < log.size(); at = log.find('\n', at) + 1) {
    const std::size_t image_end = log.find('\t', at);
    const std::size_t output_end = log.find('\t', image_end + 1);
    const std::size_t outcome_end = log.find('\t', output_end + 1);
    const std::string image = log.substr(at, image_end - at);
    result[image.substr(image.rfind('/') + 1)] =
        log.substr(output_end + 1, outcome_end - output_end - 1);
  }
  return result;
}

}  // namespace idx2bmp::batch
