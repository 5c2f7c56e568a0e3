// Runs a program under test as a child process, set up as the test asks,
// and captures how it ended. Used by every suite that runs a built program.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/reference_model.h"

namespace idx2bmp::test {

using reference::Bytes;

// The value of the environment variable, "" when it is unset.
std::string environment(const char* name);

// Where the child's standard output goes.
enum class StandardOutput {
  kCaptured,    // a pipe, read by the test as the child writes
  kClosed,      // descriptor 1 closed
  kBrokenPipe,  // a pipe whose reading end is already closed
  kFullDevice,  // /dev/full: every write fails for want of space
};

// Where the child's standard error goes.
enum class StandardError {
  kCaptured,  // a pipe, read by the test as the child writes
  kClosed,    // descriptor 2 closed
  kTerminal,  // a pseudo-terminal, read by the test as the child writes
};

// Why no pseudo-terminal can be had here ("openpty: No such device" where
// /dev/pts is not mounted, as in a bare chroot), nothing when one can.
std::optional<std::string> pseudo_terminal_missing();

// Whether /proc is mounted: a bare chroot may have none, and the cases that
// watch a child through /proc/PID, or open /dev/stdin (a link into it),
// are skipped there.
bool proc_mounted();

// The state letter of a process or thread from its folder under /proc
// ("/proc/PID" or "/proc/PID/task/TID"): "R", "S", "T", "Z" and so on; ""
// when it is gone.
std::string proc_state(const std::string& proc_folder);

// The reading end of the pseudo-terminal that a child's standard error is on.
class Terminal {
 public:
  explicit Terminal(int master) : master_(master) {}
  // Everything the child has written to it so far.
  const std::string& shown();
  // Sets the terminal's width, as a user's resize does.
  void resize(unsigned short columns);

 private:
  int master_;
  std::string shown_;
};

struct ChildSetup {
  std::string working_directory;  // "" for the test's own
  // Descriptor 0: the given descriptor, else a file holding the given bytes,
  // else /dev/null; or closed.
  int standard_input_descriptor = -1;
  std::optional<Bytes> standard_input;
  bool standard_input_closed = false;
  StandardOutput standard_output = StandardOutput::kCaptured;
  int standard_output_descriptor = -1;  // when set, descriptor 1 instead
  StandardError standard_error = StandardError::kCaptured;
  unsigned short terminal_columns = 0;  // the terminal's width at the start (0: never set)

  // The limits are soft ones, the hard limits left as they are, so that a
  // coverage build's program can lift them as it exits to write its counts.
  // RLIMIT_FSIZE for the child, with SIGXFSZ ignored so that a write beyond
  // it falls short instead of killing the process, unless
  // file_size_signal_default asks for the signal's default action.
  std::optional<std::uint64_t> file_size_limit;
  bool file_size_signal_default = false;
  // RLIMIT_AS: the most address space the child may have, in bytes.
  std::optional<std::uint64_t> address_space_limit;
  // RLIMIT_NPROC: the most processes and threads its user may have.
  std::optional<std::uint64_t> process_limit;
  // RLIMIT_NOFILE: the most files the child may hold open, a soft limit
  // (which the child may raise) unless open_file_limit_hard.
  std::optional<std::uint64_t> open_file_limit;
  bool open_file_limit_hard = false;
  // Signals the child starts with ignored, as nohup or a shell's background
  // job leaves them; every other one has its default action.
  std::vector<int> ignored_signals;
  // Removes root's power to read and write files regardless of their mode
  // (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) from the child. Best effort:
  // where the system refuses, the child runs with its powers unchanged.
  bool without_file_access_override = false;

  // Called while the child runs, before it is waited for (to signal it,
  // say); the second with standard error on a terminal.
  std::function<void(pid_t)> while_running;
  std::function<void(pid_t, Terminal&)> while_running_on_terminal;
  // The hook may kill the child outright (SIGKILL).
  bool killed_by_the_test = false;

  // This long after its start (the hook's time included) the child and
  // whatever it started are killed.
  std::chrono::seconds timeout{60};
};

struct ChildRun {
  bool exited = false;  // ended by exit(): exit_code is valid
  int exit_code = -1;
  int signal = 0;          // the signal that ended it, when it did not exit
  bool timed_out = false;  // killed by the runner after the timeout
  std::string standard_output;
  std::string standard_error;
};

// Runs command[0] with the words of the command as its arguments (command[0]
// becomes argv[0]) and the test's own environment. Throws std::runtime_error
// when the child cannot be started; an exec refused for want of memory under
// an address-space limit is instead a run that exited with status 127, as
// when the loader finds too little.
//
// A child under a resource limit, or one the test may kill, is given a
// GCOV_PREFIX of its own (a scratch directory, removed after): a coverage
// build's child may be cut off while it writes its counts, and must not
// spoil the build's own. Other builds ignore the variable.
ChildRun run(const std::vector<std::string>& command, const ChildSetup& setup);

// The launcher (when not empty), then the program, then the arguments.
std::vector<std::string> command_of(const std::string& launcher, const std::string& program,
                                    const std::vector<std::string>& arguments);

// Whether the program was loaded at all: under an address-space limit too
// small for it the loader fails, and the run ends with status 127.
bool loaded(const ChildRun& run);

// The least limit, to within step bytes and above floor, for which holds()
// is true, found by halving on the assumption that every larger limit holds
// too; nothing when even 256 MiB does not.
std::optional<std::uint64_t> least_limit_where(const std::function<bool(std::uint64_t)>& holds,
                                               std::uint64_t floor, std::uint64_t step);

// A one-line account of how the run ended, for failure messages.
std::string describe(const ChildRun& run);

}  // namespace idx2bmp::test
