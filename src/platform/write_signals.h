// The process-wide dispositions of the signals a refused write raises.
#pragma once

namespace idx2bmp {

// Makes a write the system refuses (into a pipe whose reader has gone, past
// a file-size limit) come back as a short write instead of ending the
// process: SIGPIPE and SIGXFSZ ignored where they exist. Called once, at
// start-up, before any thread is started.
void ignore_write_signals() noexcept;

}  // namespace idx2bmp
