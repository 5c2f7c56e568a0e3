// The operating system's file calls beneath InputFile and OutputFile, one
// source per system. Each does one thing and reports failure by its result;
// the files turn failures into exceptions.
#pragma once

#include <atomic>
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

// What stands at an output's path before it is replaced whole.
enum class ExistingOutput {
  none,     // nothing (or a dangling name): the new file takes the name
  regular,  // a regular file, now opened for writing and held without sharing
  refused,  // a file that may not be replaced: not writable, a directory, or
            // must_differ_from's own file by whatever name
  held,     // a regular file held open elsewhere (a refused lock, a sharing
            // violation): it may be replaced once let go
  other,    // a FIFO, a device and the like: written in place instead
};

// Looks at what stands at path. For ExistingOutput::regular the file is
// returned open and held, unchanged, until native_replace or native_close;
// kInvalidFile otherwise.
NativeFile native_hold_existing(const std::string& path, NativeFile must_differ_from,
                                ExistingOutput& found) noexcept;

// Creates a new file at path for writing, held without sharing; fails when
// anything is there already. Takes the permissions of like, a regular file,
// unless like is kInvalidFile. On Windows the file is marked to go when its
// last handle closes, so that a process killed meanwhile leaves nothing,
// until native_keep_on_close.
NativeFile native_create_new(const std::string& path, NativeFile like) noexcept;

// Creates a new file without a name in the directory that path would be
// in, for writing, held without sharing, to be named by native_name; a
// process that ends before leaves nothing behind. kInvalidFile where the
// system or file system has no such files (always on Windows). Takes the
// permissions of like as native_create_new does.
NativeFile native_create_unnamed_beside(const std::string& path,
                                        NativeFile like = kInvalidFile) noexcept;

// Unmarks a file from native_create_new, so that it stays after its close:
// just before its rename. True on POSIX, where nothing marks it.
bool native_keep_on_close(NativeFile file) noexcept;

// Closes file as native_close does (false when written data was lost, the
// file then closed) but leaves in file a second handle of the same open
// file, which holds it on (its lock, its share mode) until it is renamed.
// Where no second handle can be had, file stays open as it was, unclosed.
bool native_close_holding(NativeFile& file) noexcept;

// Gives the unnamed file the name path; false when something is there
// already or the name cannot be made.
bool native_name(NativeFile file, const std::string& path) noexcept;

// Flushes the file's data and size to the disk; false when it cannot.
bool native_flush(NativeFile file) noexcept;

// Renames the file at from (closed for writing, perhaps still held through
// native_close_holding's handle) over path in one step, replacing what is
// there, and releases existing (a handle from native_hold_existing or
// kInvalidFile) at the moment the system needs: on POSIX after the rename,
// so that no one takes the old file in between; on Windows before it, since
// an open file cannot be renamed over. False when the rename failed. On
// Windows, durable makes the rename itself go to the disk before it returns.
bool native_replace(const std::string& from, const std::string& path, NativeFile existing,
                    bool durable) noexcept;

// Right after native_replace failed: whether an open of path elsewhere
// refused it (on Windows, a file open elsewhere cannot be moved over), so
// that it may succeed once that is let go. Never on POSIX, where an open
// file can be renamed over.
bool native_replace_refused_for_an_open(const std::string& path) noexcept;

// After native_replace with durable: flushes the entry of the directory
// holding path (POSIX); true on Windows, where the rename did it. False when
// it cannot.
bool native_flush_directory_of(const std::string& path) noexcept;

// Removes the file at path; false when it cannot.
bool native_remove(const std::string& path) noexcept;

// One read request: the number of bytes delivered, 0 at the end or on error.
// A read that a signal interrupts is made again, unless give_up reads true
// then: a read blocked on a pipe whose writer sends nothing is woken so
// (blocked_read.h), and on Windows fails by itself once cancelled.
std::size_t native_read(NativeFile file, void* destination, std::size_t count,
                        const std::atomic<bool>* give_up = nullptr) noexcept;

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
