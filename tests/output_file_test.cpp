// The output file: in place, and whole or nothing (the temporary file beside
// the output, what stays at the output's name until the commit and after any
// failure, the refusals, and what is written in place all the same).
#include "files/output_file.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "failures/failure.h"
#include "files/input_file.h"
#include "program_helpers.h"
#ifndef _WIN32
#include "platform/posix/system_calls.h"
#include "support/failing_calls.h"
#endif

namespace idx2bmp {
namespace {

using test::Bytes;

Bytes pattern(std::size_t count) {
  Bytes bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i ^ i >> 11);
  return bytes;
}

TEST(OutputFileInPlace, CreateReplacesTheContentWithWhatIsWritten) {
  test::ScratchDirectory dir;
  const std::string path = dir / "out";
  test::write_file(path, Bytes(100000, '\x42'));
  const Bytes big = pattern(3 << 20);

  OutputFile output = test::create_in_place(dir, path);
  EXPECT_TRUE(test::read_file(path).empty());  // cut as soon as it is created
  output.write("xyz", 3);
  output.write(big.data(), big.size());
  output.write("", 0);
  output.commit();

  Bytes expected(3 + big.size(), '\0');
  std::copy(big.begin(), big.end(), std::copy_n("xyz", 3, expected.begin()));
  EXPECT_EQ(test::read_file(path), expected);
}

#ifdef __linux__
TEST(OutputFileInPlace, FullDeviceRaisesWriteError) {
  test::ScratchDirectory dir;
  OutputFile output = test::create_in_place(dir, "/dev/full");
  EXPECT_EQ(test::failure_of([&] { output.write("BM", 2); }), "EWriteError: Stream write error");
}
#endif

#ifndef _WIN32
// The names in the directory, sorted, but for the input create_in_place
// keeps there.
std::vector<std::string> names_in(const test::ScratchDirectory& dir) {
  std::vector<std::string> names;
  DIR* listing = opendir(dir.path().c_str());
  while (const dirent* entry = listing ? readdir(listing) : nullptr) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && name != ".unrelated-input") names.push_back(name);
  }
  if (listing) closedir(listing);
  std::sort(names.begin(), names.end());
  return names;
}

using Names = std::vector<std::string>;

// An input that is not the output, for the identity check.
InputFile unrelated_input(const test::ScratchDirectory& dir) {
  test::write_file(dir / "image.raw", {1, 2, 3, 4});
  return InputFile::open_for_reading(dir / "image.raw", Hold::shared_read);
}

bool held_elsewhere(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0;
  if (fd >= 0) ::close(fd);
  return held;
}

// create_whole_or_nothing where the file system has no files without a
// name: their open refused, as such a file system refuses O_TMPFILE (the
// first open looks at the earlier output, the second asks for the file).
OutputFile create_named_whole(const std::string& path, const InputFile& image, bool durable) {
  const test::FailingCall<&SystemCalls::open> no_unnamed_files({.nth = 1, .error = EOPNOTSUPP});
  return OutputFile::create_whole_or_nothing(path, image, durable);
}

