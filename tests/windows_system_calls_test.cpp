// Faults of the Win32 calls, made in-process through the Windows table of
// system calls (cross-built, run under Wine): a write that fails, a refused
// move, a create refused by a sharing violation, directories that cannot be
// made or read to their end. Each leaves the files as its rule promises.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "files/input_file.h"
#include "files/output_file.h"
#include "paths/parent_directories.h"
#include "platform/file_system.h"
#include "platform/windows/system_calls.h"
#include "program_helpers.h"
#include "support/failing_calls.h"

namespace idx2bmp {
namespace {

using test::Bytes;

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class WindowsSystemCalls : public testing::Test {
 protected:
  void SetUp() override {
    test::write_file(image_, Bytes(10, '\x01'));
    test::write_file(output_, earlier_);
  }

  // An output written whole or not at all, as the batch writes it.
  void write_whole_output() {
    const InputFile image = InputFile::open_for_reading(image_, Hold::shared_read);
    OutputFile output = OutputFile::create_whole_or_nothing(output_, image, false);
    const Bytes block(4096, '\x42');
    output.write(block.data(), block.size());
    output.write(block.data(), block.size());
    output.commit();
  }

  test::ScratchDirectory dir_;
  const std::string image_ = dir_ / "pic.raw";
  const std::string output_ = dir_ / "pic.bmp";
  const Bytes earlier_ = Bytes(5000, '\x5A');
};

TEST_F(WindowsSystemCalls, FailedWriteKeepsTheEarlierOutputAndRemovesTheTemporaryFile) {
  const test::FailingCall<&SystemCalls::WriteFile> full({.nth = 1, .error = ERROR_DISK_FULL});
  EXPECT_EQ(test::failure_of([&] { write_whole_output(); }), "EWriteError: Stream write error");
  EXPECT_EQ(full.failed(), 1u);
  EXPECT_EQ(test::read_file(output_), earlier_);
  EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"pic.bmp", "pic.raw"}));
}

// A move refused for an open elsewhere (a sharing violation, or access
// denied to a file that still opens for writing) is held elsewhere, which
// may be let go; any other refusal is for good.
TEST_F(WindowsSystemCalls, RefusedMoveKeepsTheEarlierOutputAndRemovesTheTemporaryFile) {
  for (const auto& [error, held] :
       {std::pair{ERROR_WRITE_PROTECT, ""}, std::pair{ERROR_ACCESS_DENIED, " (held elsewhere)"},
        std::pair{ERROR_SHARING_VIOLATION, " (held elsewhere)"}}) {
    SCOPED_TRACE(error);
    const test::FailingCall<&SystemCalls::MoveFileExA> refused(
        {.from_then_on = true, .error = static_cast<int>(error)});
    EXPECT_EQ(test::failure_of([&] { write_whole_output(); }),
              "EFCreateError" + std::string(held) + ": Cannot create file " + output_);
    EXPECT_EQ(test::read_file(output_), earlier_);
    EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"pic.bmp", "pic.raw"}));
  }
}

// A temporary file is marked to go with its last handle until just before
// its rename: given up with its removal refused, it goes all the same, as
// it does when its process is killed. While it is written, no other run
// takes it for abandoned; a file that no one holds is removed, one held
// elsewhere is not.
TEST_F(WindowsSystemCalls, TemporaryFileGoesWithItsHandleAndIsNeverTakenWhileHeld) {
  {
    const InputFile image = InputFile::open_for_reading(image_, Hold::shared_read);
    const test::FailingCall<&SystemCalls::DeleteFileA> no_removal(
        {.from_then_on = true, .error = ERROR_ACCESS_DENIED});
    OutputFile output = OutputFile::create_whole_or_nothing(output_, image, false);
    output.write("BM", 2);
    int temporaries = 0;
    for (const std::string& name : names_in(dir_.path())) {
      if (!is_temporary_name(name)) continue;
      ++temporaries;
      EXPECT_FALSE(remove_if_unheld(dir_ / name)) << name;
    }
    EXPECT_EQ(temporaries, 1);
  }
  EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"pic.bmp", "pic.raw"}));
  EXPECT_EQ(test::read_file(output_), earlier_);

  test::write_file(dir_ / "abandoned", "part");
  const HANDLE held = CreateFileA(output_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(remove_if_unheld(output_));
  CloseHandle(held);
  EXPECT_TRUE(remove_if_unheld(dir_ / "abandoned"));
  EXPECT_FALSE(remove_if_unheld(dir_.path()));  // a directory
  write_whole_output();
  EXPECT_EQ(test::read_file(output_), Bytes(8192, '\x42'));
  EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"pic.bmp", "pic.raw"}));
}

