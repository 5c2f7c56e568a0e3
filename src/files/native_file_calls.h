// The native file calls that the input and output files make, gathered in
// one table so that a test can put a call of its own in front of any of them
// (a short write, a refused rename, a close that loses data) in-process.
#pragma once

#include "platform/native_file.h"

namespace idx2bmp {

struct NativeFileCalls {
  decltype(&native_open_for_reading) open_for_reading = &native_open_for_reading;
  decltype(&native_create) create = &native_create;
  decltype(&native_hold_existing) hold_existing = &native_hold_existing;
  decltype(&native_create_new) create_new = &native_create_new;
  decltype(&native_create_unnamed_beside) create_unnamed_beside = &native_create_unnamed_beside;
  decltype(&native_name) name = &native_name;
  decltype(&native_flush) flush = &native_flush;
  decltype(&native_replace) replace = &native_replace;
  decltype(&native_flush_directory_of) flush_directory_of = &native_flush_directory_of;
  decltype(&native_remove) remove = &native_remove;
  decltype(&native_read) read = &native_read;
  decltype(&native_read_at) read_at = &native_read_at;
  decltype(&native_length) length = &native_length;
  decltype(&native_seek) seek = &native_seek;
  decltype(&native_write) write = &native_write;
  decltype(&native_close) close = &native_close;
};

// The system's own calls. Only a test changes them, and only while no file
// is open.
inline constinit NativeFileCalls native_calls{};

}  // namespace idx2bmp
