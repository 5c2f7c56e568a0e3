// End-to-end runs in surroundings that treat the program roughly: FIFO
// readers that stop at their first end of file, leases on the files, a file
// system without locks, little memory, a full non-blocking standard output
// and an executable removed while it runs. All of them rely on the POSIX
// build's own system, so they are skipped when a launcher (Wine) is set.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "support/named_cases.h"
#include "support/waiting.h"

namespace idx2bmp::e2e {
namespace {

std::string program_path() { return program_under_test().path; }

// Everything the FIFO's writers give until the last closes it, read in
// blocking mode whatever the descriptor was opened with.
Bytes read_to_end(int reader) {
  ::fcntl(reader, F_SETFL, 0);
  Bytes received;
  char buffer[65536];
  for (ssize_t got; (got = ::read(reader, buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    received.append(buffer, static_cast<std::size_t>(got));
  }
  return received;
}

void expect_report(const ChildRun& result, const std::string& class_name,
                   const std::string& message, const std::string& module = "idx2bmp") {
  expect_failure_report(result, class_name, module, message);
}

class Hostile : public testing::Test {
 protected:
  void SetUp() override {
    if (program_under_test().under_launcher()) {
      GTEST_SKIP() << "POSIX behaviour of the native build only";
    }
    ASSERT_FALSE(program_path().empty()) << "IDX2BMP_TEST_PROGRAM is not set";
  }

  ChildRun run(const std::vector<std::string>& arguments, const std::string& program = "") {
    ChildSetup options;
    options.working_directory = dir_.path();
    return test::run(command_of("", program.empty() ? program_path() : program, arguments),
                     options);
  }

  std::string at(const std::string& name) const { return dir_ / name; }

  // low.pal, high.pal and a width x height pic.raw; returns the bitmap they give.
  Bytes put_inputs(std::uint16_t width = 7, std::uint16_t height = 5) {
    const Bytes low = reference::colour_table(reference::sample_colours(1));
    const Bytes high = reference::colour_table(reference::sample_colours(2));
    const Bytes image =
        reference::image_file(width, height, index_pattern(std::size_t{width} * height));
    write_file(at("low.pal"), low);
    write_file(at("high.pal"), high);
    write_file(at("pic.raw"), image);
    return reference::bitmap_of(image, reference::palette_of(low, high));
  }

  ScratchDirectory dir_;
};

const std::vector<std::string> kArguments = {"pic.raw", "low.pal", "high.pal"};

// ---------------------------------------------------------------------------
// An output FIFO read like `cat fifo`: up to the first end of file

TEST_F(Hostile, FifoOutputGoesWhollyToAReaderThatStopsAtTheFirstEndOfFile) {
  const Bytes bitmap = put_inputs(200, 150);  // 90 KB, more than the FIFO holds
  const std::string fifo = at("pic.bmp");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const int closes = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(closes, 0);
  // Opens are watched too, so that two closes in a row are not merged into one.
  ASSERT_GE(::inotify_add_watch(closes, fifo.c_str(), IN_OPEN | IN_CLOSE_WRITE), 0);

  // Opened before the run, so the reader is there when the output is created;
  // it then waits for a writer and reads until the first end of file.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  Bytes received;
  std::thread read_all([&] {
    pollfd ready{reader, POLLIN, 0};
    if (::poll(&ready, 1, 20000) > 0) received = read_to_end(reader);
  });
  const ChildRun result = run(kArguments);
  read_all.join();
  ::close(reader);

  expect_silent_success(result);
  EXPECT_TRUE(received == bitmap) << received.size() << " bytes received of " << bitmap.size();
  // A writer that came and went before the data would have ended the
  // reader's file early: the FIFO is opened for writing once.
  int writers_closed = 0;
  alignas(inotify_event) char events[4096];
  for (ssize_t got; (got = ::read(closes, events, sizeof events)) > 0;) {
    for (char* event = events; event < events + got;) {
      const auto* watched = reinterpret_cast<const inotify_event*>(event);
      if (watched->mask & IN_CLOSE_WRITE) ++writers_closed;
      event += sizeof(inotify_event) + watched->len;
    }
  }
  ::close(closes);
  EXPECT_EQ(writers_closed, 1);
}

// ---------------------------------------------------------------------------
// The image changed by another program while it is read (the lock is advisory)

struct ChangedImageCase {
  std::string name;
  bool cut;  // cut to its top rows, else grown by as many bytes again
};

const ChangedImageCase kChangedImageCases[] = {{"CutShort", true}, {"Grown", false}};

class ChangedImageTest : public Hostile, public testing::WithParamInterface<ChangedImageCase> {};

// The output FIFO holds the run once it is full, the bottom rows written
// and the top ones not yet read; the image changes, then the FIFO is
// drained.
TEST_P(ChangedImageTest, CutShortFailsGrownReadsItsFirstLength) {
  // Some 12 MB of bitmap in 62 blocks of rows: many more than the FIFO and
  // the blocks encoded ahead hold, so the top rows are still unread when
  // the image is cut.
  const Bytes bitmap = put_inputs(1000, 4000);
  const std::string image = at("pic.raw");
  const std::string fifo = at("pic.bmp");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);

  ChildRun result;
  std::thread run_it([&] { result = run(kArguments); });
  // Half full will do: the run cannot get further than the FIFO's room.
  int held = 0;
  wait_for([&] { return ::ioctl(reader, FIONREAD, &held) == 0 && held >= capacity / 2; });
  EXPECT_GE(held, capacity / 2) << "the run never wrote into the FIFO";
  if (GetParam().cut) {
    EXPECT_EQ(::truncate(image.c_str(), 4 + 1000 * 100), 0);
  } else {
    std::ofstream(image, std::ios::binary | std::ios::app) << index_pattern(1000 * 1000);
  }
  const Bytes received = read_to_end(reader);
  run_it.join();
  ::close(reader);

  if (GetParam().cut) {
    expect_report(result, "EReadError", "Stream read error");
    // What was written came from whole reads: the start of the bitmap.
    EXPECT_LT(received.size(), bitmap.size());
    EXPECT_TRUE(bitmap.compare(0, received.size(), received) == 0) << "the rows written differ";
  } else {
    expect_silent_success(result);
    EXPECT_TRUE(received == bitmap) << received.size() << " bytes received of " << bitmap.size();
  }
}

INSTANTIATE_NAMED_CASES(Changes, ChangedImageTest, testing::ValuesIn(kChangedImageCases));

// ---------------------------------------------------------------------------
// Memory running out while the run starts

#if defined(__SANITIZE_ADDRESS__)
#define IDX2BMP_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IDX2BMP_TEST_UNDER_ASAN 1
#endif
#endif

// Twenty further arguments of 100,000 characters each, under address-space
// limits that leave too little for copies of them all: the run reports or
// succeeds, it never dies.
TEST_F(Hostile, FurtherArgumentsCostNoMemoryThatCouldRunOut) {
#ifdef IDX2BMP_TEST_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer's shadow memory exceeds any of these limits";
#endif
  const Bytes bitmap = put_inputs();
  for (std::uint64_t limit : {8000000, 8500000, 9000000}) {
    SCOPED_TRACE("address space " + std::to_string(limit));
    std::filesystem::remove(at("pic.bmp"));
    std::vector<std::string> arguments = kArguments;
    arguments.insert(arguments.end(), 20, std::string(100000, 'x'));
    ChildSetup options;
    options.working_directory = dir_.path();
    options.address_space_limit = limit;
    const ChildRun result = test::run(command_of("", program_path(), arguments), options);
    if (!loaded(result)) continue;  // too little to load the program
    EXPECT_EQ(result.standard_error, "");
    ASSERT_TRUE(result.exited) << describe(result);
    if (result.exit_code == 0) {
      EXPECT_TRUE(read_file(at("pic.bmp")) == bitmap);
    } else {
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(result.standard_output.rfind("Exception EOutOf", 0), 0u) << result.standard_output;
    }
  }
}

// Just above the address space the program needs to start at all, the C++
// runtime has no store of its own for throws and the heap next to nothing.
// From the least limit at which the program starts (below it the loader
// fails with status 127), every run ends in the bitmap or in a report.
TEST_F(Hostile, EveryRunFromTheLeastMemoryThatStartsItReportsOrConverts) {
#ifdef IDX2BMP_TEST_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer's shadow memory exceeds any of these limits";
#endif
  const Bytes bitmap = put_inputs();
  auto run_within = [&](std::uint64_t limit) {
    std::filesystem::remove(at("pic.bmp"));
    ChildSetup options;
    options.working_directory = dir_.path();
    options.address_space_limit = limit;
    return test::run(command_of("", program_path(), kArguments), options);
  };
  const auto least = test::least_limit_where(
      [&](std::uint64_t limit) { return loaded(run_within(limit)); }, 1 << 20, 4096);
  ASSERT_TRUE(least);
  const std::uint64_t enough = *least;

  int reports = 0, conversions = 0;
  for (std::uint64_t limit = enough; limit < enough + (512 << 10); limit += 4096) {
    SCOPED_TRACE("address space " + std::to_string(limit));
    const ChildRun result = run_within(limit);
    if (!loaded(result)) continue;  // the loader's edge moves a little with the layout
    ASSERT_TRUE(result.exited) << describe(result);
    EXPECT_EQ(result.standard_error, "");
    if (result.exit_code == 0) {
      ++conversions;
      EXPECT_TRUE(read_file(at("pic.bmp")) == bitmap);
    } else {
      ++reports;
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(result.standard_output.rfind("Exception EOutOf", 0), 0u) << result.standard_output;
      EXPECT_TRUE(result.standard_output.ends_with(".\r\n")) << result.standard_output;
    }
    if (HasFailure()) break;
  }
  EXPECT_GT(reports, 0) << "no limit was tight enough to test";
  EXPECT_GT(conversions, 0) << "no limit was wide enough to convert";
}

// ---------------------------------------------------------------------------
// Leases (oplocks): the open waits for the holder to give the lease up

struct LeaseCase {
  std::string name;
  std::string file;
  int lease;  // F_RDLCK is broken by an open for writing, F_WRLCK by any open
};

const LeaseCase kLeaseCases[] = {
    {"ReadLeaseOnTheExistingOutput", "pic.bmp", F_RDLCK},
    {"WriteLeaseOnTheImage", "pic.raw", F_WRLCK},
    {"WriteLeaseOnATable", "high.pal", F_WRLCK},
};

class LeaseTest : public Hostile, public testing::WithParamInterface<LeaseCase> {};

TEST_P(LeaseTest, OpenWaitsUntilTheLeaseIsGivenUp) {
  const Bytes bitmap = put_inputs();
  write_file(at("pic.bmp"), "an earlier output");
  const int held = ::open(at(GetParam().file).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // The break arrives as SIGIO, taken here by a thread of the test's own.
  sigset_t lease_break, before;
  sigemptyset(&lease_break);
  sigaddset(&lease_break, SIGIO);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &lease_break, &before), 0);
  if (::fcntl(held, F_SETLEASE, GetParam().lease) != 0) {
    ::close(held);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    GTEST_SKIP() << "no lease on this file system: " << std::strerror(errno);
  }
  bool broken = false;
  std::thread holder([&] {
    const timespec wait{20, 0};
    broken = ::sigtimedwait(&lease_break, nullptr, &wait) == SIGIO;
    ::fcntl(held, F_SETLEASE, F_UNLCK);
  });

  const ChildRun result = run(kArguments);
  ::kill(::getpid(), SIGIO);  // lets the holder go if no break came
  holder.join();
  const timespec none{0, 0};
  while (::sigtimedwait(&lease_break, nullptr, &none) == SIGIO) {
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(held);

  expect_silent_success(result);
  EXPECT_TRUE(broken) << "the run never asked for the lease";
  EXPECT_TRUE(read_file(at("pic.bmp")) == bitmap);
}

INSTANTIATE_NAMED_CASES(Leases, LeaseTest, testing::ValuesIn(kLeaseCases));

// ---------------------------------------------------------------------------
// A file system without locks, where every flock fails with ENOLCK

// Sets an environment variable for the runs made while it lives.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    ::setenv(name, value.c_str(), 1);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  ~ScopedVariable() { ::unsetenv(name_); }

 private:
  const char* name_;
};

struct NoLockCase {
  std::string name;
  bool without_locks;
  bool output_linked_to_image;
};

const NoLockCase kNoLockCases[] = {
    {"ConvertsWithoutLocks", true, false},
    {"OutputLinkedToTheImageWithoutLocks", true, true},
    {"OutputLinkedToTheImageWithLocks", false, true},
};

class NoLockTest : public Hostile, public testing::WithParamInterface<NoLockCase> {};

TEST_P(NoLockTest, OpensUnlockedButNeverCutsTheImage) {
  const std::string shim = environment("IDX2BMP_TEST_NO_LOCKS_SHIM");
  ASSERT_FALSE(shim.empty()) << "IDX2BMP_TEST_NO_LOCKS_SHIM names the preloaded library";
  const Bytes bitmap = put_inputs();
  if (GetParam().output_linked_to_image) {
    ASSERT_EQ(::link(at("pic.raw").c_str(), at("pic.bmp").c_str()), 0);
  }
  std::map<std::string, Bytes> expected = snapshot(dir_.path());

  ChildRun result;
  if (GetParam().without_locks) {
    ScopedVariable preload("LD_PRELOAD", shim);
    result = run(kArguments);
  } else {
    result = run(kArguments);
  }
  if (GetParam().output_linked_to_image) {
    expect_report(result, "EFCreateError", "Cannot create file pic.bmp");
  } else {
    expect_silent_success(result);
    expected["pic.bmp"] = bitmap;
  }
  EXPECT_TRUE(snapshot(dir_.path()) == expected);
}

INSTANTIATE_NAMED_CASES(Locks, NoLockTest, testing::ValuesIn(kNoLockCases));

// ---------------------------------------------------------------------------
// A full standard output that the caller made non-blocking

// The number of the system call the process sleeps in, -1 when it cannot be told.
long system_call_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  status >> number;
  return number;
}

TEST_F(Hostile, ReportWaitsForRoomOnANonBlockingFullPipe) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  ASSERT_EQ(::fcntl(pipe_ends[1], F_SETFL, O_NONBLOCK), 0);
  std::size_t filler = 0;
  const std::string block(4096, 'f');
  for (std::size_t size : {block.size(), std::size_t{1}}) {
    for (ssize_t put; (put = ::write(pipe_ends[1], block.data(), size)) > 0;) filler += put;
  }

