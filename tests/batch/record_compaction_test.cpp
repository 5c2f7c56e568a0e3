// The palette record's merge: the rule over the lines, and the merge of a
// folder's files, which takes no file that a writer holds and loses no line
// when it cannot finish.
#include "batch/record_compaction.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "batch/record_merge.h"
#include "platform/posix/system_calls.h"
#include "platform/record_file.h"
#include "support/failing_calls.h"
#include "support/files.h"
#include "support/named_cases.h"

namespace idx2bmp::batch {
namespace {

// A record line: the name as written, the output's time, the palette.
std::string line(std::string_view name, long long seconds, long long nanoseconds,
                 unsigned long long palette = 0xabc) {
  char numbers[128];
  std::snprintf(numbers, sizeof numbers, "\t64769\t1234\t86\t%lld\t%lld\t%016llx", seconds,
                nanoseconds, palette);
  return std::string(name) + numbers;
}

// "n<i>": the name of an output each earlier run made.
std::string output_name(int i) {
  std::string name = "n";
  name += std::to_string(i);
  return name;
}

struct MergeCase {
  const char* name;
  std::vector<std::string> lines;
  std::vector<std::string> kept;  // in the order of the names, then of the lines
};

const MergeCase kMergeCases[] = {
    {"NewestTimeOfANameAlone",
     {line("a.bmp", 100, 5), line("a.bmp", 200, 0, 1), line("a.bmp", 150, 9)},
     {line("a.bmp", 200, 0, 1)}},
    {"TimesCompareAsNumbers",
     {line("a.bmp", 10, 0), line("a.bmp", 9, 0), line("b.bmp", -5, 0), line("b.bmp", -40, 0)},
     {line("a.bmp", 10, 0), line("b.bmp", -5, 0)}},
    {"NanosecondsAfterSeconds",
     {line("a.bmp", 7, 999999999), line("a.bmp", 8, 1), line("a.bmp", 8, 2)},
     {line("a.bmp", 8, 2)}},
    {"TiesOfTheNewestAllKept",
     {line("a.bmp", 9, 1, 2), line("a.bmp", 9, 1, 1), line("a.bmp", 3, 0, 3)},
     {line("a.bmp", 9, 1, 1), line("a.bmp", 9, 1, 2)}},
    {"NoLineTwice",
     {line("a.bmp", 9, 1), line("b.bmp", 1, 1), line("a.bmp", 9, 1), line("a.bmp", 9, 1)},
     {line("a.bmp", 9, 1), line("b.bmp", 1, 1)}},
    {"EachNameOnItsOwn",
     {line("b.bmp", 1, 0), line("a.bmp", 5, 0), line("a\\tb.bmp", 2, 0), line("a", 1, 0)},
     {line("a", 1, 0), line("a.bmp", 5, 0), line("a\\tb.bmp", 2, 0), line("b.bmp", 1, 0)}},
    {"LinesThatAreNoEntriesDropped",
     {"", "a.bmp", "a.bmp\t1\t2\t3\t4", line("a.bmp", 9, 0) + "x", "a.bmp\t1\t2\t3\t4.5\t0\tabc",
      "a.bmp\t1\t2\t3\t 4\t0\tabc", "a.bmp\t1\t2\t3\t4\t0\t", line("b.bmp", 3, 0)},
     {line("b.bmp", 3, 0)}},
    {"NothingFromNothing", {}, {}},
};

class MergeTest : public testing::TestWithParam<MergeCase> {};

TEST_P(MergeTest, KeepsEachNamesNewestEntries) {
  const std::vector<std::string_view> lines(GetParam().lines.begin(), GetParam().lines.end());
  const std::vector<std::string_view> kept = merged_record_lines(lines);
  EXPECT_EQ(std::vector<std::string>(kept.begin(), kept.end()), GetParam().kept);
}

INSTANTIATE_NAMED_CASES(Cases, MergeTest, testing::ValuesIn(kMergeCases));

class CompactionTest : public testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directory(record_); }

  // The files of the folder at path and their text.
  static std::map<std::string, std::string> files_in(const std::string& path) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
      if (entry.is_regular_file())
        files[entry.path().filename().string()] = test::read_file(entry.path().string());
    }
    return files;
  }

  // Earlier runs' files, each with an output of its own, an entry of a.bmp
  // that a later one makes stale, and a last line cut short by a crash.
  void write_earlier_runs(int runs) {
    for (int i = 0; i < runs; ++i) {
      char name[17];
      std::snprintf(name, sizeof name, "%016x", 0x1000 + i);
      test::write_file(record_ + name, line(output_name(i), 5, 0) + "\n" +
                                           line("a.bmp", 100 + i, 0) + "\n" + "cut\t1\t2");
    }
  }

  const test::ScratchDirectory dir_;
  const std::string folder_ = dir_ / "";
  const std::string record_ = folder_ + ".idx2bmp-palettes/";
  const std::string own_ = "00000000000000ff";
};

