// The failure classes of idx2bmp and the helper that raises them.
//
// Every failure is an exception carrying its class name and message; the
// top-level handler (in the batch program, the one around each image) turns
// it into the failure report. Each raise records the code address it came
// from, relative to the program's image, so the report names the same place
// on every run.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "failures/failure_reserve.h"
#include "platform/executable.h"

namespace idx2bmp {

class Exception : public std::exception {
 public:
  Exception(std::string message, std::uint32_t raise_offset, std::string reason = {})
      : message_(std::move(message)), reason_(std::move(reason)), raise_offset_(raise_offset) {}

  virtual const char* class_name() const noexcept { return "Exception"; }
  const std::string& message() const noexcept { return message_; }
  // Why, in a few fixed words ("no such file", "held by another process");
  // for a record of the failure, never part of its report.
  const std::string& reason() const noexcept { return reason_; }
  // Where the failure was raised, counted from the start of the program image.
  std::uint32_t raise_offset() const noexcept { return raise_offset_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
  std::string reason_;
  std::uint32_t raise_offset_;
};

#define IDX2BMP_FAILURE_CLASS(Name, Base)                              \
  class Name : public Base {                                           \
   public:                                                             \
    using Base::Base;                                                  \
    const char* class_name() const noexcept override { return #Name; } \
  }

IDX2BMP_FAILURE_CLASS(EStreamError, Exception);
IDX2BMP_FAILURE_CLASS(EFOpenError, EStreamError);
IDX2BMP_FAILURE_CLASS(EFCreateError, EStreamError);
IDX2BMP_FAILURE_CLASS(EFilerError, EStreamError);
IDX2BMP_FAILURE_CLASS(EWriteError, EFilerError);
IDX2BMP_FAILURE_CLASS(EReadError, EFilerError);
IDX2BMP_FAILURE_CLASS(EOutOfMemory, Exception);
IDX2BMP_FAILURE_CLASS(EOutOfResources, EOutOfMemory);

#undef IDX2BMP_FAILURE_CLASS

// An output that could not be created because another process (or another
// conversion of this one) holds it: reported as any EFCreateError, but a
// batch may wait for it to be let go.
class EOutputHeld final : public EFCreateError {
 public:
  using EFCreateError::EFCreateError;
};

// Throws Failure with the message, recording the caller's address as the
// place of the failure. Never inlined, so each call site keeps its own
// address. The failure reserve is given back first: the heap may be
// exhausted, and the throw and the report need some of it.
template <class Failure>
[[noreturn]] [[gnu::noinline]] void raise_failure(std::string message, std::string reason = {}) {
  release_failure_reserve();
  throw Failure(std::move(message), program_image_offset(__builtin_return_address(0)),
                std::move(reason));
}

}  // namespace idx2bmp
