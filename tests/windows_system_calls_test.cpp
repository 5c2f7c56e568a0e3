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

TEST_F(WindowsSystemCalls, RefusedMoveKeepsTheEarlierOutputAndRemovesTheTemporaryFile) {
  const test::FailingCall<&SystemCalls::MoveFileExA> refused(
      {.from_then_on = true, .error = ERROR_ACCESS_DENIED});
  EXPECT_EQ(test::failure_of([&] { write_whole_output(); }),
            "EFCreateError: Cannot create file " + output_);
  EXPECT_EQ(test::read_file(output_), earlier_);
  EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"pic.bmp", "pic.raw"}));
}

TEST_F(WindowsSystemCalls, SharingViolationRefusesTheInput) {
  const test::FailingCall<&SystemCalls::CreateFileA> held(
      {.from_then_on = true, .error = ERROR_SHARING_VIOLATION});
  EXPECT_EQ(test::failure_of([&] { InputFile::open_for_reading(image_); }),
            "EFOpenError: Cannot open file " + image_);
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
