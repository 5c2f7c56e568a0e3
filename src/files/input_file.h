// An input file opened by path and held while open, read in sequence
// through a buffer or at positions.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/hold.h"
#include "platform/native_file.h"

namespace idx2bmp {

class InputFile {
 public:
  // Opens an existing file for reading only, held alone or, with
  // Hold::shared_read, together with other readers but no writer. Throws
  // EFOpenError "Cannot open file <path>" when it is missing, a directory,
  // not readable, or held open elsewhere against the hold. Once give_up
  // reads true, a read in sequence that a signal interrupts (one blocked on
  // a pipe whose writer sends nothing) ends with what it has.
  static InputFile open_for_reading(const std::string& path, Hold hold = Hold::exclusive,
                                    const std::atomic<bool>* give_up = nullptr);

  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&&) = delete;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();  // closes the file if still open, silently

  // Reads up to count bytes at the current position and returns how many it
  // delivered: fewer at the end of the file, none beyond it or on a read
  // error. Never throws.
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

  // Closes the file.
  void close() noexcept;

 private:
  friend class OutputFile;  // which must not be this input's own file

  explicit InputFile(NativeFile file) noexcept : file_(file) {}
  bool refill() noexcept;

  NativeFile file_;
  const std::atomic<bool>* give_up_ = nullptr;
  bool seekable_ = false;
  // Read buffer: buffer_[0] holds the byte at buffer_position_ of the file,
  // and the system's own position is buffer_position_ + buffer_length_.
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint64_t buffer_position_ = 0;
  std::size_t buffer_length_ = 0;
  std::size_t buffer_offset_ = 0;
};

}  // namespace idx2bmp