  ChildSetup setup;
  setup.working_directory = dir_.path();
  setup.standard_output_descriptor = pipe_ends[1];
  std::string received;
  setup.while_running = [&](pid_t pid) {
    ::close(pipe_ends[1]);
    // The pipe is emptied only once the program has ended or waits for room.
    wait_for([&] {
      siginfo_t ended{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          ended.si_pid == pid)
        return true;
      const long call = system_call_of(pid);
      return call == SYS_poll || call == SYS_ppoll;
    });
    char buffer[65536];
    for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
      received.append(buffer, static_cast<std::size_t>(got));
  };
  const ChildRun result = test::run(
      command_of("", program_path(), {"missing.raw", "missing.raw", "missing.raw"}), setup);
  ::close(pipe_ends[0]);

  EXPECT_TRUE(result.exited && result.exit_code == 1) << describe(result);
  ASSERT_GE(received.size(), filler);
  EXPECT_EQ(
      without_addresses(received.substr(filler)),
      "Exception EFOpenError in module idx2bmp at XXXXXXXX.\nCannot open file missing.raw.\r\n");
}

// ---------------------------------------------------------------------------
// The executable removed while it runs, as a package upgrade does

TEST_F(Hostile, ModuleNameOfARemovedExecutableIsItsFileName) {
  ScratchDirectory bin;
  const std::string copy = bin / fs::path(program_path()).filename().string();
  fs::copy_file(program_path(), copy);
  const Bytes low = reference::colour_table(reference::sample_colours(3));
  write_file(at("high.pal"), low);
  const std::string fifo = at("low.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);

  // The blocking open returns once the program has opened the FIFO: it runs.
  std::thread remove_then_write([&] {
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ::unlink(copy.c_str());
    if (writer >= 0) ::close(writer);
  });
  const ChildRun result = run({"missing.raw", "low.fifo", "high.pal"}, copy);
  const int release = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  remove_then_write.join();
  if (release >= 0) ::close(release);

  EXPECT_FALSE(fs::exists(copy));
  expect_report(result, "EFOpenError", "Cannot open file missing.raw",
                fs::path(copy).filename().string());
}

}  // namespace
}  // namespace idx2bmp::e2e
