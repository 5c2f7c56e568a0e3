// Code addresses as offsets within the program's image, the same on every
// system.
#include "platform/program.h"

namespace idx2bmp {

std::uint32_t program_image_offset(const void* code_address) noexcept {
  auto address = reinterpret_cast<std::uintptr_t>(code_address);
  auto base = reinterpret_cast<std::uintptr_t>(program_image_base());
  return static_cast<std::uint32_t>(address - base);
}

}  // namespace idx2bmp
