// The running executable as the operating system sees it: where its image
// is loaded, and its file name.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace idx2bmp {

// The address at which the program's executable image is loaded.
const void* program_image_base() noexcept;

// The offset of a code address from the start of the loaded program image,
// the same on every system.
inline std::uint32_t program_image_offset(const void* code_address) noexcept {
  const auto address = reinterpret_cast<std::uintptr_t>(code_address);
  const auto base = reinterpret_cast<std::uintptr_t>(program_image_base());
  return static_cast<std::uint32_t>(address - base);
}

// The file name of the running executable without its directories, as the
// operating system reports it ("idx2bmp", "idx2bmp.exe").
std::string program_file_name();

// The same name copied into room (cut to its size) without the heap, for
// a report when the heap has nothing left.
std::string_view program_file_name(std::span<char> room) noexcept;

}  // namespace idx2bmp
