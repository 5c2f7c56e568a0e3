// The pauses of the wait for a held output, and its limit.
#include "batch/held_output_wait.h"

#include <cstdlib>
#include <thread>
#include <utility>

#include "failures/failure.h"
#include "files/input_file.h"

namespace idx2bmp::batch {
namespace {

// kHeldOutputWait, or the shorter wait the tests ask for.
std::chrono::milliseconds held_output_wait() {
  const char* asked = std::getenv("IDX2BMP_TEST_HELD_WAIT_MS");
  if (asked == nullptr || *asked == '\0') return kHeldOutputWait;
  char* end = nullptr;
  const long long milliseconds = std::strtoll(asked, &end, 10);
  if (*end != '\0' || milliseconds < 0 || milliseconds > kHeldOutputWait.count())
    return kHeldOutputWait;
  return std::chrono::milliseconds(milliseconds);
}

}  // namespace

HeldOutputWait::HeldOutputWait(const std::atomic<bool>* cancelled, std::function<bool()> stopping)
    : cancelled_(cancelled), stopping_(std::move(stopping)), limit_(held_output_wait()) {}

// Whether a shared hold on the file is refused, as while a conversion
// writes it.
bool HeldOutputWait::held_against_readers(const std::string& path) {
  try {
    InputFile::open_for_reading(path, Hold::shared_read);
    return false;
  } catch (const EFOpenError& refused) {
    return refused.reason() == kHeldElsewhere;
  }
}

// False when a stop came, before or after the pause.
bool HeldOutputWait::pause_unless_stopped(std::chrono::milliseconds pause) const {
  const auto stopped = [this] { return stopping_() || (cancelled_ && cancelled_->load()); };
  if (stopped()) return false;
  std::this_thread::sleep_for(pause);
  return !stopped();
}

}  // namespace idx2bmp::batch
