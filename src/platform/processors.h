// How many processors this process may run on.
#pragma once

namespace idx2bmp {

// The processors the process is allowed to use (its affinity), at least 1.
unsigned available_processor_count() noexcept;

}  // namespace idx2bmp
