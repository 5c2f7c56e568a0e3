// Runs the program under test as a child process and captures how it ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace idx2bmp::e2e {

// Where the child's standard output goes.
enum class StandardOutput {
  kCaptured,    // a pipe read by the test
  kClosed,      // descriptor 1 closed
  kBrokenPipe,  // a pipe whose reading end is already closed
  kFullDevice,  // /dev/full: every write fails for want of space
};

struct RunOptions {
  std::string working_directory;
  StandardOutput standard_output = StandardOutput::kCaptured;
  // Descriptor 0 (otherwise /dev/null) or 2 (otherwise captured) closed.
  bool standard_input_closed = false;
  bool standard_error_closed = false;
  // RLIMIT_FSIZE for the child, with SIGXFSZ ignored so that a write beyond
  // it falls short instead of killing the process, unless
  // file_size_signal_default asks for the signal's default action.
  std::optional<std::uint64_t> file_size_limit;
  bool file_size_signal_default = false;
  // RLIMIT_AS for the child: the most address space it may have, in bytes.
  std::optional<std::uint64_t> address_space_limit;
  // Removes root's power to read and write files regardless of their mode
  // (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) from the child. Best effort:
  // where the system refuses, the child runs with its powers unchanged.
  bool without_file_access_override = false;
  std::chrono::seconds timeout{20};
};

struct RunResult {
  bool exited = false;  // ended by exit(): exit_code is valid
  int exit_code = -1;
  int signal = 0;          // the signal that ended it, when it did not exit
  bool timed_out = false;  // killed by the test after the timeout
  std::string standard_output;
  std::string standard_error;
};

// Runs program with the arguments (argv[0] is program itself), prefixed by
// the launcher when one is given, in the options' working directory, with
// standard input from /dev/null and the test's own environment. Throws
// std::runtime_error when the child cannot be started at all.
RunResult run_program(const std::string& launcher, const std::string& program,
                      const std::vector<std::string>& arguments, const RunOptions& options);

// A one-line account of how the run ended, for failure messages.
std::string describe(const RunResult& result);

}  // namespace idx2bmp::e2e
