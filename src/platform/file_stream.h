// A file opened by path and held while open, for reading an input (also at
// positions) or writing the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/hold.h"
#include "platform/native_file.h"

namespace idx2bmp {

class FileStream {
 public:
  // Opens an existing file for reading only, held alone or, with
  // Hold::shared_read, together with other readers but no writer. Throws
  // EFOpenError "Cannot open file <path>" when it is missing, a directory,
  // not readable, or held open elsewhere against the hold.
  static FileStream open_for_reading(const std::string& path, Hold hold = Hold::exclusive);

  // Creates the file, or replaces an existing one by cutting it to length 0,
  // for reading and writing. Throws EFCreateError "Cannot create file <path>"
  // when that is not possible or the file is held open elsewhere; the file is
  // then left as it was.
  static FileStream create(const std::string& path);

  // As create(path), and also refuses, before anything is cut, the file that
  // must_differ_from has open (the same file by identity, whatever its name).
  static FileStream create(const std::string& path, const FileStream& must_differ_from);

  FileStream(FileStream&& other) noexcept;
  FileStream& operator=(FileStream&&) = delete;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;
  ~FileStream();  // closes the file if still open, silently

  // Reads up to count bytes at the current position and returns how many it
  // delivered: fewer at the end of the file, none beyond it, on a read error,
  // or on a stream made by create. Never throws.
  std::size_t read(void* destination, std::size_t count) noexcept;

  // Reads up to count bytes at the position, counted from the start,
  // without moving the position read() goes on from. Fewer only at the end
  // of the file, on a read error, or none on a stream that cannot be read at
  // a position (a pipe). Never throws.
  std::size_t read_at(std::uint64_t position, void* destination, std::size_t count) noexcept;

  // The file's length as the system reports it now, for a regular file;
  // nothing for a pipe, a device and the like.
  std::optional<std::uint64_t> length() const noexcept { return native_length(file_); }

  // Moves the read position, counted from the start of the file. A position
  // beyond the end is accepted; reads there deliver nothing. On a stream that
  // cannot seek (a pipe) it changes nothing: reads go on in sequence.
  void set_position(std::uint64_t position) noexcept;

  // Stores all count bytes at the end of what was written so far. Throws
  // EWriteError "Stream write error" when the system stores nothing more.
  void write(const void* data, std::size_t count);

  // Closes the file. Throws EWriteError when written data could not be kept.
  void close();

 private:
  explicit FileStream(NativeFile file) noexcept : file_(file) {}
  static FileStream create_unlike(const std::string& path, NativeFile must_differ_from);
  bool refill() noexcept;

  NativeFile file_;
  bool written_ = false;
  bool seekable_ = false;
  // Read buffer: buffer_[0] holds the byte at buffer_position_ of the file,
  // and the system's own position is buffer_position_ + buffer_length_.
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint64_t buffer_position_ = 0;
  std::size_t buffer_length_ = 0;
  std::size_t buffer_offset_ = 0;
};

}  // namespace idx2bmp
