// Processor count on Windows: the process's affinity mask.
#include "platform/processors.h"

#include <windows.h>

#include <bit>

namespace idx2bmp {

unsigned available_processor_count() noexcept {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) && process_mask) {
    return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process_mask)));
  }
  return 1;
}

}  // namespace idx2bmp
