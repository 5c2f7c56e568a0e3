// The buffered input file over the system's file calls.
#include "files/input_file.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "failures/failure.h"
#include "platform/error_reason.h"

namespace idx2bmp {
namespace {

// Large enough that reading costs few system calls, small enough that a
// colour table's handful of reads stays cheap.
constexpr std::size_t kReadBufferSize = 64 * 1024;

}  // namespace

InputFile InputFile::open_for_reading(const std::string& path, Hold hold,
                                      const std::atomic<bool>* give_up) {
  NativeFile file = native_open_for_reading(path, hold);
  if (file == kInvalidFile) {
    const char* reason = last_error_reason();
    raise_failure<EFOpenError>("Cannot open file " + path, reason);
  }
  InputFile stream(file);
  stream.give_up_ = give_up;
  stream.seekable_ = native_seek(file, 0);
  // Taken now, so that memory running out is reported, not read as the end.
  stream.buffer_.reset(new std::uint8_t[kReadBufferSize]);
  return stream;
}

InputFile::InputFile(InputFile&& other) noexcept
    : file_(std::exchange(other.file_, kInvalidFile)),
      give_up_(other.give_up_),
      seekable_(other.seekable_),
      buffer_(std::move(other.buffer_)),
      buffer_position_(other.buffer_position_),
      buffer_length_(other.buffer_length_),
      buffer_offset_(other.buffer_offset_) {}

InputFile::~InputFile() {
  if (file_ != kInvalidFile) native_close(file_);
}

bool InputFile::refill() noexcept {
  buffer_position_ += buffer_length_;
  buffer_length_ = native_read(file_, buffer_.get(), kReadBufferSize, give_up_);
  buffer_offset_ = 0;
  return buffer_length_ != 0;
}

std::size_t InputFile::read(void* destination, std::size_t count) noexcept {
  auto* out = static_cast<std::uint8_t*>(destination);
  std::size_t delivered = 0;
  while (delivered < count) {
    if (buffer_offset_ == buffer_length_) {
      std::size_t wanted = count - delivered;
      if (wanted >= kReadBufferSize) {
        // A large request goes straight to the destination, past the buffer.
        std::size_t got = native_read(file_, out + delivered, wanted, give_up_);
        if (got == 0) break;
        buffer_position_ += buffer_length_ + got;
        buffer_length_ = buffer_offset_ = 0;
        delivered += got;
        continue;
      }
      if (!refill()) break;
    }
    std::size_t n = std::min(count - delivered, buffer_length_ - buffer_offset_);
    std::memcpy(out + delivered, buffer_.get() + buffer_offset_, n);
    buffer_offset_ += n;
    delivered += n;
  }
  return delivered;
}

std::size_t InputFile::read_at(std::uint64_t position, void* destination,
                               std::size_t count) noexcept {
  auto* out = static_cast<std::uint8_t*>(destination);
  std::size_t delivered = 0;
  while (delivered < count) {
    std::size_t got =
        native_read_at(file_, position + delivered, out + delivered, count - delivered);
    if (got == 0) break;
    delivered += got;
  }
  return delivered;
}

void InputFile::set_position(std::uint64_t position) noexcept {
  // A pipe has no positions. Honoured inside the buffer only, they would make
  // what is read depend on how the writer's bytes happened to arrive.
  if (!seekable_) return;
  if (position >= buffer_position_ && position - buffer_position_ <= buffer_length_) {
    buffer_offset_ = static_cast<std::size_t>(position - buffer_position_);
    return;
  }
  // A refused position leaves the system where it was, and reads go on from
  // there, as they would without the buffer.
  if (!native_seek(file_, position)) return;
  buffer_position_ = position;
  buffer_length_ = buffer_offset_ = 0;
}

void InputFile::close() noexcept {
  NativeFile file = std::exchange(file_, kInvalidFile);
  if (file != kInvalidFile) native_close(file);
}

}  // namespace idx2bmp