TEST_F(WindowsSystemCalls, SharingViolationRefusesTheInput) {
  const test::FailingCall<&SystemCalls::CreateFileA> held(
      {.from_then_on = true, .error = ERROR_SHARING_VIOLATION});
  EXPECT_EQ(test::failure_of([&] { InputFile::open_for_reading(image_); }),
            "EFOpenError: Cannot open file " + image_);
}

// A sharing violation makes the output held elsewhere, which may be let go;
// a refused access refuses it for good. Either leaves it as it was.
TEST_F(WindowsSystemCalls, OnlyASharingViolationHoldsTheOutput) {
  const InputFile image = InputFile::open_for_reading(image_, Hold::shared_read);
  const auto create = [&] { OutputFile::create_whole_or_nothing(output_, image, false); };
  {
    const test::FailingCall<&SystemCalls::CreateFileA> held({.error = ERROR_SHARING_VIOLATION});
    EXPECT_EQ(test::failure_of(create),
              "EFCreateError (held elsewhere): Cannot create file " + output_);
  }
  {
    const test::FailingCall<&SystemCalls::CreateFileA> denied({.error = ERROR_ACCESS_DENIED});
    EXPECT_EQ(test::failure_of(create), "EFCreateError: Cannot create file " + output_);
  }
  EXPECT_EQ(test::read_file(output_), earlier_);
}

// An output that another handle took and holds between the create and the
// move is held elsewhere too: the move is refused, the holder's file kept.
TEST_F(WindowsSystemCalls, OutputTakenBeforeTheMoveIsHeld) {
  ASSERT_TRUE(DeleteFileA(output_.c_str()));
  const InputFile image = InputFile::open_for_reading(image_, Hold::shared_read);
  OutputFile output = OutputFile::create_whole_or_nothing(output_, image, false);
  test::write_file(output_, earlier_);
  HANDLE holder = CreateFileA(output_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  output.write("new", 3);
  EXPECT_EQ(test::failure_of([&] { output.commit(); }),
            "EFCreateError (held elsewhere): Cannot create file " + output_);
  CloseHandle(holder);
  EXPECT_EQ(test::read_file(output_), earlier_);
}

TEST_F(WindowsSystemCalls, ListsTheNamesOfADirectoryUnlessItsReadingFails) {
  std::set<std::string> listed;
  auto take = [&](std::string_view name) {
    listed.emplace(name);
    return true;
  };
  EXPECT_TRUE(list_directory(dir_.path(), take));
  EXPECT_EQ(listed, (std::set<std::string>{"pic.bmp", "pic.raw"}));
  EXPECT_TRUE(list_directory(dir_.path() + "\\", take));  // a separator of its own
  EXPECT_FALSE(list_directory(dir_ / "missing", take));
  EXPECT_FALSE(list_directory(image_, take));  // a file

  const test::FailingCall<&SystemCalls::FindNextFileA> unreadable(
      {.from_then_on = true, .error = ERROR_ACCESS_DENIED});
  EXPECT_FALSE(list_directory(dir_.path(), take));
}

TEST_F(WindowsSystemCalls, MakesParentDirectoriesByBackslashesUnlessTheSystemRefuses) {
  EXPECT_TRUE(make_parent_directories(dir_.path() + "\\a\\\\b/c\\pic.bmp"));
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "a/b/c"));
  {
    const test::FailingCall<&SystemCalls::CreateDirectoryA> refused(
        {.from_then_on = true, .error = ERROR_ACCESS_DENIED});
    EXPECT_FALSE(make_parent_directories(dir_.path() + "\\x\\y\\pic.bmp"));
    EXPECT_GE(refused.failed(), 2u);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "x"));
}

}  // namespace
}  // namespace idx2bmp
