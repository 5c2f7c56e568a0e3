// The start of a thread that the program can do without: where the system
// refuses it (std::thread throws std::system_error, or std::bad_alloc when
// even its state cannot be had), the caller goes on without that thread.
#pragma once

#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/system_calls.h"

namespace idx2bmp {

// Starts thread on body: false, and thread left empty, when the system
// refuses.
template <class Body>
bool start_thread(std::thread& thread, Body&& body) noexcept {
  try {
    system_calls.before_thread_start();
    thread = std::thread(std::forward<Body>(body));
    return true;
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  return false;
}

}  // namespace idx2bmp
