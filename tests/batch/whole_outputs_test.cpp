// Outputs appear whole or not at all: a batch killed with SIGKILL at many
// moments leaves under every output's name the earlier file or the new one,
// each complete and exact, and beside them at most temporary files named to
// be found. Under Wine (the Windows* tests): the replacing move.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "batch_program.h"
#include "support/palette_record.h"
#include "support/waiting.h"

namespace idx2bmp::batch_test {
namespace {

using test::Bytes;
using Arguments = std::vector<std::string>;

std::vector<std::string> names_in(const std::string& directory) {
  std::vector<std::string> names;
  if (DIR* listing = opendir(directory.c_str())) {
    while (const dirent* entry = readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(listing);
  }
  return names;
}

// "p<i><extension>", built by appending (GCC 12 misjudges a prepend as an
// overlapping copy).
std::string numbered(int i, const char* extension) {
  std::string name = "p";
  name += std::to_string(i);
  name += extension;
  return name;
}

// Either form of a temporary file's name.
bool is_temporary(const std::string& name) {
  static const std::regex pattern(R"((.+\.bmp\.)?[0-9a-f]{16}\.idx2bmp-tmp)");
  return std::regex_match(name, pattern);
}

// The files of directory that the process has open, by name (one without a
// name as Linux shows it, "#<inode> (deleted)"), each with its size now.
std::map<std::string, std::streamoff> files_open_in(pid_t pid, const std::string& directory) {
  std::map<std::string, std::streamoff> files;
  const std::string descriptors = "/proc/" + std::to_string(pid) + "/fd/";
  for (const std::string& fd : names_in(descriptors)) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(descriptors + fd, error).string();
    struct stat status;
    if (error || !target.starts_with(directory + "/") ||
        stat((descriptors + fd).c_str(), &status) != 0)
      continue;
    files[target.substr(directory.size() + 1)] = status.st_size;
  }
  return files;
}

bool is_unnamed(const std::string& name) {
  return name.starts_with("#") && name.ends_with(" (deleted)");
}

// Every file under directory, by its path below it.
std::vector<std::string> tree_of(const std::string& directory) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory))
    files.push_back(entry.path().lexically_relative(directory).string());
  return files;
}

// Whether the process still runs (a zombie, killed or ended, does not).
bool running(pid_t pid) {
  const std::string state = proc_state("/proc/" + std::to_string(pid));
  return !state.empty() && state != "Z";
}

class WholeOutputs : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(program_under_test().path.empty()) << "IDX2BMP_TEST_PROGRAM is unset";
  }

  // Writes the tables as low<set>.pal and high<set>.pal and gives their palette.
  reference::Colours tables(const std::string& set, unsigned seed) {
    const Bytes low = reference::colour_table(reference::sample_colours(seed));
    const Bytes high = reference::colour_table(reference::sample_colours(seed + 1));
    test::write_file(dir_ / ("low" + set + ".pal"), low);
    test::write_file(dir_ / ("high" + set + ".pal"), high);
    return reference::palette_of(low, high);
  }

  Bytes image(const std::string& name, int width, int height, unsigned seed) {
    Bytes pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), '\0');
    for (std::size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = static_cast<char>(i * 7 + seed * 31 + i / 13);
    const Bytes file = reference::image_file(static_cast<std::uint16_t>(width),
                                             static_cast<std::uint16_t>(height), pixels);
    test::write_file(dir_ / name, file);
    return file;
  }

  ChildRun batch(const Arguments& arguments, ChildSetup setup = {}) {
    setup.working_directory = dir_.path();
    return run_batch(arguments, setup);
  }

  test::ScratchDirectory dir_;
};

