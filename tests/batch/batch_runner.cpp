// Child processes for the batch tests.
#include "batch_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace idx2bmp::batch_test {
namespace {

// A file descriptor of an unlinked temporary file.
int temporary_file() {
  char name[] = "/tmp/batch-run-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  // The name is removed at once while the descriptor keeps the file alive, so the storage is freed
  // when the last descriptor on it closes, the child's copy included.
  unlink(name);
  return fd;
}

std::string read_all(int fd) {
  std::string content;
  // The child wrote through a copy of this descriptor, which shares its offset, so the offset
  // stands after the last byte written. Without the rewind the loop would read nothing.
  lseek(fd, 0, SEEK_SET);
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0)
    content.append(buffer, static_cast<std::size_t>(got));
  return content;
}

// Whatever the terminal has for its reader now.
void drain(int master, std::string& into) {
  char buffer[4096];
  // The zero timeout makes this a check and not a wait: with nothing to read the loop ends, so a
  // silent child does not hold up the caller.
  while (poll(std::array<pollfd, 1>{pollfd{master, POLLIN, 0}}.data(), 1, 0) > 0) {
    ssize_t got = read(master, buffer, sizeof buffer);
    // Once the child's side is closed, Linux fails this read with EIO. That ends the drain just as
    // end of file does, and keeps what was gathered before.
    if (got <= 0) return;
    into.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

const std::string& Terminal::shown() {
  drain(master_, shown_);
  return shown_;
}

void Terminal::resize(unsigned short columns) {
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  if (ioctl(master_, TIOCSWINSZ, &size) != 0) throw std::runtime_error("TIOCSWINSZ failed");
}

ChildRun run(const std::vector<std::string>& arguments, const ChildSetup& setup) {
  int input = temporary_file();
  if (write(input, setup.standard_input.data(), setup.standard_input.size()) !=
      static_cast<ssize_t>(setup.standard_input.size())) {
    throw std::runtime_error("cannot write standard input");
  }
  // The child reads from this shared offset, which the write above left at the end.
  lseek(input, 0, SEEK_SET);
  int output = temporary_file();
  int error = -1;
  int master = -1;
  if (setup.standard_error_on_terminal) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = setup.terminal_columns;
    if (openpty(&master, &error, nullptr, nullptr, &size) != 0)
      throw std::runtime_error("openpty failed");
  } else {
    error = temporary_file();
  }

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (!setup.working_directory.empty() && chdir(setup.working_directory.c_str()) != 0) _exit(127);
    dup2(setup.standard_input_descriptor >= 0 ? setup.standard_input_descriptor : input, 0);
    if (setup.standard_output_full) {
      const int full = open("/dev/full", O_WRONLY);
      if (full < 0) _exit(127);
      dup2(full, 1);
    } else {
      dup2(output, 1);
    }
    dup2(error, 2);
    // This has to follow the dup2 calls, which would open the same numbers again.
    for (int fd : setup.closed_descriptors) close(fd);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // execv does not search PATH, so arguments[0] must be a path, and a relative one is resolved
    // after the chdir above. It returns just on failure, which the parent then sees as exit code
    // 127.
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(input);
  if (master >= 0) close(error);

  Terminal terminal(master);
  if (master >= 0 && setup.while_running_on_terminal) {
    setup.while_running_on_terminal(pid, terminal);
  } else if (setup.while_running) {
    setup.while_running(pid);
  }
  ChildRun result;
  // The 60 seconds start once the hook has returned, so the time a hook takes is not counted.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    // Reading between the polls keeps the terminal's buffer from filling up. A child blocked on
    // writing to it could not exit, and would run into the deadline.
    if (master >= 0) terminal.shown();
    if (done == pid) break;
    // The loop goes on after the kill until waitpid has reaped the child, so no zombie is left and
    // the result shows the signal.
    if (std::chrono::steady_clock::now() > deadline) kill(pid, SIGKILL);
    usleep(2000);
  }
  if (master >= 0) {
    result.standard_error = terminal.shown();
    close(master);
  } else {
    result.standard_error = read_all(error);
    close(error);
  }
  result.standard_output = read_all(output);
  close(output);
  result.exited = WIFEXITED(status);
  result.exit_code = result.exited ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

std::string describe(const ChildRun& run) {
  std::string text =
      run.exited ? "exit " + std::to_string(run.exit_code) : "signal " + std::to_string(run.signal);
  return text + ", stdout [" + run.standard_output + "], stderr [" + run.standard_error + "]";
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

ChildRun BatchProgram::run(const std::vector<std::string>& arguments,
                           const ChildSetup& setup) const {
  std::vector<std::string> command;
  // With a launcher set, the command is launcher, program, arguments; without one the program
  // itself is arguments[0].
  if (!launcher.empty()) command.push_back(launcher);
  command.push_back(program);
  command.insert(command.end(), arguments.begin(), arguments.end());
  return batch_test::run(command, setup);
}

}  // namespace idx2bmp::batch_test
