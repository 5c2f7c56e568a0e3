// The running program as the operating system sees it: where its image is
// loaded, its file name, and the process-wide signal dispositions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace idx2bmp {

// The address at which the program's executable image is loaded.
const void* program_image_base() noexcept;

// The offset of a code address from the start of the loaded program image.
std::uint32_t program_image_offset(const void* code_address) noexcept;

// The file name of the running executable without its directories, as the
// operating system reports it ("idx2bmp", "idx2bmp.exe").
std::string program_file_name();

// The same name copied into room (cut to its size) without the heap, for
// a report when the heap has nothing left.
std::string_view program_file_name(std::span<char> room) noexcept;

// Makes a write the system refuses (into a pipe whose reader has gone, past
// a file-size limit) come back as a short write instead of ending the
// process: SIGPIPE and SIGXFSZ ignored where they exist. Called once, at
// start-up, before any thread is started.
void ignore_write_signals() noexcept;

}  // namespace idx2bmp
