// The operating system's file calls beneath FileStream, one source per
// system. Each does one thing and reports failure by its result; FileStream
// turns failures into exceptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/hold.h"

namespace idx2bmp {

// A file descriptor or handle, kInvalidFile when there is none.
using NativeFile = std::intptr_t;
inline constexpr NativeFile kInvalidFile = -1;


// Opens an existing file for reading, held as asked.
NativeFile native_open_for_reading(const std::string& path, Hold hold) noexcept;

// Opens or creates the file for reading and writing, held without sharing,
// and only then cuts it to length 0, so a failure leaves the file untouched.
// A FIFO is opened for writing only, and only while it has a reader. Fails,
// before any cut, when the file is must_differ_from's own (unless that is
// kInvalidFile).
NativeFile native_create(const std::string& path, NativeFile must_differ_from) noexcept;

// One read request: the number of bytes delivered, 0 at the end or on error.
std::size_t native_read(NativeFile file, void* destination, std::size_t count) noexcept;

// One read request at a position counted from the start, leaving the
// position native_read goes on from as it was: the number of bytes
// delivered, 0 at the end, on error, or where the file cannot be read at a
// position (a pipe).
std::size_t native_read_at(NativeFile file, std::uint64_t position, void* destination,
                           std::size_t count) noexcept;

// The length of a regular file (a disk file on Windows) as the system
// reports it now; nothing for pipes, devices and the like.
std::optional<std::uint64_t> native_length(NativeFile file) noexcept;

// Sets the position from the start; false when the system refuses.
bool native_seek(NativeFile file, std::uint64_t position) noexcept;

// One write request: the number of bytes stored, 0 when nothing could be.
std::size_t native_write(NativeFile file, const void* data, std::size_t count) noexcept;

// Closes the file; false when the system reports that written data was lost.
bool native_close(NativeFile file) noexcept;

}  // namespace idx2bmp
