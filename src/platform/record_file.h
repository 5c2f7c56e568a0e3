// The files of a record that many runs keep side by side in one folder:
// each run appends to files of its own, each held while it is open, and a
// run may merge the others' files into one, taking only the files that no
// process holds, so that no line a writer is adding is ever lost. Only the
// batch program uses it.
#pragma once

#include <string>
#include <string_view>

#include "platform/native_file.h"

namespace idx2bmp {

// Opens the file at path for appending, creating it if need be, held (on
// POSIX a shared lock, on Windows a share mode without delete) so that
// take_record_file refuses it while it is open. Should a merge have taken
// and removed the file meanwhile, a new one is made in its place. On a file
// system without locks the file is opened unheld. kInvalidFile when it
// cannot be opened.
NativeFile open_record_file(const std::string& path) noexcept;

// Appends text, one write for a line; false when not all of it was
// stored.
inline bool append_to_record_file(NativeFile file, std::string_view text) noexcept {
  while (!text.empty()) {
    const std::size_t stored = native_write(file, text.data(), text.size());
    if (stored == 0) return false;
    text.remove_prefix(stored);
  }
  return true;
}

// Opens the record file at path for reading and removal, held without
// sharing, only if no process holds it: on POSIX only when an exclusive
// lock is granted at once (never on a file system without locks), on
// Windows only when it opens with share mode 0. kInvalidFile otherwise.
// The process's own files may count as unheld (on NFS a lock never
// conflicts with its own process's): a caller never takes its own.
NativeFile take_record_file(const std::string& path) noexcept;

// Removes the taken file at path and closes it; false when it could not be
// removed (it is closed all the same).
bool remove_taken_record_file(const std::string& path, NativeFile file) noexcept;

}  // namespace idx2bmp