// Whether the directory can hold a file without a name.
bool takes_unnamed_files(const test::ScratchDirectory& dir) {
#ifdef O_TMPFILE
  const int fd = ::open(dir.path().c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
#else
  (void)dir;
  return false;
#endif
}

// An output whose name leaves no room for the temporary name's 29 bytes
// more (the file system takes 255) is written to "<16 hex digits>.idx2bmp-tmp"
// beside it instead, and replaced all the same.
TEST(OutputFileWhole, NameTooLongForTheFullTemporaryNameTakesTheShortOne) {
  test::ScratchDirectory dir;
  const InputFile image = unrelated_input(dir);
  const std::string name = std::string(251, 'o') + ".bmp";
  const std::string path = dir / name;
  test::write_file(path, "earlier");
  const Bytes data = pattern(5000);

  OutputFile output = create_named_whole(path, image, false);
  output.write(data.data(), data.size());
  const Names during = names_in(dir);
  ASSERT_EQ(during.size(), 3u);
  EXPECT_TRUE(std::regex_match(during[0], std::regex(R"([0-9a-f]{16}\.idx2bmp-tmp)"))) << during[0];
  output.commit();

  EXPECT_EQ(test::read_file(path), data);
  EXPECT_EQ(names_in(dir), (Names{"image.raw", name}));
}

// Until the commit the name holds the earlier file, untouched and held, and
// the data goes, on a file system without files that have no name, to
// "<name>.<16 hex digits>.idx2bmp-tmp" beside it; the commit puts the new
// file in its place with the earlier file's mode.
TEST(OutputFileWhole, TemporaryBesideTheOutputRenamedOverItOnCommit) {
  for (const bool durable : {false, true}) {
    SCOPED_TRACE(durable ? "durable" : "not durable");
    test::ScratchDirectory dir;
    const InputFile image = unrelated_input(dir);
    const std::string path = dir / "out.bmp";
    const Bytes earlier(100000, '\x42');
    test::write_file(path, earlier);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    const Bytes big = pattern(3 << 20);

    OutputFile output = create_named_whole(path, image, durable);
    output.write(big.data(), big.size());
    const Names during = names_in(dir);
    ASSERT_EQ(during.size(), 3u);
    EXPECT_TRUE(std::regex_match(during[2], std::regex(R"(out\.bmp\.[0-9a-f]{16}\.idx2bmp-tmp)")))
        << during[2];
    EXPECT_EQ(test::read_file(path), earlier);
    EXPECT_TRUE(held_elsewhere(path));
    EXPECT_EQ(test::read_file(dir / during[2]), big);
    output.commit();

    EXPECT_EQ(test::read_file(path), big);
    EXPECT_EQ(names_in(dir), (Names{"image.raw", "out.bmp"}));
    EXPECT_FALSE(held_elsewhere(path));
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);

    // A new output appears only with the commit (on Linux the file has no
    // name until then), also over a file that took its name meanwhile.
    for (const bool taken : {false, true}) {
      const std::string fresh_path = dir / (taken ? "taken.bmp" : "new.bmp");
      OutputFile fresh = OutputFile::create_whole_or_nothing(fresh_path, image, durable);
      fresh.write("BM", 2);
      EXPECT_FALSE(test::file_exists(fresh_path));
      if (taken) test::write_file(fresh_path, {'x'});
      fresh.commit();
      EXPECT_EQ(test::read_file(fresh_path), (Bytes{'B', 'M'}));
    }
    EXPECT_EQ(names_in(dir), (Names{"image.raw", "new.bmp", "out.bmp", "taken.bmp"}));
  }
}

// once_named is called with the new output whole at its name and still
// held (a run waiting for it finds what once_named did), and not at all
// when the commit fails: here the directory's flush of a durable output.
TEST(OutputFileWhole, OnceNamedSeesTheOutputAtItsNameStillHeld) {
  for (const bool unnamed : {false, true}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named temporary");
    test::ScratchDirectory dir;
    if (unnamed && !takes_unnamed_files(dir)) continue;
    const InputFile image = unrelated_input(dir);
    const std::string path = dir / "out.bmp";
    const auto create = [&] {
      return unnamed ? OutputFile::create_whole_or_nothing(path, image, true)
                     : create_named_whole(path, image, true);
    };
    const Bytes data = pattern(5000);
    bool called = false;
    {
      OutputFile output = create();
      output.write(data.data(), data.size());
      const test::FailingCall<&SystemCalls::fsync> directory_lost({.nth = 1, .error = EIO});
      EXPECT_THROW(output.commit([&] { called = true; }), EWriteError);
    }
    EXPECT_FALSE(called);

    OutputFile output = create();
    output.write(data.data(), data.size());
    output.commit([&] {
      called = true;
      EXPECT_EQ(test::read_file(path), data);
      EXPECT_TRUE(held_elsewhere(path));
    });
    EXPECT_TRUE(called);
    EXPECT_FALSE(held_elsewhere(path));
  }
}

// What each rename saw of the file it moved: whether another process could
// have taken it (its lock free), and its name.
struct RenameSeen {
  std::string from;
  bool held = false;
};
std::vector<RenameSeen> renames_seen;

int rename_watched(const char* from, const char* to) {
  renames_seen.push_back({from, held_elsewhere(from)});
  return ::rename(from, to);
}

