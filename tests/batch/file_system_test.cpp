// The file-system calls behind --update and --output-dir.
#include "platform/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/files.h"

namespace idx2bmp {
namespace {

// Runs modification_time and make_parent_directories on real files under a scratch directory, with
// file times set by hand so that no result depends on the clock.
class FileSystemTest : public testing::Test {
 protected:
  std::string file(const std::string& name) { return scratch_ / name; }
  void touch(const std::string& path, timespec when) {
    // The temporary stream closes at the end of this statement; a write flushed after utimensat
    // would replace the time set there.
    std::ofstream(path).put('x');
    const timespec times[2] = {when, when};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  test::ScratchDirectory scratch_;
};

TEST_F(FileSystemTest, ModificationTimesOrderToTheNanosecond) {
  touch(file("early"), {1000, 500});
  // One nanosecond after "early": cut to microseconds, 500 and 501 would both give 0 and the order
  // would be lost.
  touch(file("late"), {1000, 501});
  touch(file("same"), {1000, 501});
  // The target is relative to the link's own directory, so "early" needs no scratch path.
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
  // Only a, b and c are made, the doubled slash adding no level; the last component is left alone.
  EXPECT_TRUE(make_parent_directories(file("a/b//c/pic.bmp")));
  EXPECT_TRUE(std::filesystem::is_directory(file("a/b/c")));
  EXPECT_FALSE(std::filesystem::exists(file("a/b/c/pic.bmp")));
  EXPECT_TRUE(make_parent_directories(file("a/b/c/pic.bmp")));  // there already
  EXPECT_TRUE(make_parent_directories("pic.bmp"));              // the working directory
  std::ofstream(file("plain")).put('x');
  // A regular file stands where a directory is needed, so nothing can be made below it.
  EXPECT_FALSE(make_parent_directories(file("plain/x/pic.bmp")));
  EXPECT_FALSE(std::filesystem::exists(file("plain/x")));
}

}  // namespace
}  // namespace idx2bmp
