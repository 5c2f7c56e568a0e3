// Child processes for the end-to-end tests: fork, set up, execve, collect.
#include "run_program.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

// Runs one program to its end and returns what it wrote and how it ended. run_program builds the
// argument list and the pipes and forks; in the child, start_child sets signals, limits and
// descriptors before execve. A close-on-exec pipe tells the parent whether execve worked: it ends
// empty on success and carries errno on failure. The parent then alternates between draining
// output and asking whether the child has ended, until it has or the timeout kills its process
// group.
extern char** environ;

namespace idx2bmp::e2e {
namespace {

// Sole owner of a descriptor, with -1 for none. It can be neither copied nor moved, so it is
// filled in place through reset, which is why make_pipe takes its pipe by reference.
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
  // Close-on-exec keeps the pipe ends out of the new program; the copies dup2 makes on 0, 1 and 2
  // lack the flag and stay open.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  pipe.read_end.reset(fds[0]);
  pipe.write_end.reset(fds[1]);
}

// Runs in the child between fork and execve: async-signal-safe calls only.
[[noreturn]] void start_child(const char* path, char* const* argv, const RunOptions& options,
                              int input, int output, int error, int exec_error) {
  ::setpgid(0, 0);  // so that a timeout can kill whatever the child starts
  // execve resets caught signals by itself but leaves ignored ones ignored, and the mask is
  // inherited too, so both are set here. SIGKILL and SIGSTOP refuse the change, and that error is
  // ignored.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &default_action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (options.file_size_limit) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    // Has to follow the loop above, which would put the default action back. An ignored signal
    // stays ignored across execve.
    if (!options.file_size_signal_default) ::sigaction(SIGXFSZ, &ignore, nullptr);
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(*options.file_size_limit);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) goto failed;
  }
  if (options.address_space_limit) {
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(*options.address_space_limit);
    if (::setrlimit(RLIMIT_AS, &limit) != 0) goto failed;
  }
  if (options.without_file_access_override) {
    // Dropped from the bounding set, the powers are not regained at execve.
    ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
    ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
  }
  // execve searches no PATH, so a relative program path is taken from this directory, not from the
  // test's.
  if (!options.working_directory.empty() && ::chdir(options.working_directory.c_str()) != 0) {
    goto failed;
  }
  if (::dup2(input, 0) < 0 || ::dup2(error, 2) < 0) goto failed;
  if (output >= 0) {
    if (::dup2(output, 1) < 0) goto failed;
  } else {
    ::close(1);
  }
  // Closed after the dup2 calls, which would otherwise open the descriptor again.
  if (options.standard_input_closed) ::close(0);
  if (options.standard_error_closed) ::close(2);
  ::execve(path, argv, environ);

failed:
  // Reached by a failed step or when execve returns, which it does only on failure. errno is saved
  // before write can change it.
  int code = errno;
  [[maybe_unused]] ssize_t ignored = ::write(exec_error, &code, sizeof code);
  ::_exit(127);
}

// Appends what the descriptor holds now; false once it reached its end.
bool drain(int fd, std::string& into) {
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      into.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // True means nothing more for now, which needs a non-blocking descriptor; end of file and
    // other errors give false.
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

}  // namespace

RunResult run_program(const std::string& launcher, const std::string& program,
                      const std::vector<std::string>& arguments, const RunOptions& options) {
  std::vector<std::string> words;
  if (!launcher.empty()) words.push_back(launcher);
  words.push_back(program);
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers lead into words, which must not change from here on. The list is ready before
  // fork because the child may not allocate.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  Descriptor input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (input.get() < 0) throw std::runtime_error("cannot open /dev/null");
  Pipe out, err, exec_error;
  make_pipe(err);
  make_pipe(exec_error);
  Descriptor output;
  switch (options.standard_output) {
    case StandardOutput::kCaptured: make_pipe(out); break;
    case StandardOutput::kClosed: break;
    case StandardOutput::kBrokenPipe:
      make_pipe(out);
      out.read_end.reset();  // nobody will ever read
      break;
    case StandardOutput::kFullDevice:
      output.reset(::open("/dev/full", O_WRONLY | O_CLOEXEC));
      if (output.get() < 0) throw std::runtime_error("cannot open /dev/full");
      break;
  }
  const int child_output = out.write_end.get() >= 0 ? out.write_end.get() : output.get();

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    start_child(argv[0], argv.data(), options, input.get(), child_output, err.write_end.get(),
                exec_error.write_end.get());
  }
  // The parent's copies of the writing ends must go first: with its own copy of exec_error open,
  // the read below would never see the end after a successful execve.
  out.write_end.reset();
  err.write_end.reset();
  exec_error.write_end.reset();
  output.reset();

  int exec_errno = 0;
  ssize_t got;
  do {
    got = ::read(exec_error.read_end.get(), &exec_errno, sizeof exec_errno);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    ::waitpid(pid, nullptr, 0);
    throw std::runtime_error("cannot start " + words[0] + ": " + std::strerror(exec_errno));
  }

  RunResult result;
  std::vector<pollfd> watched;
  std::vector<std::string*> targets;
  if (out.read_end.get() >= 0) {
    watched.push_back({out.read_end.get(), POLLIN, 0});
    targets.push_back(&result.standard_output);
  }
  watched.push_back({err.read_end.get(), POLLIN, 0});
  targets.push_back(&result.standard_error);
  for (auto& watch : watched) ::fcntl(watch.fd, F_SETFL, O_NONBLOCK);

  // Collect output until the child has ended. A process it started may hold
  // the pipes open longer (a launcher's server), so their end is not awaited.
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  int status = 0;
  for (;;) {
    ::poll(watched.data(), watched.size(), 20);
    for (std::size_t i = 0; i < watched.size(); ++i) {
      // poll skips negative descriptors, so a stream that has ended no longer wakes the loop.
      if (watched[i].fd >= 0 && !drain(watched[i].fd, *targets[i])) watched[i].fd = -1;
    }
    pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      result.timed_out = true;
      break;
    }
  }
  // Output written between the last drain and the child's end is still in the pipes.
  for (std::size_t i = 0; i < watched.size(); ++i) {
    if (watched[i].fd >= 0) drain(watched[i].fd, *targets[i]);
  }

  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

std::string describe(const RunResult& result) {
  std::string text;
  // Asked first, since a run killed at the timeout usually carries signal 9 as well.
  if (result.timed_out)
    text = "killed after the timeout";
  else if (result.exited)
    text = "exited with status " + std::to_string(result.exit_code);
  else
    text =
        "ended by signal " + std::to_string(result.signal) + " (" + strsignal(result.signal) + ")";
  return text + "; stdout " + std::to_string(result.standard_output.size()) + " bytes, stderr \"" +
         result.standard_error.substr(0, 500) + "\"";
}

}  // namespace idx2bmp::e2e
