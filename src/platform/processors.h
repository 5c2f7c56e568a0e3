// How many processors this process may run on. Only the batch program uses
// it, for its default number of jobs.
#pragma once

namespace idx2bmp {

// The processors the process is allowed to use (its affinity), at least 1.
unsigned available_processor_count() noexcept;

}  // namespace idx2bmp