// Each round converts every image with the other pair of tables and is
// killed at its own moment: as the n-th file being written appears, or once
// it holds part of its bitmap. Every file under an output's name must then be one
// of the two complete bitmaps of its image; a temporary file that a kill
// left goes with a later run.
TEST_F(WholeOutputs, KilledAtManyMomentsLeavesEveryOutputWhole) {
  if (!program_under_test().launcher.empty())
    GTEST_SKIP() << "native only: SIGKILL of the batch itself";
  if (!test::proc_mounted()) GTEST_SKIP() << "no /proc: the batch's state is watched there";
  const reference::Colours palettes[] = {tables("A", 1), tables("B", 5)};
  constexpr int kImages = 8;
  constexpr int kWidth = 1800, kHeight = 1500;  // about 8 MB of bitmap each
  // Three image contents in turn keep the expected bitmaps few.
  std::map<std::string, const Bytes*> expected[2];
  std::vector<Bytes> bitmaps[2];
  Arguments images;
  for (int i = 0; i < kImages; ++i) images.push_back(numbered(i, ".raw"));
  for (unsigned content = 0; content < 3; ++content) {
    const Bytes file = image(images[content], kWidth, kHeight, content);
    for (int set = 0; set < 2; ++set)
      bitmaps[set].push_back(reference::bitmap_of(file, palettes[set]));
  }
  for (int i = 3; i < kImages; ++i)
    test::write_file(dir_ / images[i], test::read_file(dir_ / images[i % 3]));
  for (int set = 0; set < 2; ++set) {
    for (int i = 0; i < kImages; ++i) expected[set][numbered(i, ".bmp")] = &bitmaps[set][i % 3];
  }

  int kills = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int set = round % 2;
    const std::size_t writes_to_see = static_cast<std::size_t>(round / 2 % kImages + 1);
    const bool mid_write = round % 4 >= 2;
    Arguments arguments = {"-j", "2", set == 0 ? "lowA.pal" : "lowB.pal",
                           set == 0 ? "highA.pal" : "highB.pal"};
    arguments.insert(arguments.end(), images.begin(), images.end());
    ChildSetup setup;
    setup.killed_by_the_test = true;
    setup.while_running = [&](pid_t pid) {
      std::set<std::string> seen;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (running(pid) && std::chrono::steady_clock::now() < deadline) {
        // A file being written: a temporary one, named or not, or an
        // output short of its bitmap (which only an output written in place
        // can be).
        for (const auto& [name, size] : files_open_in(pid, dir_.path())) {
          const auto output = expected[set].find(name);
          if (!is_temporary(name) && !is_unnamed(name) && output == expected[set].end()) continue;
          if (output != expected[set].end() &&
              size >= static_cast<std::streamoff>(output->second->size()))
            continue;
          if (mid_write && size < std::streamoff{1} << 20) continue;
          seen.insert(name);
        }
        if (seen.size() >= writes_to_see) {
          kill(pid, SIGKILL);
          return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    };
    const ChildRun result = batch(arguments, setup);
    if (result.signal == SIGKILL) {
      ++kills;
    } else {
      ASSERT_TRUE(result.exited && result.exit_code == 0) << describe(result);
    }
    for (const std::string& name : names_in(dir_.path())) {
      if (is_temporary(name)) {
        EXPECT_EQ(result.signal, SIGKILL) << name << " left by a run that ended";
        continue;
      }
      const auto wanted = expected[set].find(name);
      if (wanted == expected[set].end()) continue;  // an image or a table
      const Bytes output = test::read_file(dir_ / name);
      EXPECT_TRUE(output == *wanted->second || output == *expected[1 - set].at(name))
          << name << ": " << output.size() << " bytes, neither bitmap of its image";
    }
  }
  EXPECT_GE(kills, 6) << "too few rounds were killed while converting";

  // A run to its end then leaves every output new and nothing beside.
  Arguments arguments = {"lowA.pal", "highA.pal"};
  arguments.insert(arguments.end(), images.begin(), images.end());
  const ChildRun result = batch(arguments);
  ASSERT_TRUE(result.exited && result.exit_code == 0) << describe(result);
  for (const auto& [name, bitmap] : expected[0])
    EXPECT_TRUE(test::read_file(dir_ / name) == *bitmap) << name;
  // Beside them only the palette records, one for each run that wrote.
  std::vector<std::string> names = names_in(dir_.path());
  std::erase_if(names, [](const std::string& name) { return test::is_palette_record(name); });
  EXPECT_EQ(names.size(), images.size() + 4 + expected[0].size());
}

void set_modification_time(const std::string& path, std::time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Twenty -u runs that replace large outputs in two folders, each killed
// at a random moment, then one run to its end: every output is its bitmap
// and no temporary file stays anywhere in the tree.
TEST_F(WholeOutputs, KilledUpdateRunsLeaveNoTemporaryFileBehind) {
  if (!program_under_test().launcher.empty())
    GTEST_SKIP() << "native only: SIGKILL of the batch itself";
  if (!test::proc_mounted()) GTEST_SKIP() << "no /proc: the batch's state is watched there";
  const reference::Colours palette = tables("", 7);
  constexpr int kWidth = 1800, kHeight = 1500;  // about 8 MB of bitmap each
  std::map<std::string, Bytes> expected;
  Arguments arguments = {"-u", "-j", "3", "low.pal", "high.pal"};
  for (const char* folder : {"a", "b"}) {
    std::filesystem::create_directory(dir_ / folder);
    for (int i = 0; i < 3; ++i) {
      const std::string image_path = std::string(folder) + "/" + numbered(i, ".raw");
      const Bytes file = image(image_path, kWidth, kHeight, static_cast<unsigned>(i));
      const std::string output_path = std::string(folder) + "/" + numbered(i, ".bmp");
      expected[output_path] = reference::bitmap_of(file, palette);
      test::write_file(dir_ / output_path, "earlier");
      // Newer than any output a run writes: every run replaces them all.
      set_modification_time(dir_ / image_path, std::time(nullptr) + 86400);
      arguments.push_back(image_path);
    }
  }
  const auto started = std::chrono::steady_clock::now();
  const ChildRun timed = batch(arguments);
  ASSERT_TRUE(timed.exited && timed.exit_code == 0) << describe(timed);
  const auto whole_run = std::chrono::steady_clock::now() - started;

  std::mt19937 random(20270103);
  int kills = 0;
  for (int round = 0; round < 20; ++round) {
    const auto moment = whole_run * std::uniform_real_distribution<double>(0, 1)(random);
    ChildSetup setup;
    setup.killed_by_the_test = true;
    setup.while_running = [&](pid_t pid) {
      const auto at = std::chrono::steady_clock::now() + moment;
      while (running(pid) && std::chrono::steady_clock::now() < at)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      kill(pid, SIGKILL);
    };
    const ChildRun result = batch(arguments, setup);
    if (result.signal == SIGKILL) ++kills;
  }
  EXPECT_GE(kills, 10) << "too few runs were killed while converting";

  const ChildRun result = batch(arguments);
  ASSERT_TRUE(result.exited && result.exit_code == 0) << describe(result);
  for (const std::string& name : tree_of(dir_.path()))
    EXPECT_FALSE(is_temporary(std::filesystem::path(name).filename().string())) << name;
  for (const auto& [name, bitmap] : expected)
    EXPECT_TRUE(test::read_file(dir_ / name) == bitmap) << name;
}

// A run killed while it replaces an output leaves no temporary file: on
// Linux the file being written has no name, on Windows it is deleted when
// the killed process's handles close.
TEST_F(WholeOutputs, WindowsKilledWhileReplacingLeavesNoTemporaryFile) {
  if (!test::proc_mounted()) GTEST_SKIP() << "no /proc: the batch's state is watched there";
  tables("", 6);
  image("big.raw", 4000, 3000, 3);  // about 36 MB of bitmap
  test::write_file(dir_ / "big.bmp", "earlier");
  ChildSetup setup;
  setup.killed_by_the_test = true;
  bool killed_while_writing = false;
  setup.while_running = [&](pid_t pid) {
    // The file being written: by its name, or without one by the process's
    // open files.
    killed_while_writing = test::wait_for([&] {
                             for (const std::string& name : names_in(dir_.path()))
                               if (is_temporary(name)) return true;
                             for (const auto& [name, size] : files_open_in(pid, dir_.path()))
                               if (is_unnamed(name) && size > 0) return true;
                             return !running(pid);
                           }) &&
                           running(pid);
    kill(pid, SIGKILL);
  };
  const ChildRun result = batch({"low.pal", "high.pal", "big.raw"}, setup);
  ASSERT_TRUE(killed_while_writing) << describe(result);
  EXPECT_EQ(result.signal, SIGKILL) << describe(result);
  // Wine's server closes a killed process's handles after the process ends.
  EXPECT_TRUE(test::wait_for([&] {
    for (const std::string& name : names_in(dir_.path()))
      if (is_temporary(name)) return false;
    return true;
  })) << "a temporary file stays";
  EXPECT_EQ(test::read_file(dir_ / "big.bmp"), "earlier");
}

// The temporary files that killed runs left, of both forms, go with the
// next run that writes an output into their folder. A file named otherwise
// stays, as does one in a folder where that run writes nothing and,
// natively, one that a live process holds.
TEST_F(WholeOutputs, WindowsAbandonedTemporariesGoWithTheNextRun) {
  const reference::Colours palette = tables("", 4);
  std::filesystem::create_directory(dir_ / "sub");
  std::filesystem::create_directory(dir_ / "done");
  const Bytes file = image("sub/p.raw", 40, 30, 1);
  image("done/q.raw", 20, 10, 2);
  const Arguments arguments = {"-u", "low.pal", "high.pal", "sub/p.raw", "done/q.raw"};
  const ChildRun first = batch(arguments);
  ASSERT_TRUE(first.exited && first.exit_code == 0) << describe(first);
  for (const char* name : {"low.pal", "high.pal", "done/q.raw"})
    set_modification_time(dir_ / name, 1000000);
  set_modification_time(dir_ / "sub/p.raw", std::time(nullptr) + 86400);
  const std::vector<std::string> abandoned = {"sub/p.bmp.0123456789abcdef.idx2bmp-tmp",
                                              "sub/0123456789abcdef.idx2bmp-tmp"};
  std::vector<std::string> kept = {"sub/notes.idx2bmp-tmp",
                                   "done/q.bmp.0123456789abcdef.idx2bmp-tmp"};
  const bool native = program_under_test().launcher.empty();
  if (native) kept.push_back("sub/live.bmp.aaaaaaaaaaaaaaaa.idx2bmp-tmp");
  for (const auto& name : abandoned) test::write_file(dir_ / name, "part");
  for (const auto& name : kept) test::write_file(dir_ / name, "part");
  int holder = -1;
  if (native) {
    holder = open((dir_ / kept.back()).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
  }

  const ChildRun second = batch(arguments);
  if (holder >= 0) close(holder);
  ASSERT_TRUE(second.exited && second.exit_code == 0) << describe(second);
  for (const auto& name : abandoned) EXPECT_FALSE(test::file_exists(dir_ / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(test::file_exists(dir_ / name)) << name;
  EXPECT_TRUE(test::read_file(dir_ / "sub/p.bmp") == reference::bitmap_of(file, palette));
}

// A write refused for the file-size limit (as for a full disk) fails that
// image alone: its earlier output stays byte for byte, no temporary stays,
// and the next image is converted.
TEST_F(WholeOutputs, RefusedWriteLeavesTheEarlierOutput) {
  if (!program_under_test().launcher.empty()) GTEST_SKIP() << "not under a launcher";
  const reference::Colours palette = tables("", 3);
  image("big.raw", 300, 200, 1);
  const Bytes small = image("small.raw", 30, 20, 2);
  test::write_file(dir_ / "big.bmp", "earlier");
  ChildSetup setup;
  setup.file_size_limit = 100000;
  setup.file_size_signal_default = true;  // the batch sets SIGXFSZ aside itself
  const ChildRun result = batch({"-j", "1", "low.pal", "high.pal", "big.raw", "small.raw"}, setup);
  ASSERT_TRUE(result.exited && result.exit_code == 1) << describe(result);
  EXPECT_NE(result.standard_output.find("Exception EWriteError"), std::string::npos)
      << result.standard_output;
  EXPECT_EQ(test::read_file(dir_ / "big.bmp"), "earlier");
  EXPECT_TRUE(test::read_file(dir_ / "small.bmp") == reference::bitmap_of(small, palette));
  for (const std::string& name : names_in(dir_.path())) EXPECT_FALSE(is_temporary(name)) << name;
}

// Earlier outputs, larger and smaller than the new ones, are replaced by a
// move over them (MoveFileEx on Windows); no temporary file stays.
TEST_F(WholeOutputs, WindowsReplacesEarlierOutputs) {
  const reference::Colours palette = tables("", 3);
  Arguments arguments = {"-j", "2", "low.pal", "high.pal"};
  std::map<std::string, Bytes> wanted;
  for (int i = 0; i < 6; ++i) {
    const Bytes file = image(numbered(i, ".raw"), 20 + i * 30, 10 + i, static_cast<unsigned>(i));
    test::write_file(dir_ / numbered(i, ".bmp"), Bytes(i % 2 == 0 ? 100000 : 3, 'o'));
    wanted[numbered(i, ".bmp")] = reference::bitmap_of(file, palette);
    arguments.push_back(numbered(i, ".raw"));
  }
  const ChildRun result = batch(arguments);
  ASSERT_TRUE(result.exited && result.exit_code == 0) << describe(result);
  for (const auto& [name, bitmap] : wanted)
    EXPECT_TRUE(test::read_file(dir_ / name) == bitmap) << name;
  for (const std::string& name : names_in(dir_.path())) EXPECT_FALSE(is_temporary(name)) << name;
}

}  // namespace
}  // namespace idx2bmp::batch_test
