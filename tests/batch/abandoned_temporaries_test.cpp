// The temporary files of killed runs, removed by the next run that writes
// into their folder: only what no process holds, only files named as
// temporaries, nothing on a file system without locks, and each folder
// listed once a run.
#include "batch/abandoned_temporaries.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/system_calls.h"
#include "support/failing_calls.h"
#include "support/files.h"

namespace idx2bmp::batch {
namespace {

constexpr const char* kAbandoned = "pic.bmp.0123456789abcdef.idx2bmp-tmp";
constexpr const char* kAbandonedShort = "fedcba9876543210.idx2bmp-tmp";
constexpr const char* kHeld = "live.bmp.00000000aaaaaaaa.idx2bmp-tmp";

class AbandonedTemporariesTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {kAbandoned, kAbandonedShort, kHeld, "pic.bmp", "notes.idx2bmp-tmp",
                             "0123456789ABCDEF.idx2bmp-tmp"}) {
      test::write_file(scratch_ / name, "part");
    }
    std::filesystem::create_directory(scratch_ / "dir.bmp.0123456789abcdef.idx2bmp-tmp");
    // As a live run holds its temporary file from before it has a name.
    holder_ = ::open((scratch_ / kHeld).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(holder_, LOCK_EX), 0);
  }
  void TearDown() override { ::close(holder_); }

  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(scratch_.path()))
      found.insert(entry.path().filename().string());
    return found;
  }

  test::ScratchDirectory scratch_;
  int holder_ = -1;
};

TEST_F(AbandonedTemporariesTest, RemovesOnlyTemporariesThatNoProcessHolds) {
  std::set<std::string> expected = names();
  expected.erase(kAbandoned);
  expected.erase(kAbandonedShort);
  remove_abandoned_temporaries(scratch_ / "pic.bmp");
  EXPECT_EQ(names(), expected);
}

// Where every lock is refused (ENOLCK), no file can be proved abandoned.
TEST_F(AbandonedTemporariesTest, FileSystemWithoutLocksRemovesNothing) {
  const std::set<std::string> before = names();
  {
    const test::FailingCall<&SystemCalls::flock> no_locks({.from_then_on = true, .error = ENOLCK});
    remove_abandoned_temporaries(scratch_ / "pic.bmp");
  }
  EXPECT_EQ(names(), before);
}

std::atomic<int> listings{0};

// A run lists each folder once, however many threads write into it.
TEST_F(AbandonedTemporariesTest, EachFolderIsListedOnceARun) {
  std::filesystem::create_directory(scratch_ / "sub");
  test::write_file(scratch_ / (std::string("sub/") + kAbandoned), "part");
  const auto saved = system_calls.opendir;
  system_calls.opendir = [](const char* path) {
    ++listings;
    return ::opendir(path);
  };
  AbandonedTemporaries abandoned;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      std::string name = "p";  // appended: GCC 12 misjudges a prepend as an overlapping copy
      name += std::to_string(i);
      name += ".bmp";
      abandoned.remove_beside(scratch_ / name);
      abandoned.remove_beside(scratch_ / "sub/x.bmp");
    });
  }
  for (std::thread& thread : threads) thread.join();
  system_calls.opendir = saved;
  EXPECT_EQ(listings, 2);
  EXPECT_FALSE(std::filesystem::exists(scratch_ / kAbandoned));
  EXPECT_FALSE(std::filesystem::exists(scratch_ / (std::string("sub/") + kAbandoned)));

  // A temporary file left later in a folder swept already stays for the
  // next run.
  test::write_file(scratch_ / kAbandoned, "part");
  abandoned.remove_beside(scratch_ / "pic.bmp");
  EXPECT_TRUE(std::filesystem::exists(scratch_ / kAbandoned));
}

}  // namespace
}  // namespace idx2bmp::batch