// Where the file system has files without a name, a replacing output is
// one until the commit, so that a process killed meanwhile leaves nothing;
// only the commit gives it a temporary name, for the rename over the
// earlier file. In both forms the temporary file is held until its rename,
// so that no later run takes it for one a killed run left.
TEST(OutputFileWhole, ReplacingOutputHasNoNameUntilTheCommitAndIsHeldUntilRenamed) {
  test::ScratchDirectory dir;
  if (!takes_unnamed_files(dir)) GTEST_SKIP() << "the file system has no files without a name";
  const InputFile image = unrelated_input(dir);
  const std::string path = dir / "out.bmp";
  const Bytes earlier = pattern(9000);
  const Bytes data = pattern(3 << 20);
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "without a name" : "named");
    test::write_file(path, earlier);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    OutputFile output = unnamed ? OutputFile::create_whole_or_nothing(path, image, true)
                                : create_named_whole(path, image, true);
    output.write(data.data(), data.size());
    EXPECT_EQ(names_in(dir).size(), unnamed ? 2u : 3u);
    EXPECT_EQ(test::read_file(path), earlier);
    EXPECT_TRUE(held_elsewhere(path));
    renames_seen.clear();
    {
      const auto saved = system_calls.rename;
      system_calls.rename = &rename_watched;
      output.commit();
      system_calls.rename = saved;
    }
    ASSERT_EQ(renames_seen.size(), 1u);
    EXPECT_TRUE(is_temporary_name(renames_seen[0].from.substr(dir.path().size() + 1)))
        << renames_seen[0].from;
    EXPECT_TRUE(renames_seen[0].held);
    EXPECT_EQ(test::read_file(path), data);
    EXPECT_EQ(names_in(dir), (Names{"image.raw", "out.bmp"}));
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    EXPECT_FALSE(held_elsewhere(path));
  }

  // A rename refused at the commit leaves the earlier file and no name.
  test::write_file(path, earlier);
  const std::string failure = test::failure_of([&] {
    OutputFile output = OutputFile::create_whole_or_nothing(path, image, false);
    output.write(data.data(), data.size());
    const test::FailingCall<&SystemCalls::rename> refused({.nth = 0, .error = EACCES});
    output.commit();
  });
  EXPECT_EQ(failure, "EFCreateError: Cannot create file " + path);
  EXPECT_EQ(test::read_file(path), earlier);
  EXPECT_EQ(names_in(dir), (Names{"image.raw", "out.bmp"}));
}

// The names of temporary files, in both forms, and names that only look
// like them.
TEST(OutputFileWhole, TemporaryNamesAreKnownByTheirForm) {
  for (const char* name :
       {"pic.bmp.0123456789abcdef.idx2bmp-tmp", "0123456789abcdef.idx2bmp-tmp"}) {
    EXPECT_TRUE(is_temporary_name(name)) << name;
  }
  for (const char* name :
       {"notes.idx2bmp-tmp", "pic.bmp0123456789abcdef.idx2bmp-tmp", "0123456789ABCDEF.idx2bmp-tmp",
        "pic.bmp.0123456789abcde.idx2bmp-tmp", "0123456789abcdef.idx2bmp-tmp.bak", ".idx2bmp-tmp",
        "pic.bmp.0123456789abcdeg.idx2bmp-tmp"}) {
    EXPECT_FALSE(is_temporary_name(name)) << name;
  }
}

// Given up without a commit (a failure or a cancel on the way), the
// temporary file goes and the name keeps what it had: the earlier file, or
// nothing.
TEST(OutputFileWhole, WithoutACommitTheNameKeepsWhatItHad) {
  test::ScratchDirectory dir;
  const InputFile image = unrelated_input(dir);
  const Bytes earlier = pattern(5000);
  test::write_file(dir / "old.bmp", earlier);
  {
    OutputFile replacing = OutputFile::create_whole_or_nothing(dir / "old.bmp", image, false);
    OutputFile creating = OutputFile::create_whole_or_nothing(dir / "new.bmp", image, false);
    replacing.write("BM", 2);
    creating.write("BM", 2);
    EXPECT_FALSE(test::file_exists(dir / "new.bmp"));
  }
  EXPECT_EQ(names_in(dir), (Names{"image.raw", "old.bmp"}));
  EXPECT_EQ(test::read_file(dir / "old.bmp"), earlier);
}

// A write the system refuses (past the file-size limit, EFBIG; a full disk
// likewise) fails the output once some of it is stored; the earlier one
// stays byte for byte and the temporary goes.
TEST(OutputFileWhole, RefusedWriteLeavesTheEarlierOutput) {
  test::ScratchDirectory dir;
  const Bytes earlier = pattern(7000);
  test::write_file(dir / "out.bmp", earlier);
  const InputFile image = unrelated_input(dir);
  const std::string failure = test::failure_of([&] {
    OutputFile output = OutputFile::create_whole_or_nothing(dir / "out.bmp", image, true);
    const Bytes block = pattern(64 * 1024);
    const test::FailingCall<&SystemCalls::write> limit(
        {.nth = 1, .from_then_on = true, .error = EFBIG});
    output.write(block.data(), block.size());  // stored
    output.write(block.data(), block.size());  // refused
    output.commit();
  });
  EXPECT_EQ(failure, "EWriteError: Stream write error");
  EXPECT_EQ(test::read_file(dir / "out.bmp"), earlier);
  EXPECT_EQ(names_in(dir), (Names{"image.raw", "out.bmp"}));
}

