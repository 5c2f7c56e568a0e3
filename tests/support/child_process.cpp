// Child processes for the tests: fork, set up, execve, wait, collect.
#include "support/child_process.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/files.h"

extern char** environ;

namespace idx2bmp::test {
namespace {

class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Descriptor read_end;
  Descriptor write_end;
};

void make_pipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  pipe.read_end.reset(fds[0]);
  pipe.write_end.reset(fds[1]);
}

int open_or_throw(const char* path, int flags) {
  const int fd = ::open(path, flags | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(std::string("cannot open ") + path);
  return fd;
}

// An unlinked temporary file holding the bytes, at its start.
int temporary_file(const Bytes& content) {
  const char* base = std::getenv("TMPDIR");
  std::string name = std::string(base && *base ? base : "/tmp") + "/idx2bmp-child-XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("mkostemp failed for " + name);
  ::unlink(name.c_str());
  if (::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    ::close(fd);
    throw std::runtime_error("cannot write a temporary file");
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

// Appends what the descriptor holds now; false once it reached its end.
bool drain_pipe(int fd, std::string& into) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      into.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// Reads the child's output pipes on a thread of its own while the child
// runs, so that neither a hook nor the wait leaves the child blocked on a
// full pipe. Pipes rather than files: a file-size limit must not cut what
// the child reports. A process the child started may hold the pipes open
// longer (a launcher's server), so their end is not awaited: stop() reads
// what is there and returns.
class Collector {
 public:
  explicit Collector(std::vector<std::pair<int, std::string*>> pipes) : pipes_(std::move(pipes)) {
    make_pipe(wake_);
    for (const auto& [fd, target] : pipes_) ::fcntl(fd, F_SETFL, O_NONBLOCK);
    thread_ = std::thread([this] { collect(); });
  }
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;
  ~Collector() { stop(); }

  void stop() {
    if (!thread_.joinable()) return;
    [[maybe_unused]] const ssize_t ignored = ::write(wake_.write_end.get(), "x", 1);
    thread_.join();
  }

 private:
  void collect() {
    std::vector<pollfd> watched;
    for (const auto& pipe : pipes_) watched.push_back({pipe.first, POLLIN, 0});
    watched.push_back({wake_.read_end.get(), POLLIN, 0});
    for (;;) {
      ::poll(watched.data(), watched.size(), -1);
      const bool stopping = watched.back().revents != 0;
      for (std::size_t i = 0; i + 1 < watched.size(); ++i) {
        if (watched[i].fd >= 0 && !drain_pipe(watched[i].fd, *pipes_[i].second)) watched[i].fd = -1;
      }
      if (stopping) return;
    }
  }

  std::vector<std::pair<int, std::string*>> pipes_;
  Pipe wake_;
  std::thread thread_;
};

// Whatever the terminal has for its reader now.
void drain(int master, std::string& into) {
  char buffer[4096];
  while (::poll(std::array<pollfd, 1>{pollfd{master, POLLIN, 0}}.data(), 1, 0) > 0) {
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got <= 0) return;
    into.append(buffer, static_cast<std::size_t>(got));
  }
}

bool cut_off_by_limit_or_test(const ChildSetup& setup) {
  return setup.file_size_limit || setup.address_space_limit || setup.process_limit ||
         setup.killed_by_the_test;
}

// The test's environment, with GCOV_PREFIX set to the directory when one is
// given.
std::vector<std::string> environment_for(const std::string& coverage_directory) {
  std::vector<std::string> variables;
  for (char** variable = environ; *variable; ++variable) {
    if (coverage_directory.empty() || std::strncmp(*variable, "GCOV_PREFIX=", 12) != 0)
      variables.emplace_back(*variable);
  }
  if (!coverage_directory.empty()) variables.push_back("GCOV_PREFIX=" + coverage_directory);
  return variables;
}

std::vector<char*> pointers_to(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (auto& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Sets the limit; a soft one only (the hard one kept) where lift is true.
bool set_limit(int resource, std::uint64_t value, bool lift = false) {
  struct rlimit limit {};
  if (::getrlimit(resource, &limit) != 0) return false;
  limit.rlim_cur = static_cast<rlim_t>(value);
  if (!lift) limit.rlim_max = limit.rlim_cur;
  return ::setrlimit(resource, &limit) == 0;
}

// The descriptors the child takes as 0, 1 and 2 (-1: closed), and the one
// it reports a failed start on.
struct ChildDescriptors {
  int input, output, error, exec_error;
};

// Runs in the child between fork and execve: async-signal-safe calls only.
[[noreturn]] void start_child(char* const* argv, char* const* envp, const ChildSetup& setup,
                              const ChildDescriptors& fds) {
  ::setpgid(0, 0);  // so that a timeout can kill whatever the child starts
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &default_action, nullptr);
  struct sigaction ignore_action {};
  ignore_action.sa_handler = SIG_IGN;
  for (const int sig : setup.ignored_signals) ::sigaction(sig, &ignore_action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (setup.file_size_limit) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    if (!setup.file_size_signal_default) ::sigaction(SIGXFSZ, &ignore, nullptr);
    if (!set_limit(RLIMIT_FSIZE, *setup.file_size_limit, true)) goto failed;
  }
  // Soft limits, which a coverage build's program lifts as it exits, to
  // write its counts (tests/support/coverage_exit.cpp).
  if (setup.address_space_limit && !set_limit(RLIMIT_AS, *setup.address_space_limit, true))
    goto failed;
  if (setup.process_limit && !set_limit(RLIMIT_NPROC, *setup.process_limit)) goto failed;
  if (setup.open_file_limit &&
      !set_limit(RLIMIT_NOFILE, *setup.open_file_limit, !setup.open_file_limit_hard))
    goto failed;
  if (setup.without_file_access_override) {
    // Dropped from the bounding set, the powers are not regained at execve.
    ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
    ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
  }
  if (!setup.working_directory.empty() && ::chdir(setup.working_directory.c_str()) != 0) {
    goto failed;
  }
  {
    const int wanted[3] = {fds.input, fds.output, fds.error};
    for (int target = 0; target < 3; ++target) {
      if (wanted[target] >= 0 && ::dup2(wanted[target], target) < 0) goto failed;
    }
    for (int target = 0; target < 3; ++target) {
      if (wanted[target] < 0) ::close(target);
    }
  }
  ::execve(argv[0], argv, envp);

failed:
  const int code = errno;
  [[maybe_unused]] const ssize_t ignored = ::write(fds.exec_error, &code, sizeof code);
  ::_exit(127);
}

// Kills the child and whatever it started, and reaps it, unless dismissed:
// a hook that fails must not leave the child running.
class ChildReaper {
 public:
  explicit ChildReaper(pid_t pid) : pid_(pid) {}
  ChildReaper(const ChildReaper&) = delete;
  ChildReaper& operator=(const ChildReaper&) = delete;
  ~ChildReaper() {
    if (pid_ < 0) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  void dismiss() { pid_ = -1; }

 private:
  pid_t pid_;
};

// Waits for the child to end, showing the terminal's output as it comes,
// until the deadline; then kills it and whatever it started.
int wait_for(pid_t pid, std::chrono::steady_clock::time_point deadline, Terminal* terminal,
             int master, bool& timed_out) {
  // A descriptor that polls readable once the child has ended, where the
  // system has them; otherwise the wait polls in short steps.
  Descriptor ended(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    std::vector<pollfd> watched;
    if (ended.get() >= 0) watched.push_back({ended.get(), POLLIN, 0});
    if (master >= 0) watched.push_back({master, POLLIN, 0});
    const int step = ended.get() >= 0 ? static_cast<int>(std::min<long>(left.count(), 1000)) : 2;
    ::poll(watched.data(), watched.size(), step);
    if (terminal) terminal->shown();
    // A terminal the child no longer holds polls hung up at once: what it
    // showed is drained, so it is watched no more.
    if (master >= 0 && (watched.back().revents & (POLLHUP | POLLERR))) master = -1;
  }
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  timed_out = true;
  return status;
}

}  // namespace

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::optional<std::string> pseudo_terminal_missing() {
  int master_fd = -1, slave_fd = -1;
  if (::openpty(&master_fd, &slave_fd, nullptr, nullptr, nullptr) != 0)
    return std::string("openpty: ") + std::strerror(errno);
  ::close(master_fd);
  ::close(slave_fd);
  return std::nullopt;
}

bool proc_mounted() { return ::access("/proc/self/stat", R_OK) == 0; }

std::string proc_state(const std::string& proc_folder) {
  std::ifstream stat(proc_folder + "/stat");
  std::string pid, name, state;
  return stat >> pid >> name >> state ? state : std::string();
}

const std::string& Terminal::shown() {
  drain(master_, shown_);
  return shown_;
}

void Terminal::resize(unsigned short columns) {
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  if (::ioctl(master_, TIOCSWINSZ, &size) != 0) throw std::runtime_error("TIOCSWINSZ failed");
}

std::vector<std::string> command_of(const std::string& launcher, const std::string& program,
                                    const std::vector<std::string>& arguments) {
  std::vector<std::string> command;
  if (!launcher.empty()) command.push_back(launcher);
  command.push_back(program);
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

ChildRun run(const std::vector<std::string>& command, const ChildSetup& setup) {
  if (command.empty()) throw std::runtime_error("no command to run");
  std::unique_ptr<ScratchDirectory> coverage;
  if (cut_off_by_limit_or_test(setup)) {
    coverage = std::make_unique<ScratchDirectory>();
    // Writable by a child that runs as another user.
    ::chmod(coverage->path().c_str(), 0777);
  }
  std::vector<std::string> words = command;
  std::vector<std::string> variables = environment_for(coverage ? coverage->path() : "");
  const std::vector<char*> argv = pointers_to(words);
  const std::vector<char*> envp = pointers_to(variables);

  Descriptor input;
  if (setup.standard_input_descriptor < 0) {
    input.reset(setup.standard_input ? temporary_file(*setup.standard_input)
                                     : open_or_throw("/dev/null", O_RDONLY));
  }
  Pipe output, error;
  Descriptor master;
  switch (setup.standard_output_descriptor >= 0 ? StandardOutput::kClosed : setup.standard_output) {
    case StandardOutput::kCaptured: make_pipe(output); break;
    case StandardOutput::kClosed: break;
    case StandardOutput::kBrokenPipe:
      make_pipe(output);
      output.read_end.reset();  // nobody will ever read
      break;
    case StandardOutput::kFullDevice:
      output.write_end.reset(open_or_throw("/dev/full", O_WRONLY));
      break;
  }
  Descriptor terminal_end;
  switch (setup.standard_error) {
    case StandardError::kCaptured: make_pipe(error); break;
    case StandardError::kClosed: break;
    case StandardError::kTerminal: {
      winsize size{};
      size.ws_row = 24;
      size.ws_col = setup.terminal_columns;
      int master_fd = -1, slave_fd = -1;
      if (::openpty(&master_fd, &slave_fd, nullptr, nullptr, &size) != 0)
        throw std::runtime_error(std::string("openpty failed: ") + std::strerror(errno));
      master.reset(master_fd);
      terminal_end.reset(slave_fd);
      ::fcntl(master_fd, F_SETFD, FD_CLOEXEC);
      ::fcntl(slave_fd, F_SETFD, FD_CLOEXEC);
      break;
    }
  }
  Pipe exec_error;
  make_pipe(exec_error);
  const ChildDescriptors fds{
      setup.standard_input_closed            ? -1
      : setup.standard_input_descriptor >= 0 ? setup.standard_input_descriptor
                                             : input.get(),
      setup.standard_output_descriptor >= 0 ? setup.standard_output_descriptor
                                            : output.write_end.get(),
      setup.standard_error == StandardError::kTerminal ? terminal_end.get() : error.write_end.get(),
      exec_error.write_end.get()};

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) start_child(argv.data(), envp.data(), setup, fds);
  output.write_end.reset();
  error.write_end.reset();
  terminal_end.reset();
  exec_error.write_end.reset();

  int exec_errno = 0;
  ssize_t got;
  do {
    got = ::read(exec_error.read_end.get(), &exec_errno, sizeof exec_errno);
  } while (got < 0 && errno == EINTR);
  ChildRun result;
  if (got > 0) {
    ::waitpid(pid, nullptr, 0);
    if (exec_errno == ENOMEM && setup.address_space_limit) {
      result.exited = true;
      result.exit_code = 127;
      return result;
    }
    throw std::runtime_error("cannot start " + words[0] + ": " + std::strerror(exec_errno));
  }

  std::vector<std::pair<int, std::string*>> captured;
  if (output.read_end.get() >= 0)
    captured.emplace_back(output.read_end.get(), &result.standard_output);
  if (error.read_end.get() >= 0)
    captured.emplace_back(error.read_end.get(), &result.standard_error);
  Collector collector(std::move(captured));

  // The timeout counts from the start, so that a hook that blocks on a
  // program that hangs ends too.
  const auto deadline = std::chrono::steady_clock::now() + setup.timeout;
  Terminal terminal(master.get());
  {
    ChildReaper reaper(pid);
    if (master.get() >= 0 && setup.while_running_on_terminal) {
      setup.while_running_on_terminal(pid, terminal);
    } else if (setup.while_running) {
      setup.while_running(pid);
    }
    reaper.dismiss();
  }
  const int status = wait_for(pid, deadline, master.get() >= 0 ? &terminal : nullptr, master.get(),
                              result.timed_out);

  collector.stop();
  if (master.get() >= 0) result.standard_error = terminal.shown();
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

bool loaded(const ChildRun& run) { return !(run.exited && run.exit_code == 127); }

std::optional<std::uint64_t> least_limit_where(const std::function<bool(std::uint64_t)>& holds,
                                               std::uint64_t floor, std::uint64_t step) {
  std::uint64_t enough = std::uint64_t{256} << 20;
  if (!holds(enough)) return std::nullopt;
  std::uint64_t too_little = floor;
  while (enough - too_little > step) {
    const std::uint64_t middle = (too_little + enough) / 2;
    (holds(middle) ? enough : too_little) = middle;
  }
  return enough;
}

std::string describe(const ChildRun& run) {
  std::string text;
  if (run.timed_out)
    text = "killed after the timeout";
  else if (run.exited)
    text = "exited with status " + std::to_string(run.exit_code);
  else
    text = "ended by signal " + std::to_string(run.signal) + " (" + strsignal(run.signal) + ")";
  return text + "; stdout " + std::to_string(run.standard_output.size()) + " bytes \"" +
         run.standard_output.substr(0, 500) + "\", stderr \"" + run.standard_error.substr(0, 500) +
         "\"";
}

}  // namespace idx2bmp::test
