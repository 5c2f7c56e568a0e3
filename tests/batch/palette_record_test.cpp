// The record of the palettes that made the outputs, as -u asks it: what it
// vouches for, read back by a later run, in either layout, whatever the
// outputs' dates, across more folders than it keeps at once.
#include "batch/palette_record.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/files.h"

namespace idx2bmp::batch {
namespace {

constexpr std::uint64_t kToday = 0x1234;
constexpr std::uint64_t kOther = 0x5678;

class PaletteRecordTest : public testing::Test {
 protected:
  std::string output(const std::string& name, const std::string& content = "bitmap") {
    const std::string path = scratch_ / name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    test::write_file(path, content);
    return path;
  }

  // As a later run asks: its record knows nothing yet.
  static bool vouched(const PaletteRecord& record, const std::string& path) {
    const std::optional<FileStatus> status = file_status(path);
    return status && record.made_with_todays_palette(path, *status);
  }

  test::ScratchDirectory scratch_;
};

TEST_F(PaletteRecordTest, VouchesOnlyForTheOutputAsItWasMadeWithTodaysPalette) {
  const std::string made = output("a.bmp");
  const std::string other = output("b.bmp");
  const std::string rewritten = output("c.bmp");
  {
    PaletteRecord writer(kToday);
    writer.note(made);
    writer.note(rewritten);
    PaletteRecord other_tables(kOther);
    other_tables.note(other);
  }
  output("c.bmp", "written again");
  PaletteRecord later(kToday);
  EXPECT_TRUE(vouched(later, made));
  EXPECT_FALSE(vouched(later, other));
  EXPECT_FALSE(vouched(later, rewritten));
  EXPECT_FALSE(vouched(later, output("never.bmp")));
  EXPECT_FALSE(vouched(PaletteRecord(kOther), made));
}

// Times before 1970 are negative seconds: such an output is trusted too.
TEST_F(PaletteRecordTest, OutputsDatedBefore1970) {
  const std::string old = output("old.bmp");
  const timespec times[2] = {{-86400 * 365, 250}, {-86400 * 365, 250}};
  ASSERT_EQ(utimensat(AT_FDCWD, old.c_str(), times, 0), 0);
  PaletteRecord(kToday).note(old);
  EXPECT_TRUE(vouched(PaletteRecord(kToday), old));
}

// A folder without the record's folder is read as 1.2.0 kept it: files
// beside the outputs.
TEST_F(PaletteRecordTest, ReadsTheRecordFilesBesideTheOutputsOfAnEarlierVersion) {
  const std::string made = output("sub/a.bmp");
  PaletteRecord(kToday).note(made);
  const std::filesystem::path records = scratch_ / "sub/.idx2bmp-palettes";
  ASSERT_TRUE(std::filesystem::is_directory(records));
  for (const auto& file : std::filesystem::directory_iterator(records)) {
    std::string beside = "sub/.idx2bmp-palettes.";
    beside += file.path().filename().string();
    std::filesystem::rename(file.path(), scratch_ / beside);
  }
  std::filesystem::remove(records);
  EXPECT_TRUE(vouched(PaletteRecord(kToday), made));
}

// More folders than are kept at once, read ahead or asked in turn, and
// asked again after others pushed them out.
TEST_F(PaletteRecordTest, AnswersForEveryFolderWhateverTheOrder) {
  std::vector<std::string> outputs;
  {
    PaletteRecord writer(kToday);
    for (std::size_t i = 0; i < PaletteRecord::kFoldersKept + 5; ++i) {
      const std::string folder = std::string("d").append(std::to_string(i));
      outputs.push_back(output(folder + "/a.bmp"));
      outputs.push_back(output(folder + "/b.bmp"));
      writer.note(outputs[outputs.size() - 2]);
      writer.note(outputs.back());
    }
  }
  const PaletteRecord later(kToday);
  for (std::size_t i = 0; i < outputs.size(); i += 4)
    later.read_ahead(PaletteRecord::folder_of(outputs[i]));
  for (int round = 0; round < 2; ++round) {
    for (const std::string& path : outputs) EXPECT_TRUE(vouched(later, path)) << path;
  }
  EXPECT_FALSE(vouched(later, output("d3/c.bmp")));
}

// What another run entered after a folder was read is seen once the folder
// is let go: as after a wait for an output that run held.
TEST_F(PaletteRecordTest, ForgottenFolderIsReadAgain) {
  const std::string first = output("a.bmp");
  const std::string second = output("b.bmp");
  PaletteRecord(kToday).note(first);
  const PaletteRecord reader(kToday);
  ASSERT_TRUE(vouched(reader, first));
  PaletteRecord(kToday).note(second);
  EXPECT_FALSE(vouched(reader, second));
  reader.forget_folder(PaletteRecord::folder_of(second));
  EXPECT_TRUE(vouched(reader, second));
}

}  // namespace
}  // namespace idx2bmp::batch