// What may not be replaced is refused before anything is written: an output
// held elsewhere (which may be let go, and says so), the image itself under
// its own name or through a hard or symbolic link (held by the image's own
// lock, and never let go), a directory, a missing directory. Nothing changes.
TEST(OutputFileWhole, RefusalsLeaveEverythingAsItWas) {
  test::ScratchDirectory dir;
  const Bytes pixels = pattern(3000);
  const Bytes earlier = pattern(100);
  test::write_file(dir / "pic.raw", pixels);
  test::write_file(dir / "held.bmp", earlier);
  ASSERT_EQ(link((dir / "pic.raw").c_str(), (dir / "hard.bmp").c_str()), 0);
  ASSERT_EQ(symlink("pic.raw", (dir / "soft.bmp").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "dir.bmp").c_str(), 0755), 0);
  const int holder = ::open((dir / "held.bmp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  const Names before = names_in(dir);
  for (const Hold hold : {Hold::shared_read, Hold::exclusive}) {
    const InputFile image = InputFile::open_for_reading(dir / "pic.raw", hold);
    for (const char* name :
         {"held.bmp", "pic.raw", "hard.bmp", "soft.bmp", "dir.bmp", "no such dir/x.bmp"}) {
      SCOPED_TRACE(name);
      const std::string path = dir / name;
      const std::string held = name == std::string("held.bmp") ? " (held elsewhere)" : "";
      EXPECT_EQ(test::failure_of([&] { OutputFile::create_whole_or_nothing(path, image, false); }),
                "EFCreateError" + held + ": Cannot create file " + path);
    }
  }
  ::close(holder);
  EXPECT_EQ(names_in(dir), before);
  EXPECT_EQ(test::read_file(dir / "pic.raw"), pixels);
  EXPECT_EQ(test::read_file(dir / "held.bmp"), earlier);
}

// Only a lock refused as held elsewhere makes an output held; any other
// failure to open it refuses it for good, and a file system without locks
// takes it unheld.
TEST(OutputFileWhole, OnlyARefusedLockIsHeldElsewhere) {
  test::ScratchDirectory dir;
  const InputFile image = unrelated_input(dir);
  const std::string path = dir / "out.bmp";
  test::write_file(path, pattern(10));
  const auto create = [&] { OutputFile::create_whole_or_nothing(path, image, false).commit(); };
  {
    const test::FailingCall<&SystemCalls::flock> held({.error = EWOULDBLOCK});
    EXPECT_EQ(test::failure_of(create),
              "EFCreateError (held elsewhere): Cannot create file " + path);
  }
  {
    const test::FailingCall<&SystemCalls::open> denied({.error = EACCES});
    EXPECT_EQ(test::failure_of(create), "EFCreateError: Cannot create file " + path);
  }
  {
    const test::FailingCall<&SystemCalls::flock> no_locks({.from_then_on = true, .error = ENOLCK});
    EXPECT_EQ(test::failure_of(create), "no failure");
  }
  EXPECT_EQ(test::read_file(path), "");
}

// A FIFO at the output's name is written in place, to its reader: no
// temporary file, and the FIFO stays.
TEST(OutputFileWhole, FifoIsWrittenInPlace) {
  test::ScratchDirectory dir;
  const InputFile image = unrelated_input(dir);
  const std::string path = dir / "out.bmp";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  const int reader = ::open(path.c_str(), O_RDWR | O_CLOEXEC);  // a reader that never ends
  ASSERT_GE(reader, 0);
  OutputFile output = OutputFile::create_whole_or_nothing(path, image, true);
  output.write("abc", 3);
  EXPECT_EQ(names_in(dir), (Names{"image.raw", "out.bmp"}));
  output.commit();
  char got[3] = {};
  EXPECT_EQ(::read(reader, got, 3), 3);
  EXPECT_EQ(std::string(got, 3), "abc");
  ::close(reader);
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
}
#endif

}  // namespace
}  // namespace idx2bmp
