// The file-system calls behind --update and --output-dir, and the listing of
// a directory's names.
#include "platform/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include "paths/parent_directories.h"
#include "platform/posix/system_calls.h"
#include "support/failing_calls.h"
#include "support/files.h"

namespace idx2bmp {
namespace {

// Scratch files and directories are built for each test, then the file-system calls are run on
// them and checked both by their return value and by what is on disk afterwards. Modification
// times are compared through files stamped by hand, parent directories are made under POSIX and
// Windows path rules, and listings hand names one at a time to a callback whose result decides
// whether to go on. Failures come from real obstacles, such as a missing path or a plain file in
// the way, and in the last test from a readdir made to fail.
class FileSystemTest : public testing::Test {
 protected:
  std::string file(const std::string& name) { return scratch_ / name; }
  void touch(const std::string& path, timespec when) {
    // The temporary stream is closed at the end of this statement, before the times are set. A
    // write flushed later would replace the stamp with the current time.
    std::ofstream(path).put('x');
    const timespec times[2] = {when, when};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  test::ScratchDirectory scratch_;
};

TEST_F(FileSystemTest, ModificationTimesOrderToTheNanosecond) {
  // Seconds, then nanoseconds: early and late differ by a single nanosecond, so times cut to
  // seconds or microseconds would compare equal and fail the test.
  touch(file("early"), {1000, 500});
  touch(file("late"), {1000, 501});
  touch(file("same"), {1000, 501});
  // The target is relative, so it is resolved from the link's own directory, where early lies, not
  // from the working directory.
  ASSERT_EQ(symlink("early", file("link").c_str()), 0);
  const auto early = modification_time(file("early"));
  const auto late = modification_time(file("late"));
  ASSERT_TRUE(early && late);
  EXPECT_LT(*early, *late);
  EXPECT_EQ(*late, *modification_time(file("same")));
  EXPECT_EQ(*early, *modification_time(file("link")));  // the file the link names
  EXPECT_FALSE(modification_time(file("missing")));
  EXPECT_FALSE(modification_time(""));
}

TEST_F(FileSystemTest, MakesTheMissingDirectoriesAboveTheFile) {
  EXPECT_TRUE(make_parent_directories(file("a/b//c/pic.bmp")));
  EXPECT_TRUE(std::filesystem::is_directory(file("a/b/c")));
  EXPECT_FALSE(std::filesystem::exists(file("a/b/c/pic.bmp")));
  EXPECT_TRUE(make_parent_directories(file("a/b/c/pic.bmp")));  // there already
  EXPECT_TRUE(make_parent_directories("pic.bmp"));              // the working directory
  std::ofstream(file("plain")).put('x');
  // A plain file stands where a directory is needed, so nothing can be made below it.
  EXPECT_FALSE(make_parent_directories(file("plain/x/pic.bmp")));
  EXPECT_FALSE(std::filesystem::exists(file("plain/x")));
}

TEST_F(FileSystemTest, MakesTheDirectoriesByTheRulesItIsGiven) {
  // By Windows's rules a backslash separates too; on POSIX it is part of
  // the name the second directory is made with.
  EXPECT_TRUE(make_parent_directories(file("a\\b\\pic.bmp"), PathRules::windows));
  EXPECT_TRUE(std::filesystem::is_directory(file("a")));
  EXPECT_TRUE(std::filesystem::is_directory(file("a\\b")));
  // With no slash in it, c\pic.bmp is one file name under POSIX rules. Its parent is the scratch
  // directory, which exists, so the call succeeds and makes nothing.
  EXPECT_TRUE(make_parent_directories(file("c\\pic.bmp"), PathRules::posix));
  EXPECT_FALSE(std::filesystem::exists(file("c")));
}

TEST_F(FileSystemTest, ListsEveryNameOfADirectoryButDotAndDotDot) {
  const std::set<std::string> names = {"plain", ".hidden", "sub", "tab\tand\nline",
                                       "pic.bmp.0123456789abcdef.idx2bmp-tmp"};
  for (const std::string& name : names) {
    if (name == "sub") {
      std::filesystem::create_directory(file(name));
      // A file one level down shows that the listing does not descend into subdirectories.
      std::ofstream(file("sub/not-listed")).put('x');
    } else {
      std::ofstream(file(name)).put('x');
    }
  }
  // A multiset keeps duplicates, so a name handed over twice makes the comparison fail, which a
  // set would hide.
  std::multiset<std::string> listed;
  EXPECT_TRUE(list_directory(scratch_.path(), [&](std::string_view name) {
    listed.emplace(name);
    return true;
  }));
  EXPECT_EQ(listed, std::multiset<std::string>(names.begin(), names.end()));
}

TEST_F(FileSystemTest, ListingStopsWhenAskedAndFailsWithoutADirectory) {
  for (const char* name : {"one", "two", "three"}) std::ofstream(file(name)).put('x');
  int taken = 0;
  // The first name gives 1 < 2 and goes on, the second gives 2 < 2 and stops. Stopping on request
  // still counts as success, hence the true result.
  EXPECT_TRUE(list_directory(scratch_.path(), [&](std::string_view) { return ++taken < 2; }));
  EXPECT_EQ(taken, 2);

  std::filesystem::create_directory(file("empty"));
  taken = 0;
  // This callback never asks to stop, and its counter runs on over the three listings below, so a
  // final 0 shows that none of them handed over a name.
  auto count = [&](std::string_view) { return ++taken > 0; };
  EXPECT_TRUE(list_directory(file("empty"), count));
  EXPECT_FALSE(list_directory(file("missing"), count));
  EXPECT_FALSE(list_directory(file("one"), count));  // a file
  EXPECT_EQ(taken, 0);
}

// A directory whose reading fails part of the way (an I/O error, a network
// mount gone) is no directory read to its end.
TEST_F(FileSystemTest, ListingThatFailsPartWayIsAFailure) {
  for (const char* name : {"one", "two"}) std::ofstream(file(name)).put('x');
  // readdir returns null both at the end and on an error, and only errno tells them apart. A
  // listing that ignored errno would take this failure for the end.
  const test::FailingCall<&SystemCalls::readdir> failing({.nth = 1, .error = EIO});
  int taken = 0;
  EXPECT_FALSE(list_directory(scratch_.path(), [&](std::string_view) { return ++taken > 0; }));
  // The entry read before the failure may be a file or one of the dot entries, which are not
  // handed over, so both 0 and 1 are right.
  EXPECT_LE(taken, 1);
  EXPECT_EQ(failing.failed(), 1u);
}

}  // namespace
}  // namespace idx2bmp
