// Runs a program for the batch tests: standard input from given bytes,
// standard error to a file or a pseudo-terminal, and a hook that acts on the
// running child (to signal it, say) before it is waited for.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace idx2bmp::batch_test {

struct ChildRun {
  bool exited = false;
  int exit_code = -1;
  int signal = 0;  // the signal that ended it, when it did not exit
  std::string standard_output;
  std::string standard_error;
};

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
  std::string working_directory;
  std::string standard_input;          // bytes the child reads on descriptor 0
  int standard_input_descriptor = -1;  // when set, descriptor 0 instead
  bool standard_error_on_terminal = false;
  std::vector<int> closed_descriptors;  // of 0, 1 and 2: closed in the child
  bool standard_output_full = false;    // /dev/full, where every write fails
  unsigned short terminal_columns = 0;  // the terminal's width at the start (0: never set)
  std::function<void(pid_t)> while_running;
  // Instead of while_running, with standard error on a terminal.
  std::function<void(pid_t, Terminal&)> while_running_on_terminal;
};

// Runs arguments[0] with the arguments (arguments[0] becomes argv[0]).
// Throws std::runtime_error when it cannot; the child is killed after 60 s.
ChildRun run(const std::vector<std::string>& arguments, const ChildSetup& setup);

std::string describe(const ChildRun& run);

// The value of the environment variable, "" when it is unset.
std::string environment(const char* name);

// The batch program the tests are given: IDX2BMP_BATCH_PROGRAM, run through
// IDX2BMP_BATCH_LAUNCHER when that is set (Wine, for the .exe).
struct BatchProgram {
  std::string program = environment("IDX2BMP_BATCH_PROGRAM");
  std::string launcher = environment("IDX2BMP_BATCH_LAUNCHER");

  // Runs it with the arguments in setup.working_directory.
  ChildRun run(const std::vector<std::string>& arguments, const ChildSetup& setup) const;
};

}  // namespace idx2bmp::batch_test
