// Waiting in a test for a state it can see, never for a fixed time.
#pragma once

#include <chrono>
#include <thread>

namespace idx2bmp::test {

// Checks the condition every few milliseconds until it holds (true) or 20 s
// have passed (false).
template <class Condition>
bool wait_for(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace idx2bmp::test
