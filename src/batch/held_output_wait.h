// The wait for an output that another conversion holds while it writes it
// (another run over the tree, or this image under another spelling), shared
// by the jobs that meet one.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "batch/run_log.h"
#include "platform/error_reason.h"

namespace idx2bmp::batch {

// The longest wait for a held output, unless the environment's
// IDX2BMP_TEST_HELD_WAIT_MS (milliseconds) makes it shorter, for the tests.
inline constexpr std::chrono::milliseconds kHeldOutputWait = std::chrono::minutes(1);

// Why an image waited for its output and was then not started: a stop came
// while another process held it.
inline constexpr std::string_view kHeldByAnotherProcess = kHeldElsewhere;

class HeldOutputWait {
 public:
  // cancelled: read true, or stopping: true, the wait ends.
  HeldOutputWait(const std::atomic<bool>* cancelled, std::function<bool()> stopping);

  // attempt's outcome once it is not refused with Held (the output at
  // output_path held elsewhere). After a refusal, pauses, doubled from 10 ms
  // up to 200 ms (which bounds how late a stop is seen), until the output
  // is let go; then settled may end the wait with an outcome of its own
  // (with -u, the output no longer one to act on) before the next attempt.
  // A conversion lets go of its output only once it is in the record, so
  // settled sees it there. A stop gives not_started; after kHeldOutputWait
  // the last refusal is thrown.
  template <class Held>
  Outcome until_let_go(const std::string& output_path, const std::function<Outcome()>& attempt,
                       const std::function<std::optional<Outcome>()>& settled) const {
    std::chrono::milliseconds waited{0};
    std::chrono::milliseconds pause = kFirstPause;
    for (;;) {
      try {
        return attempt();
      } catch (const Held&) {
        if (waited >= limit_) throw;
      }
      do {
        pause = std::min(pause, limit_ - waited);
        if (!pause_unless_stopped(pause)) return Outcome::not_started;
        waited += pause;
        pause = std::min(pause * 2, kLongestPause);
      } while (waited < limit_ && held_against_readers(output_path));
      if (const std::optional<Outcome> outcome = settled()) return *outcome;
    }
  }

 private:
  static bool held_against_readers(const std::string& path);
  static constexpr std::chrono::milliseconds kFirstPause{10};
  static constexpr std::chrono::milliseconds kLongestPause{200};

  bool pause_unless_stopped(std::chrono::milliseconds pause) const;

  const std::atomic<bool>* const cancelled_;
  const std::function<bool()> stopping_;
  const std::chrono::milliseconds limit_;
};

}  // namespace idx2bmp::batch
