// One batch: the colour tables loaded once, then every listed image
// converted by a fixed pool of workers.
#pragma once

#include "batch/options.h"

namespace idx2bmp::batch {

// Runs the batch and returns its exit status: 0 when every image was
// converted, 1 when any image failed (each failure reported on standard
// output) or the list could not be read, kExitInterrupted or kExitTerminated
// after a stop request. Throws EFOpenError, before any image is touched,
// when a table cannot be opened.
int run_batch(const Options& options);

}  // namespace idx2bmp::batch
