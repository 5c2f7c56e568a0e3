// One batch: the colour tables loaded once, then every listed image
// converted by a fixed pool of workers fed by one reader of the list.
#pragma once

#include <atomic>

#include "batch/options.h"
#include "platform/stop_request.h"

namespace idx2bmp::batch {

// Where the run learns of stop requests: the process's own by default; a
// test gives its own.
struct StopSource {
  int (*status)() = stop_request_status;  // 0, or the exit status of the stop
  const std::atomic<bool>* cancelled = &cancel_requested();
};

// Runs the batch and returns its exit status: 0 when every image was
// converted or skipped, 1 when any image failed (each failure reported on
// standard output) or was not started, or the list could not be read,
// kExitHungUp, kExitInterrupted or kExitTerminated after a stop request. Throws
// EFOpenError, before any image is touched, when a table cannot be opened.
// Every thread it starts is joined before it returns.
int run_batch(const Options& options, const StopSource& stop = {});

}  // namespace idx2bmp::batch