// Many runs' files become one with each name's newest entries; the run's
// own file, a file a live run holds, and a file of another name are left
// alone, as is a folder of few files.
TEST_F(CompactionTest, ManyFilesBecomeOneBesideTheHeldOnes) {
  write_earlier_runs(8);
  test::write_file(record_ + own_, line("own.bmp", 1, 0) + "\n");
  const auto few = files_in(record_);
  compact_record(record_, own_, std::nullopt, false);
  EXPECT_EQ(files_in(record_), few);

  write_earlier_runs(10);
  test::write_file(record_ + "notes", "kept\n");
  test::write_file(record_ + "0000000000000aaa", line("a.bmp", 999, 0) + "\n" + "cut\t1\t2");
  const NativeFile live = open_record_file(record_ + "00000000000000ee");
  ASSERT_NE(live, kInvalidFile);
  ASSERT_TRUE(append_to_record_file(live, line("live.bmp", 1, 0) + "\n"));
  compact_record(record_, own_, std::nullopt, false);
  ASSERT_TRUE(append_to_record_file(live, line("live.bmp", 2, 0) + "\n"));
  native_close(live);

  std::map<std::string, std::string> after = files_in(record_);
  EXPECT_EQ(after.extract(own_).mapped(), line("own.bmp", 1, 0) + "\n");
  EXPECT_EQ(after.extract("notes").mapped(), "kept\n");
  EXPECT_EQ(after.extract("00000000000000ee").mapped(),
            line("live.bmp", 1, 0) + "\n" + line("live.bmp", 2, 0) + "\n");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_TRUE(is_record_name(after.begin()->first)) << after.begin()->first;
  std::string merged = line("a.bmp", 999, 0) + "\n";
  for (int i = 0; i < 10; ++i) merged += line(output_name(i), 5, 0) + "\n";
  EXPECT_EQ(after.begin()->second, merged);
}

// Hundreds of files, as years of runs leave them, are taken some at a time
// (each held until its merge is on the disk): a few files are left, with
// every output's entry.
TEST_F(CompactionTest, HundredsOfFilesBecomeAFew) {
  write_earlier_runs(300);
  compact_record(record_, own_, std::nullopt, false);
  const std::map<std::string, std::string> after = files_in(record_);
  EXPECT_LE(after.size(), 8u);
  std::string all;
  for (const auto& [name, text] : after) all += text;
  for (int i = 0; i < 300; ++i) {
    EXPECT_NE(all.find(line(output_name(i), 5, 0) + "\n"), std::string::npos) << i;
  }
}

// Just moved into its own folder, the record takes the files the older
// layout kept beside the outputs, however few; a file of another name there
// stays.
TEST_F(CompactionTest, RecordJustMovedTakesTheOlderLayoutsFiles) {
  test::write_file(folder_ + ".idx2bmp-palettes.00000000000000a1", line("a.bmp", 1, 0) + "\n");
  test::write_file(folder_ + ".idx2bmp-palettes.00000000000000a2", line("b.bmp", 2, 0) + "\n");
  test::write_file(folder_ + ".idx2bmp-palettes.notes", "kept\n");
  test::write_file(folder_ + "a.bmp", "BM");
  compact_record(record_, own_, folder_, true);
  EXPECT_EQ(files_in(folder_), (std::map<std::string, std::string>{
                                   {".idx2bmp-palettes.notes", "kept\n"}, {"a.bmp", "BM"}}));
  const auto moved = files_in(record_);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved.begin()->second, line("a.bmp", 1, 0) + "\n" + line("b.bmp", 2, 0) + "\n");
}

// Once a run is done in a folder, its own file is merged with the others
// when it is at least half as large as they are together (here a little
// smaller: it entered every output anew, but the stale files hold a cut
// line too). A small one is left for a later merge.
TEST_F(CompactionTest, RunThatWroteMostOfTheFolderAnewMergesItsOwnFile) {
  write_earlier_runs(2);
  std::string own_lines = line("a.bmp", 500, 0) + "\n";
  test::write_file(record_ + own_, own_lines);
  const auto before = files_in(record_);
  compact_after_writing(record_, own_, false);
  EXPECT_EQ(files_in(record_), before);

  for (int i = 0; i < 2; ++i) own_lines += line(output_name(i), 6, 0) + "\n";
  test::write_file(record_ + own_, own_lines);
  compact_after_writing(record_, own_, false);
  const std::map<std::string, std::string> after = files_in(record_);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after.begin()->first, own_);
  EXPECT_EQ(after.begin()->second, line("a.bmp", 500, 0) + "\n" + line(output_name(0), 6, 0) +
                                       "\n" + line(output_name(1), 6, 0) + "\n");
}

// A merge that cannot be read whole or written to the disk removes nothing
// and leaves no file of its own; without locks, nothing is taken at all.
TEST_F(CompactionTest, MergeThatCannotFinishLosesNothing) {
  write_earlier_runs(10);
  const auto before = files_in(record_);
  const auto compact_failing = [&](auto failing) {
    compact_record(record_, own_, std::nullopt, true);
    EXPECT_GT(failing.failed(), 0u);
    EXPECT_EQ(files_in(record_), before);
  };
  compact_failing(test::FailingCall<&SystemCalls::read>({.nth = 3, .error = EIO}));
  compact_failing(test::FailingCall<&SystemCalls::write>({.from_then_on = true, .error = ENOSPC}));
  compact_failing(test::FailingCall<&SystemCalls::fsync>({.error = EIO}));
  // The merge's own close: data lost on the way (NFS).
  compact_failing(test::FailingCall<&SystemCalls::close>({.error = EIO}));
  compact_failing(test::FailingCall<&SystemCalls::flock>({.from_then_on = true, .error = ENOLCK}));
}

}  // namespace
}  // namespace idx2bmp::batch
