// idx2bmp-batch end to end: every output compared byte for byte with what
// the built idx2bmp writes for the same image, the reports, the exit
// statuses, the progress line on a terminal only, and stop requests. The
// tests named Windows* also run against idx2bmp-batch.exe under Wine.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "batch_program.h"
#include "support/named_cases.h"
#include "support/palette_record.h"
#include "support/waiting.h"

namespace idx2bmp::batch_test {
namespace {

using Arguments = std::vector<std::string>;

// prefix, the number, suffix: "p3.raw".
std::string numbered(const char* prefix, int number, const char* suffix) {
  std::string text(prefix);
  text += std::to_string(number);
  text += suffix;
  return text;
}

// Whether error is the summary that ends a run, with these counts.
bool is_summary(const std::string& error, std::size_t converted, std::size_t skipped,
                std::size_t failed) {
  return std::regex_match(
      error, std::regex(std::to_string(converted) + " converted, " + std::to_string(skipped) +
                        " skipped, " + std::to_string(failed) + " failed in [0-9]+\\.[0-9] s\n"));
}

class BatchTest : public testing::Test {
 protected:
  void SetUp() override {
    reference_ = environment("IDX2BMP_TEST_REFERENCE");
    module_ = program_under_test().module;
    ASSERT_FALSE(program_under_test().path.empty() || reference_.empty())
        << "IDX2BMP_TEST_PROGRAM and IDX2BMP_TEST_REFERENCE are unset";
    low_ = reference::colour_table(reference::sample_colours(1));
    high_ = reference::colour_table(reference::sample_colours(2));
    test::write_file(dir_ / "low.pal", low_);
    test::write_file(dir_ / "high.pal", high_);
  }

  // Writes an image of width x height pixels (short by cut bytes).
  void image(const std::string& name, int width, int height, unsigned seed = 0,
             std::size_t cut = 0) {
    Bytes pixels(static_cast<std::size_t>(width * height) - cut, '\0');
    for (std::size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = static_cast<char>(i * 7 + seed * 31 + i / 13);
    test::write_file(dir_ / name,
                     reference::image_file(static_cast<std::uint16_t>(width),
                                           static_cast<std::uint16_t>(height), pixels));
  }

  ChildRun batch(const Arguments& arguments, ChildSetup setup = {}) {
    setup.working_directory = dir_.path();
    return run_batch(arguments, setup);
  }

  // What idx2bmp makes of the image as it is now in the scratch directory,
  // run on a copy elsewhere: its report, and its output ("" when none).
  struct Reference {
    std::string report;
    Bytes output;
  };
  Reference reference(const std::string& image_name, const std::string& output_name) {
    ScratchDirectory elsewhere;
    test::write_file(elsewhere / "low.pal", low_);
    test::write_file(elsewhere / "high.pal", high_);
    if (file_exists(dir_ / image_name))
      test::write_file(elsewhere / image_name, test::read_file(dir_ / image_name));
    ChildSetup setup;
    setup.working_directory = elsewhere.path();
    const ChildRun run_result = run({reference_, image_name, "low.pal", "high.pal"}, setup);
    Reference result;
    result.report = without_addresses(run_result.standard_output);
    const std::string from = "module " + std::string("idx2bmp") + " at";
    if (auto at = result.report.find(from); at != std::string::npos) {
      result.report.replace(at, from.size(), "module " + module_ + " at");
    }
    if (file_exists(elsewhere / output_name))
      result.output = test::read_file(elsewhere / output_name);
    return result;
  }

  // Enters the output, as it is now, in the palette record as made with
  // the tables as they are now: for outputs a test makes or dates itself.
  void enter_as_made(const std::string& output_name) {
    test::enter_in_palette_record(dir_ / output_name, test::read_file(dir_ / "low.pal"),
                                  test::read_file(dir_ / "high.pal"));
  }

  void expect_output_as_idx2bmp(const std::string& image_name, const std::string& output_name) {
    SCOPED_TRACE(image_name);
    const Reference expected = reference(image_name, output_name);
    ASSERT_TRUE(expected.report.empty()) << expected.report;
    ASSERT_TRUE(file_exists(dir_ / output_name));
    EXPECT_EQ(test::read_file(dir_ / output_name), expected.output);
  }

  // For a case that needs a pseudo-terminal, called from SetUp: where none
  // can be had, skips the case, saying why; fails it instead where
  // IDX2BMP_REQUIRE_TERMINAL=1 (CI) asks that every such case run.
  void require_pseudo_terminal() {
    const std::optional<std::string> missing = test::pseudo_terminal_missing();
    if (!missing) return;
    if (environment("IDX2BMP_REQUIRE_TERMINAL") == "1")
      FAIL() << "IDX2BMP_REQUIRE_TERMINAL=1, and a pseudo-terminal cannot be had: " << *missing;
    GTEST_SKIP() << "no pseudo-terminal: " << *missing;
  }

  ScratchDirectory dir_;
  std::string reference_, module_;
  Bytes low_, high_;
};

// The cases that need a pseudo-terminal, skipped where none can be had.
class TerminalTest : public BatchTest {
 protected:
  void SetUp() override {
    BatchTest::SetUp();
    if (!HasFatalFailure()) require_pseudo_terminal();
  }
};

// Short images, an empty one and odd widths, named and listed three ways.
struct ListCase {
  const char* name;
  Arguments options;      // before the tables
  Arguments operands;     // after them
  std::string list_file;  // written as list.txt when not empty
  std::string standard_input;
};

const std::string kNames[] = {"a.raw", "b", "c.d.raw", "short.raw", "empty.raw", "wide.raw"};

// clang-format off
const ListCase kListCases[] = {
    {"Operands", {}, {std::begin(kNames), std::end(kNames)}, "", ""},
    {"LinesFromFile", {"-f", "list.txt"}, {}, "a.raw\nb\nc.d.raw\nshort.raw\nempty.raw\nwide.raw", ""},
    {"NulFromStandardInput", {"-0", "--files-from=-"}, {}, "",
     std::string("a.raw\0b\0c.d.raw\0short.raw\0empty.raw\0wide.raw\0", 45)},
    {"SomeOperandsThenList", {"-j", "2", "--files-from", "list.txt"}, {"a.raw", "b", "c.d.raw"},
     "short.raw\nempty.raw\nwide.raw\n", ""},
};
// clang-format on

class ListTest : public BatchTest, public testing::WithParamInterface<ListCase> {};

TEST_P(ListTest, ConvertsEveryImageAsIdx2bmpDoes) {
  image("a.raw", 5, 3, 1);
  image("b", 1, 1, 2);
  image("c.d.raw", 47, 33, 3);
  image("short.raw", 6, 5, 4, 11);
  image("empty.raw", 0, 7);
  image("wide.raw", 300, 2, 5);
  const ListCase& c = GetParam();
  if (!c.list_file.empty()) test::write_file(dir_ / "list.txt", c.list_file);
  Arguments arguments = c.options;
  arguments.insert(arguments.end(), {"low.pal", "high.pal"});
  arguments.insert(arguments.end(), c.operands.begin(), c.operands.end());
  ChildSetup setup;
  setup.standard_input = c.standard_input;
  const ChildRun result = batch(arguments, setup);
  ASSERT_TRUE(result.exited && result.exit_code == 0) << describe(result);
  EXPECT_EQ(result.standard_output, "");
  // short.raw lacks 11 bytes; empty.raw, 0 x 7, lacks nothing.
  const std::string short_line =
      "idx2bmp-batch: 1 short image (fewer bytes than the header claims), completed\n";
  ASSERT_TRUE(result.standard_error.ends_with(short_line)) << result.standard_error;
  EXPECT_TRUE(is_summary(
      result.standard_error.substr(0, result.standard_error.size() - short_line.size()), 6, 0, 0))
      << result.standard_error;
  const std::string outputs[] = {"a.bmp", "b.bmp", "c.d.bmp", "short.bmp", "empty.bmp", "wide.bmp"};
  for (std::size_t i = 0; i < std::size(kNames); ++i)
    expect_output_as_idx2bmp(kNames[i], outputs[i]);
}

INSTANTIATE_NAMED_CASES(Lists, ListTest, testing::ValuesIn(kListCases));

#if defined(__SANITIZE_ADDRESS__)
#define IDX2BMP_BATCH_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IDX2BMP_BATCH_TEST_UNDER_ASAN 1
#endif
#endif

// Under address-space limits too small for its copies of twenty long
// arguments, or for its worker threads, the batch reports and exits with
// status 1; it never dies of an uncaught exception.
TEST_F(BatchTest, MemoryRunningOutOutsideAConversionIsReported) {
#ifdef IDX2BMP_BATCH_TEST_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer's shadow memory exceeds any of these limits";
#endif
  if (!program_under_test().launcher.empty()) GTEST_SKIP() << "not under a launcher";
  for (std::uint64_t limit : {8500000, 12000000, 16000000}) {
    SCOPED_TRACE("address space " + std::to_string(limit));
    Arguments arguments = {"-j", "2", "low.pal", "high.pal"};
    arguments.insert(arguments.end(), 20, std::string(100000, 'x'));
    ChildSetup setup;
    setup.address_space_limit = limit;
    const ChildRun result = batch(arguments, setup);
    if (result.exited && result.exit_code == 127) continue;  // too little to load the program
    ASSERT_TRUE(result.exited) << describe(result);
    EXPECT_EQ(result.exit_code, 1) << describe(result);
    if (result.standard_output.empty()) {
      EXPECT_EQ(result.standard_error, "idx2bmp-batch: cannot start a worker thread\n");
    } else {
      // A report about one image comes after the line naming it, and the
      // counts end the run; a report of the run's own failure stands alone.
      std::string_view report = result.standard_output;
      if (report.starts_with("Failed image: x")) {
        report.remove_prefix(report.find('\n') + 1);
        EXPECT_TRUE(is_summary(result.standard_error, 0, 0, 20)) << result.standard_error;
      } else {
        EXPECT_EQ(result.standard_error, "");
      }
      EXPECT_TRUE(report.starts_with("Exception E")) << result.standard_output.substr(0, 200);
    }
  }
}

// Just above the address space the batch needs to start at all, the C++
// runtime has no store of its own for throws and the heap next to nothing.
// From the least limit at which it starts (below it the loader fails with
// status 127), every run ends in the bitmap or in a report, never in an
// abort.
TEST_F(BatchTest, EveryRunFromTheLeastMemoryThatStartsItReportsOrConverts) {
#ifdef IDX2BMP_BATCH_TEST_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer's shadow memory exceeds any of these limits";
#endif
  if (!program_under_test().launcher.empty()) GTEST_SKIP() << "not under a launcher";
  image("a.raw", 7, 5, 1);
  const Bytes bitmap =
      reference::bitmap_of(test::read_file(dir_ / "a.raw"), reference::palette_of(low_, high_));
  auto run_within = [&](std::uint64_t limit) {
    unlink((dir_ / "a.bmp").c_str());
    ChildSetup setup;
    setup.address_space_limit = limit;
    return batch({"-j", "1", "low.pal", "high.pal", "a.raw"}, setup);
  };
  const auto least = test::least_limit_where(
      [&](std::uint64_t limit) { return test::loaded(run_within(limit)); }, 1 << 20, 4096);
  ASSERT_TRUE(least);
  const std::uint64_t enough = *least;

  int reports = 0;
  for (std::uint64_t limit = enough; limit < enough + (512 << 10); limit += 4096) {
    SCOPED_TRACE("address space " + std::to_string(limit));
    const ChildRun result = run_within(limit);
    if (!test::loaded(result)) continue;  // the loader's edge moves a little with the layout
    ASSERT_TRUE(result.exited) << describe(result);
    if (result.exit_code == 0) {
      EXPECT_TRUE(is_summary(result.standard_error, 1, 0, 0)) << result.standard_error;
      EXPECT_TRUE(test::read_file(dir_ / "a.bmp") == bitmap);
    } else if (result.standard_output.empty()) {
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(result.standard_error, "idx2bmp-batch: cannot start a worker thread\n");
    } else {
      ++reports;
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(result.standard_error, "");
      EXPECT_EQ(result.standard_output.rfind("Exception EOutOf", 0), 0u) << result.standard_output;
      EXPECT_TRUE(result.standard_output.ends_with(".\r\n")) << result.standard_output;
    }
    if (HasFailure()) break;
  }
  EXPECT_GT(reports, 0) << "no limit was tight enough to test";
}

// A list that cannot be opened, or is a directory, stops the run before any
// image, with status 1 and a line naming the list and why, in the same
// words on every system.
TEST_F(BatchTest, WindowsListThatFailsEndsTheRunWithStatusOne) {
  image("a.raw", 5, 3, 1);
  ASSERT_EQ(mkdir((dir_ / "listdir").c_str(), 0700), 0);
  struct {
    const char* list;
    const char* error;
  } const cases[] = {
      {"no-such-list", "idx2bmp-batch: cannot open list 'no-such-list': no such file\n"},
      {"listdir", "idx2bmp-batch: cannot open list 'listdir': is a directory\n"},
  };
  for (const auto& c : cases) {
    const ChildRun result = batch({"-f", c.list, "low.pal", "high.pal", "a.raw"});
    EXPECT_TRUE(result.exited && result.exit_code == 1) << describe(result);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error, c.error);
    EXPECT_FALSE(file_exists(dir_ / "a.bmp"));
  }
  if (!program_under_test().run_raw.empty()) return;  // a directory as standard input: POSIX
  ChildSetup setup;
  setup.standard_input_descriptor = open((dir_ / "listdir").c_str(), O_RDONLY | O_CLOEXEC);
  const ChildRun from_input = batch({"-f", "-", "low.pal", "high.pal", "a.raw"}, setup);
  close(setup.standard_input_descriptor);
  EXPECT_TRUE(from_input.exited && from_input.exit_code == 1) << describe(from_input);
  EXPECT_EQ(from_input.standard_error, "idx2bmp-batch: cannot open list '-': is a directory\n");
  EXPECT_FALSE(file_exists(dir_ / "a.bmp"));
}

// The names of the files that differ between two snapshots, for messages.
std::string differing_files(const std::map<std::string, Bytes>& actual,
                            const std::map<std::string, Bytes>& expected) {
  std::string names;
  for (const auto& [name, content] : actual) {
    const auto other = expected.find(name);
    if (other == expected.end())
      names += " " + name + " (unexpected)";
    else if (other->second != content)
      names += " " + name + " (" + std::to_string(content.size()) + " bytes)";
  }
  for (const auto& [name, content] : expected) {
    if (!actual.contains(name)) names += " " + name + " (missing)";
  }
  return names;
}

// Standard descriptors the caller left closed are no numbers for the
// batch's files: a report, the progress line or the summary never lands in
// an image or a bitmap, and failures still give exit status 1.
struct ClosedCase {
  const char* name;
  std::vector<int> closed;
};

const ClosedCase kClosedCases[] = {
    {"Input", {0}}, {"Output", {1}}, {"Error", {2}}, {"OutputAndError", {1, 2}}, {"All", {0, 1, 2}},
};

class ClosedStreamTest : public BatchTest, public testing::WithParamInterface<ClosedCase> {};

TEST_P(ClosedStreamTest, FilesStayTheirsAndFailuresStillCount) {
  if (!program_under_test().launcher.empty())
    GTEST_SKIP() << "descriptors closed before the launcher starts";
  const auto palette = reference::palette_of(low_, high_);
  Arguments arguments = {"-j", "8", "--progress", "low.pal", "high.pal"};
  std::vector<std::string> missing;
  std::map<std::string, Bytes> expected;
  for (int i = 0; i < 80; ++i) {
    const std::string name = std::to_string(i) + "p";
    arguments.push_back(name + ".raw");
    if (i % 5 == 2) {
      missing.push_back(name + ".raw");
      continue;
    }
    image(name + ".raw", 240 + i, 150, static_cast<unsigned>(i));
    expected[name + ".bmp"] =
        reference::bitmap_of(test::read_file(dir_ / (name + ".raw")), palette);
  }
  expected.merge(test::snapshot(dir_.path()));
  ChildSetup setup;
  for (int fd : GetParam().closed) {
    if (fd == 0) setup.standard_input_closed = true;
    if (fd == 1) setup.standard_output = StandardOutput::kClosed;
    if (fd == 2) setup.standard_error = StandardError::kClosed;
  }
  const ChildRun result = batch(arguments, setup);

  EXPECT_TRUE(result.exited && result.exit_code == 1) << describe(result).substr(0, 500);
  const auto actual = test::without_palette_records(test::snapshot(dir_.path()));
  EXPECT_TRUE(actual == expected) << "differing:" << differing_files(actual, expected);
  if (std::ranges::find(GetParam().closed, 1) == GetParam().closed.end()) {
    const std::string reports = without_addresses(result.standard_output);
    std::size_t length = 0;
    for (const std::string& name : missing) {
      const std::string report = "Failed image: " + name + "\nException EFOpenError in module " +
                                 module_ + " at XXXXXXXX.\nCannot open file " + name + ".\r\n";
      EXPECT_NE(reports.find(report), std::string::npos) << name;
      length += report.size();
    }
    EXPECT_EQ(reports.size(), length);
  }
}

INSTANTIATE_NAMED_CASES(Descriptors, ClosedStreamTest, testing::ValuesIn(kClosedCases));

// A list from a standard input the caller closed is no empty list: the run
// stops before any image, the operands too.
TEST_F(BatchTest, ListFromAClosedStandardInputIsAnError) {
  if (!program_under_test().launcher.empty())
    GTEST_SKIP() << "descriptors closed before the launcher starts";
  Arguments arguments = {"-j", "4", "-f", "-", "low.pal", "high.pal"};
  for (int i = 0; i < 8; ++i) {
    image(numbered("p", i, ".raw"), 40, 30, static_cast<unsigned>(i));
    arguments.push_back(numbered("p", i, ".raw"));
  }
  const auto before = test::snapshot(dir_.path());
  ChildSetup setup;
  setup.standard_input_closed = true;
  const ChildRun result = batch(arguments, setup);
  EXPECT_TRUE(result.exited && result.exit_code == 1) << describe(result);
  EXPECT_EQ(result.standard_output, "");
  EXPECT_EQ(result.standard_error,
            "idx2bmp-batch: cannot read the list from standard input: it is closed\n");
  const auto after = test::snapshot(dir_.path());
  EXPECT_TRUE(after == before) << "differing:" << differing_files(after, before);
}

// The records of a joblog after its header, each split at its tabs.
std::vector<std::vector<std::string>> joblog_records(const std::string& text) {
  std::vector<std::vector<std::string>> records;
  std::size_t start = text.find('\n') + 1;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    std::vector<std::string> fields;
    std::size_t field = start;
    for (std::size_t tab; (tab = text.find('\t', field)) < end; field = tab + 1) {
      fields.push_back(text.substr(field, tab - field));
    }
    fields.push_back(text.substr(field, end - field));
    records.push_back(fields);
    start = end + 1;
  }
  return records;
}

// A record's fields without its seconds (the sixth), which vary.
std::vector<std::string> without_seconds(std::vector<std::string> record) {
  if (record.size() > 5) record.erase(record.begin() + 5);
  return record;
}

// Each image's outcome in a joblog.
std::map<std::string, std::string> outcomes(const std::string& joblog) {
  std::map<std::string, std::string> result;
  for (const auto& record : joblog_records(joblog)) result[record.at(0)] = record.at(2);
  return result;
}

// Without /proc (a bare chroot) a report names the module by the name the
// batch was started by, here a link's; with /proc, by its file's name.
TEST_F(BatchTest, WithoutProcTheModuleIsTheNameItWasStartedBy) {
  if (!program_under_test().launcher.empty()) GTEST_SKIP() << "not under a launcher";
  const std::string hide_proc = "mount -t tmpfs none /proc && [ ! -e /proc/self ] && exec \"$@\"";
  const std::vector<std::string> hidden_proc = {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                                                hide_proc,          "sh"};
  if (access(hidden_proc.front().c_str(), X_OK) != 0) GTEST_SKIP() << "no " << hidden_proc.front();
  ChildSetup setup;
  setup.working_directory = dir_.path();
  setup.standard_input = "";
  std::vector<std::string> probe_run = hidden_proc;
  probe_run.push_back("/bin/true");
  const ChildRun probe = run(probe_run, setup);
  if (!probe.exited || probe.exit_code != 0)
    GTEST_SKIP() << "cannot hide /proc in a mount namespace (needs root): " << describe(probe);
  const std::string link = dir_ / "renamed-batch";
  ASSERT_EQ(symlink(program_under_test().path.c_str(), link.c_str()), 0);
  const std::vector<std::string> batch_run = {link, "low.pal", "high.pal", "missing.raw"};
  const std::string heading = "Failed image: missing.raw\n";
  const std::string message = "Cannot open file missing.raw";

  if (test::proc_mounted()) {
    const ChildRun with_proc = run(batch_run, setup);
    EXPECT_EQ(without_addresses(with_proc.standard_output),
              heading + expected_report("EFOpenError", module_, message));
  }
  std::vector<std::string> hidden = hidden_proc;
  hidden.insert(hidden.end(), batch_run.begin(), batch_run.end());
  const ChildRun without_proc = run(hidden, setup);
  EXPECT_TRUE(without_proc.exited && without_proc.exit_code == 1) << describe(without_proc);
  EXPECT_EQ(without_addresses(without_proc.standard_output),
            heading + expected_report("EFOpenError", "renamed-batch", message));
}

// A missing image and one that is its own output fail with idx2bmp's
// reports, each whole, and the rest are converted.
TEST_F(BatchTest, WindowsFailuresAmongSuccesses) {
  image("good1.raw", 4, 4, 1);
  image("self.bmp", 3, 3, 2);
  image("good2.raw", 9, 2, 3);
  const Bytes self_before = test::read_file(dir_ / "self.bmp");
  const ChildRun result =
      batch({"low.pal", "high.pal", "good1.raw", "missing.raw", "self.bmp", "good2.raw"});
  ASSERT_TRUE(result.exited && result.exit_code == 1) << describe(result);
  const std::string missing =
      "Failed image: missing.raw\n" + reference("missing.raw", "missing.bmp").report;
  const std::string self = "Failed image: self.bmp\n" + reference("self.bmp", "self.bmp").report;
  ASSERT_NE(missing, "");
  ASSERT_NE(self, "");
  const std::string reports = without_addresses(result.standard_output);
  EXPECT_TRUE(reports == missing + self || reports == self + missing) << reports;
  EXPECT_EQ(test::read_file(dir_ / "self.bmp"), self_before);
  EXPECT_FALSE(file_exists(dir_ / "missing.bmp"));
  expect_output_as_idx2bmp("good1.raw", "good1.bmp");
  expect_output_as_idx2bmp("good2.raw", "good2.bmp");
}

TEST_F(BatchTest, WindowsConvertsABatch) {
  Arguments arguments = {"-j", "3", "low.pal", "high.pal"};
  for (int i = 0; i < 12; ++i) {
    image(numbered("p", i, ".raw"), 3 + i, 2 + i % 5, static_cast<unsigned>(i));
    arguments.push_back(numbered("p", i, ".raw"));
  }
  const ChildRun result = batch(arguments);
  ASSERT_TRUE(result.exited && result.exit_code == 0) << describe(result);
  EXPECT_EQ(result.standard_output, "");
  for (int i = 0; i < 12; ++i) {
    expect_output_as_idx2bmp(numbered("p", i, ".raw"), numbered("p", i, ".bmp"));
  }
}

// Images with the same output string go one after the other in list order:
// the last one listed gives the file, and none fails for the others.
TEST_F(BatchTest, SameOutputConvertedInListOrder) {
  image("p.raw", 400, 300, 1);
  image("p", 300, 200, 2);
  image("p.x", 200, 100, 3);
  std::string list;
  for (int round = 0; round < 10; ++round) list += "p.raw\np\np.x\n";
  list += "other.raw\np.x\n";
  image("other.raw", 5, 5, 4);
  ChildSetup setup;
  setup.standard_input = list;
  const ChildRun result = batch({"-j", "8", "-f", "-", "low.pal", "high.pal"}, setup);
  ASSERT_TRUE(result.exited && result.exit_code == 0) << describe(result);
  expect_output_as_idx2bmp("p.x", "p.bmp");
  expect_output_as_idx2bmp("other.raw", "other.bmp");
}

// The tables are read before any image: one that cannot be opened gives its
// report and touches nothing.
struct TableCase {
  const char* name;
  Arguments arguments;
  const char* message;
};

const TableCase kTableCases[] = {
    {"MissingLow", {"nolow.pal", "high.pal", "a.raw"}, "Cannot open file nolow.pal."},
    {"MissingHigh", {"low.pal", "nohigh.pal", "a.raw"}, "Cannot open file nohigh.pal."},
    {"EmptyLowPath", {"", "high.pal", "a.raw"}, "Cannot open file ."},
};

class TableTest : public BatchTest, public testing::WithParamInterface<TableCase> {};

TEST_P(TableTest, ReportsAndTouchesNoImage) {
  image("a.raw", 3, 3);
  const auto before = test::snapshot(dir_.path());
  const ChildRun result = batch(GetParam().arguments);
  ASSERT_TRUE(result.exited && result.exit_code == 1) << describe(result);
  EXPECT_EQ(without_addresses(result.standard_output), "Exception EFOpenError in module " +
                                                           module_ + " at XXXXXXXX.\n" +
                                                           GetParam().message + "\r\n");
  EXPECT_EQ(test::snapshot(dir_.path()), before);
}

INSTANTIATE_NAMED_CASES(Tables, TableTest, testing::ValuesIn(kTableCases));

// Inputs are held shared: other readers may hold them meanwhile, a writer
// (an exclusive hold) may not.
struct HoldCase {
  const char* name;
  const char* held;
  int lock;
  int exit_code;
};

const HoldCase kHoldCases[] = {
    {"LowTableReadElsewhere", "low.pal", LOCK_SH, 0},
    {"ImageReadElsewhere", "a.raw", LOCK_SH, 0},
    {"LowTableWrittenElsewhere", "low.pal", LOCK_EX, 1},
    {"ImageWrittenElsewhere", "a.raw", LOCK_EX, 1},
};

class HoldTest : public BatchTest, public testing::WithParamInterface<HoldCase> {};

TEST_P(HoldTest, InputsAreHeldShared) {
  image("a.raw", 3, 3);
  const int held = open((dir_ / GetParam().held).c_str(), O_RDONLY);
  ASSERT_EQ(flock(held, GetParam().lock), 0);
  const ChildRun result = batch({"low.pal", "high.pal", "a.raw"});
  close(held);
  ASSERT_TRUE(result.exited) << describe(result);
  EXPECT_EQ(result.exit_code, GetParam().exit_code) << describe(result);
  if (GetParam().exit_code == 0) {
    expect_output_as_idx2bmp("a.raw", "a.bmp");
  } else {
    EXPECT_EQ(without_addresses(result.standard_output),
              std::string(GetParam().held == std::string("a.raw") ? "Failed image: a.raw\n" : "") +
                  "Exception EFOpenError in module " + module_ +
                  " at XXXXXXXX.\nCannot open file " + GetParam().held + ".\r\n");
  }
}

INSTANTIATE_NAMED_CASES(Holds, HoldTest, testing::ValuesIn(kHoldCases));

// Mistakes on the command line: a message and the hint on standard error,
// exit status 2, no file touched.
struct UsageCase {
  const char* name;
  Arguments arguments;
  const char* message;
};

// clang-format off
const UsageCase kUsageCases[] = {
    {"UnknownOption", {"--frobnicate", "low.pal", "high.pal", "a.raw"}, "unrecognized option '--frobnicate'"},
    {"NoTables", {}, "missing colour table operands"},
    {"BadJobs", {"-j", "many", "low.pal", "high.pal", "a.raw"}, "invalid number of jobs: 'many'"},
    {"EmptyOutputDirectory", {"-o", "", "low.pal", "high.pal", "a.raw"}, "invalid output directory: '' (an empty name)"},
    {"CheckDryRun", {"--check", "-n", "low.pal", "high.pal", "a.raw"}, "options '--check' and '--dry-run' cannot be used together"},
    {"MissingList", {"-f", "nolist.txt", "low.pal", "high.pal", "a.raw"}, nullptr},
};
// clang-format on

class UsageTest : public BatchTest, public testing::WithParamInterface<UsageCase> {};

TEST_P(UsageTest, ExplainsAndTouchesNothing) {
  image("a.raw", 3, 3);
  const auto before = test::snapshot(dir_.path());
  const ChildRun result = batch(GetParam().arguments);
  ASSERT_TRUE(result.exited) << describe(result);
  EXPECT_EQ(result.standard_output, "");
  if (GetParam().message) {
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.standard_error, "idx2bmp-batch: " + std::string(GetParam().message) +
                                         "\nTry 'idx2bmp-batch --help' for more information.\n");
  } else {
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.standard_error,
              "idx2bmp-batch: cannot open list 'nolist.txt': no such file\n");
  }
  EXPECT_EQ(test::snapshot(dir_.path()), before);
}

INSTANTIATE_NAMED_CASES(Mistakes, UsageTest, testing::ValuesIn(kUsageCases));

TEST_F(BatchTest, WindowsHelpAndVersionOnStandardOutput) {
  const ChildRun help = batch({"--help"});
  EXPECT_TRUE(help.exited && help.exit_code == 0) << describe(help);
  EXPECT_EQ(help.standard_output.rfind(
                "Usage: idx2bmp-batch [OPTION]... LOW_TABLE HIGH_TABLE [IMAGE]...\n", 0),
            0u);
  const ChildRun version = batch({"low.pal", "--version"});
  EXPECT_TRUE(version.exited && version.exit_code == 0) << describe(version);
  // The same text as idx2bmp's, under the batch's own name.
  const ChildRun reference_version = run({reference_, "--version"}, {});
  const std::string first_line = "idx2bmp " IDX2BMP_VERSION "\n";
  ASSERT_EQ(reference_version.standard_output.rfind(first_line, 0), 0u)
      << reference_version.standard_output;
  EXPECT_EQ(version.standard_output,
            "idx2bmp-batch " IDX2BMP_VERSION "\n" +
                reference_version.standard_output.substr(first_line.size()));
  EXPECT_NE(version.standard_output.find("\nCopyright (C) 2026 the idx2bmp authors\n"),
            std::string::npos);
}

// The usage and the version are the run's output: one that cannot be
// written is a failure, with the system's reason.
TEST_F(BatchTest, HelpAndVersionOnAFullDeviceFail) {
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    ChildSetup setup;
    setup.standard_output = StandardOutput::kFullDevice;
    const ChildRun result = batch({option}, setup);
    EXPECT_TRUE(result.exited && result.exit_code == 1) << describe(result);
    EXPECT_EQ(result.standard_error, "idx2bmp-batch: write error: No space left on device\n");
  }
}

// The progress line: on a terminal by default, never otherwise unless
// asked; drawn with carriage returns, erased, then the summary. The summary
// ends the run into a file too, unless --no-progress.
struct ProgressCase {
  const char* name;
  bool terminal;
  const char* option;  // nullptr: none
  bool shown;          // anything on standard error
};

const ProgressCase kProgressCases[] = {
    {"TerminalByDefault", true, nullptr, true},
    {"FileByDefault", false, nullptr, true},
    {"TerminalRefused", true, "--no-progress", false},
    {"FileRefused", false, "--no-progress", false},
    {"FileAsked", false, "--progress", true},
};

class ProgressTest : public BatchTest, public testing::WithParamInterface<ProgressCase> {
 protected:
  void SetUp() override {
    BatchTest::SetUp();
    if (!HasFatalFailure() && GetParam().terminal) require_pseudo_terminal();
  }
};

TEST_P(ProgressTest, ShownOnlyWhereWanted) {
  image("a.raw", 4, 4);
  Arguments arguments;
  if (GetParam().option) arguments.push_back(GetParam().option);
  arguments.insert(arguments.end(), {"low.pal", "high.pal", "a.raw", "missing.raw"});
  ChildSetup setup;
  if (GetParam().terminal) setup.standard_error = StandardError::kTerminal;
  const ChildRun result = batch(arguments, setup);
  ASSERT_TRUE(result.exited && result.exit_code == 1) << describe(result);
  if (!GetParam().shown) {
    EXPECT_EQ(result.standard_error, "");
    return;
  }
  const std::string& error = result.standard_error;
  if (!GetParam().terminal) {
    // Into a file, a line at most every 10 s: none in so short a run.
    EXPECT_TRUE(is_summary(error, 1, 0, 1)) << error;
    return;
  }
  EXPECT_TRUE(std::regex_search(
      error, std::regex("^\r[0-2]/2 images(, [0-9:]+ left)?, [01] failed, [0-9]+/s")))
      << error;
  // The CR before the LF comes from the terminal.
  EXPECT_TRUE(std::regex_search(
      error, std::regex("\r +\r1 converted, 0 skipped, 1 failed in [0-9]+\\.[0-9] s\r\n$")))
      << error;
}

INSTANTIATE_NAMED_CASES(Displays, ProgressTest, testing::ValuesIn(kProgressCases));

// An image fed through a FIFO, so that its conversion is under way for as
// long as the test wants.
class FifoImage {
 public:
  FifoImage(const std::string& path, const Bytes& content) : content_(content) {
    if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    fd_ = open(path.c_str(), O_RDWR | O_NONBLOCK);  // a writer that never waits for a reader
  }
  ~FifoImage() {
    if (fd_ >= 0) close(fd_);
  }

  // Fills the pipe and waits until the reader has taken some of it: the
  // conversion has started.
  bool wait_until_read() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      ssize_t n = write(fd_, content_.data() + written_, content_.size() - written_);
      if (n > 0) written_ += static_cast<std::size_t>(n);
      if (written_ > 128 * 1024) return true;  // more than any pipe buffers here
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Writes the rest and closes, so that the reader sees the end. The test
  // holds a reading end too, so a reader gone (a conversion cancelled, a
  // program ended by a signal) leaves the pipe full: the writing gives up
  // once it has moved nothing for two seconds.
  void finish() {
    if (fd_ < 0) return;
    auto idle_until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (written_ < content_.size() && std::chrono::steady_clock::now() < idle_until) {
      pollfd room{fd_, POLLOUT, 0};
      if (poll(&room, 1, 100) <= 0) continue;
      ssize_t n = write(fd_, content_.data() + written_, content_.size() - written_);
      if (n <= 0) continue;
      written_ += static_cast<std::size_t>(n);
      idle_until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    }
    close(fd_);
    fd_ = -1;
  }

 private:
  Bytes content_;
  int fd_ = -1;
  std::size_t written_ = 0;
};

// What each redraw of the progress line left on the terminal: the texts
// between carriage returns that begin with a count of images.
std::vector<std::string> drawn_lines(const std::string& shown) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= shown.size()) {
    std::size_t end = shown.find('\r', start);
    if (end == std::string::npos) end = shown.size();
    const std::string text = shown.substr(start, end - start);
    if (std::regex_search(text, std::regex("^[0-9]+(/[0-9]+)? images"))) lines.push_back(text);
    start = end + 1;
  }
  return lines;
}

// A list that is a regular file, here on standard input, is counted at the
// start: its total shows while the first image is still held. Each redraw fits the terminal's width
// as it is then, one column left free; the last clear leaves nothing behind.
TEST_F(TerminalTest, ProgressFitsTheTerminalAndFollowsItsResize) {
  const Bytes content = reference::image_file(512, 512, Bytes(512 * 512, '\x05'));
  test::write_file(dir_ / "slow.copy", content);
  FifoImage fifo(dir_ / "slow.raw", content);
  image("a.raw", 5, 3, 1);
  image("b.raw", 4, 4, 2);
  image("c.raw", 3, 7, 3);
  ChildSetup setup;
  setup.standard_input = "slow.raw\r\na.raw\n\n\r\nb.raw\r\nc.raw";
  setup.standard_error = StandardError::kTerminal;
  setup.terminal_columns = 24;
  bool started = false, drawn = false, narrowed = false;
  std::size_t resized_at = 0;
  setup.while_running_on_terminal = [&](pid_t, Terminal& terminal) {
    started = fifo.wait_until_read();
    drawn = test::wait_for([&] { return !drawn_lines(terminal.shown()).empty(); });
    resized_at = terminal.shown().size();
    terminal.resize(12);
    narrowed = test::wait_for([&] {
      for (const std::string& line : drawn_lines(terminal.shown().substr(resized_at))) {
        if (line.size() <= 11) return true;
      }
      return false;
    });
    if (started) fifo.finish();  // else no reader would ever take the rest
  };
  const ChildRun result = batch({"-j", "1", "-f", "-", "low.pal", "high.pal"}, setup);
  ASSERT_TRUE(started && drawn && narrowed) << describe(result);
  ASSERT_TRUE(result.exited && result.exit_code == 0) << describe(result);
  const std::string& shown = result.standard_error;
  // 23 columns: the rate ("0/4 images, 0 failed, 0/s") does not fit.
  for (const std::string& line : drawn_lines(shown.substr(0, resized_at)))
    EXPECT_EQ(line, "0/4 images, 0 failed");
  // Once the new width is seen, nothing drawn is wider than 11 columns.
  const std::vector<std::string> after = drawn_lines(shown.substr(resized_at));
  auto line =
      std::find_if(after.begin(), after.end(), [](const std::string& l) { return l.size() <= 11; });
  ASSERT_NE(line, after.end());
  EXPECT_EQ(*line, "0/4 images ");  // padded over what is left of the longer line, within the width
  for (; line != after.end(); ++line) EXPECT_LE(line->size(), 11u) << *line;
  EXPECT_TRUE(std::regex_search(
      shown, std::regex("[^\r]\r {1,11}\r4 converted, 0 skipped, 0 failed in [0-9.]+ s\r\n$")))
      << shown;
  EXPECT_EQ(test::read_file(dir_ / "slow.bmp"), reference("slow.copy", "slow.bmp").output);
  for (const char* name : {"a", "b", "c"})
    expect_output_as_idx2bmp(name + std::string(".raw"), name + std::string(".bmp"));
}

// Lists as they are written on Windows, blank lines among them, and an entry
// longer than any path: that one fails as a file that cannot be opened, the
// rest are converted.
TEST_F(BatchTest, WindowsListsAsPeopleWriteThem) {
  image("a.raw", 5, 3, 1);
  image("b.raw", 4, 4, 2);
  image("c.d.raw", 3, 7, 3);
  const std::string endless(100000, 'x');
  test::write_file(dir_ / "list.txt", "a.raw\r\n\r\n" + endless + "\r\nb.raw\r\n\nc.d.raw\r\n");
  const ChildRun result = batch({"-f", "list.txt", "low.pal", "high.pal"});
  ASSERT_TRUE(result.exited && result.exit_code == 1) << describe(result);
  std::string report = without_addresses(result.standard_output);
  ASSERT_EQ(report.rfind("Failed image: xxxxxxxx", 0), 0u) << report.substr(0, 200);
  report.erase(0, report.find('\n') + 1);
  EXPECT_EQ(report.rfind("Exception EFOpenError in module " + module_ +
                             " at XXXXXXXX.\nCannot open file xxxxxxxx",
                         0),
            0u)
      << report.substr(0, 200);
  EXPECT_EQ(report.find("Exception", 1), std::string::npos);
  EXPECT_EQ(report.substr(report.size() - 2), "\r\n");
  expect_output_as_idx2bmp("a.raw", "a.bmp");
  expect_output_as_idx2bmp("b.raw", "b.bmp");
  expect_output_as_idx2bmp("c.d.raw", "c.d.bmp");
}

// A figure from /proc/PID/FILE, such as "VmRSS:" in status; -1 when absent.
long long process_figure(pid_t pid, const std::string& file, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string word;
  while (in >> word) {
    if (word == name) {
      long long value = -1;
      in >> value;
      return value;
    }
  }
  return -1;
}

// An entry that never ends (no line break in /dev/zero) is reported once it
// is longer than any path, and never held whole: the memory stays small
// however much of it is read.
TEST_F(BatchTest, EndlessEntryIsReportedInBoundedMemory) {
  if (!program_under_test().launcher.empty()) GTEST_SKIP() << "no /dev/zero under a launcher";
  if (!test::proc_mounted()) GTEST_SKIP() << "no /proc: the batch's reads are watched there";
  ChildSetup setup;
  bool read_enough = false;
  long long resident_kib = -1;
  setup.while_running = [&](pid_t pid) {
    read_enough =
        test::wait_for([&] { return process_figure(pid, "io", "rchar:") > (96LL << 20); });
    resident_kib = process_figure(pid, "status", "VmRSS:");
    kill(pid, SIGTERM);
  };
  const ChildRun result = batch({"-j", "1", "-f", "/dev/zero", "low.pal", "high.pal"}, setup);
  ASSERT_TRUE(read_enough) << describe(result);
  EXPECT_GT(resident_kib, 0);
  EXPECT_LT(resident_kib, 48 * 1024);
  ASSERT_TRUE(result.exited) << describe(result);
  EXPECT_EQ(result.exit_code, 143);
  std::string report = without_addresses(result.standard_output);
  ASSERT_EQ(report.rfind("Failed image: " + std::string(16, '\0'), 0), 0u);
  report.erase(0, report.find('\n') + 1);
  EXPECT_EQ(report.rfind("Exception EFOpenError in module " + module_ +
                             " at XXXXXXXX.\nCannot open file " + std::string(16, '\0'),
                         0),
            0u);
  EXPECT_EQ(report.find("Exception", 1), std::string::npos);
}

// Whether the signal waits to be taken by the process (the shared pending
// mask of /proc/PID/status, in hexadecimal).
bool signal_pending(pid_t pid, int signal_number) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string word;
  while (status >> word) {
    if (word == "ShdPnd:") {
      std::string mask;
      status >> mask;
      return (std::stoull(mask, nullptr, 16) >> (signal_number - 1) & 1) != 0;
    }
  }
  return false;
}

// Whether the test holds for some thread of the process, given the path of
// its folder /proc/PID/task/TID.
bool some_thread(pid_t pid, const std::function<bool(const std::string&)>& test) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* directory = opendir(tasks.c_str());
  if (directory == nullptr) return false;
  bool found = false;
  while (const dirent* entry = readdir(directory)) {
    if (test(tasks + "/" + entry->d_name)) found = true;
  }
  closedir(directory);
  return found;
}

// Whether some thread of the process blocks the signal (SigBlk of its
// status): the stop handler blocks it while it runs.
bool signal_blocked(pid_t pid, int signal_number) {
  return some_thread(pid, [&](const std::string& task) {
    std::ifstream status(task + "/status");
    for (std::string word; status >> word;) {
      if (word != "SigBlk:") continue;
      std::string mask;
      status >> mask;
      return (std::stoull(mask, nullptr, 16) >> (signal_number - 1) & 1) != 0;
    }
    return false;
  });
}

// Whether the process has taken the signal and its handler has returned:
// no longer pending, then blocked by no thread.
bool signal_handled(pid_t pid, int signal_number) {
  return !signal_pending(pid, signal_number) && !signal_blocked(pid, signal_number);
}

struct StopCase {
  const char* name;
  int signal;
  int exit_code;
};

const StopCase kStopCases[] = {
    {"HangUp", SIGHUP, 129},
    {"Interrupt", SIGINT, 130},
    {"Terminate", SIGTERM, 143},
};

class StopTest : public BatchTest, public testing::WithParamInterface<StopCase> {
 protected:
  // Runs the batch with slow.raw, an image read from a pipe, and later.raw;
  // the case's signal comes once the conversion of slow.raw has started,
  // and the pipe gets the rest of it once the signal was taken.
  ChildRun signalled_during_slow_image(const Arguments& arguments, ChildSetup setup) {
    const Bytes content = reference::image_file(512, 512, Bytes(512 * 512, '\x05'));
    test::write_file(dir_ / "slow.copy", content);
    FifoImage fifo(dir_ / "slow.raw", content);
    image("later.raw", 3, 3);
    setup.while_running = [&](pid_t pid) {
      started_ = fifo.wait_until_read();
      kill(pid, GetParam().signal);
      // Taken before the conversion can end, else the next image would start.
      EXPECT_TRUE(test::wait_for([&] { return signal_handled(pid, GetParam().signal); }));
      fifo.finish();
    };
    return batch(arguments, setup);
  }

  bool started_ = false;
};

// A run that a stop ended: its exit status, nothing on standard output, and
// its summary, counts ("1 converted, 0 skipped, 0 failed") and then the
// images not started.
void expect_stopped(const ChildRun& result, int exit_code, const std::string& counts,
                    std::size_t not_started) {
  EXPECT_EQ(result.exit_code, exit_code);
  EXPECT_EQ(result.standard_output, "");
  EXPECT_TRUE(std::regex_match(result.standard_error,
                               std::regex(counts + " in [0-9.]+ s\nidx2bmp-batch: " +
                                          std::to_string(not_started) + " not started\n")))
      << result.standard_error;
}

// No file of the scratch directory is a temporary one.
void expect_no_temporary_files(const ScratchDirectory& directory) {
  for (const auto& [name, bytes] : test::snapshot(directory.path())) {
    EXPECT_EQ(name.find(".idx2bmp-tmp"), std::string::npos) << name;
  }
}

// The conversion under way, which replaces an earlier output, finishes and
// leaves no temporary file; nothing listed after it starts.
TEST_P(StopTest, FinishesWhatIsUnderWayAndStartsNothingMore) {
  test::write_file(dir_ / "slow.bmp", "old");
  ChildSetup setup;
  setup.standard_input = "slow.raw\nlater.raw\n";
  const ChildRun result =
      signalled_during_slow_image({"-j", "1", "-f", "-", "low.pal", "high.pal"}, setup);
  ASSERT_TRUE(started_);
  ASSERT_TRUE(result.exited) << describe(result);
  expect_stopped(result, GetParam().exit_code, "1 converted, 0 skipped, 0 failed", 1);
  EXPECT_FALSE(file_exists(dir_ / "later.bmp"));
  EXPECT_EQ(test::read_file(dir_ / "slow.bmp"), reference("slow.copy", "slow.bmp").output);
  expect_no_temporary_files(dir_);
}

// A stop signal ignored when the run started (nohup; SIGINT in a script's
// background job) stays ignored: the run goes on to its end.
TEST_P(StopTest, IgnoredAtTheStartStaysIgnored) {
  ChildSetup setup;
  setup.ignored_signals = {GetParam().signal};
  const ChildRun result = signalled_during_slow_image(
      {"-j", "1", "low.pal", "high.pal", "slow.raw", "later.raw"}, setup);
  ASSERT_TRUE(started_);
  ASSERT_TRUE(result.exited && result.exit_code == 0) << describe(result);
  EXPECT_TRUE(std::regex_match(result.standard_error,
                               std::regex("2 converted, 0 skipped, 0 failed in [0-9.]+ s\n")))
      << result.standard_error;
  EXPECT_EQ(test::read_file(dir_ / "slow.bmp"), reference("slow.copy", "slow.bmp").output);
  expect_output_as_idx2bmp("later.raw", "later.bmp");
}

INSTANTIATE_NAMED_CASES(Signals, StopTest, testing::ValuesIn(kStopCases));

// A second request cancels the conversion under way: the earlier output
// stays as it was, no temporary file is left, and the run still ends with
// its counts and the status of the first request.
TEST_F(BatchTest, SecondInterruptCancelsWhatIsUnderWay) {
  if (!test::proc_mounted()) GTEST_SKIP() << "no /proc: the batch's pending signals are seen there";
  const Bytes content = reference::image_file(512, 512, Bytes(512 * 512, '\x05'));
  FifoImage fifo(dir_ / "slow.raw", content);
  test::write_file(dir_ / "slow.bmp", "old");
  ChildSetup setup;
  bool started = false;
  setup.while_running = [&](pid_t pid) {
    started = fifo.wait_until_read();
    kill(pid, SIGINT);
    // Two signals of one kind pending at once are one: the second is sent
    // once the first was taken.
    EXPECT_TRUE(test::wait_for([&] { return !signal_pending(pid, SIGINT); }));
    kill(pid, SIGINT);
    // Taken before the rest of the image comes, else the conversion could end.
    EXPECT_TRUE(test::wait_for([&] { return signal_handled(pid, SIGINT); }));
    fifo.finish();  // read on to the next check, unless a wake ended the read first
  };
  const ChildRun result = batch({"low.pal", "high.pal", "slow.raw"}, setup);
  ASSERT_TRUE(started);
  ASSERT_TRUE(result.exited) << describe(result);
  expect_stopped(result, 130, "0 converted, 0 skipped, 0 failed", 1);
  EXPECT_EQ(test::read_file(dir_ / "slow.bmp"), "old");
  expect_no_temporary_files(dir_);
}

// Whether some thread of the process sleeps in poll.
bool polling(pid_t pid) {
  return some_thread(pid, [](const std::string& task) {
    std::ifstream status(task + "/syscall");
    long call = -1;
    return status >> call && (call == SYS_poll || call == SYS_ppoll);
  });
}

// A caller may hand over a non-blocking standard input: a list entry that
// has not fully arrived is waited for, not taken as a path or the end.
TEST_F(BatchTest, NonBlockingListOnStandardInputIsWaitedFor) {
  image("a.raw", 5, 3, 1);
  image("b.raw", 2, 2, 2);
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  ASSERT_EQ(fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
  ASSERT_EQ(write(ends[1], "a.r", 3), 3);
  ChildSetup setup;
  setup.standard_input_descriptor = ends[0];
  setup.while_running = [&](pid_t pid) {
    test::wait_for([&] { return polling(pid) || kill(pid, 0) != 0; });
    EXPECT_EQ(write(ends[1], "aw\nb.raw\n", 9), 9);
    close(ends[1]);
  };
  const ChildRun result = batch({"-f", "-", "low.pal", "high.pal"}, setup);
  close(ends[0]);
  ASSERT_TRUE(result.exited && result.exit_code == 0) << describe(result);
  EXPECT_EQ(result.standard_output, "");
  expect_output_as_idx2bmp("a.raw", "a.bmp");
  expect_output_as_idx2bmp("b.raw", "b.bmp");
}

// Whether the process has a descriptor open on the file at PATH (the same
// file, whatever name the descriptor was opened by).
bool holds_file(pid_t pid, const std::string& path) {
  struct stat file;
  if (stat(path.c_str(), &file) != 0) return false;
  const std::string descriptors = "/proc/" + std::to_string(pid) + "/fd";
  DIR* directory = opendir(descriptors.c_str());
  if (directory == nullptr) return false;
  bool held = false;
  while (const dirent* entry = readdir(directory)) {
    struct stat open_file;
    if (stat((descriptors + "/" + entry->d_name).c_str(), &open_file) == 0 &&
        S_ISREG(open_file.st_mode) && open_file.st_dev == file.st_dev &&
        open_file.st_ino == file.st_ino) {
      held = true;
    }
  }
  closedir(directory);
  return held;
}

// A list that never ends: the stop is honoured while the batch waits for it.
TEST_F(BatchTest, StopWhileWaitingForTheList) {
  image("a.raw", 3, 3);
  ASSERT_EQ(mkfifo((dir_ / "list").c_str(), 0600), 0);
  const int writer = open((dir_ / "list").c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "a.raw\n", 6), 6);
  ChildSetup setup;
  setup.while_running = [&](pid_t pid) {
    // The conversion is over: its output saved, and neither file held any more.
    EXPECT_TRUE(test::wait_for([&] {
      return file_exists(dir_ / "a.bmp") && !holds_file(pid, dir_ / "a.bmp") &&
             !holds_file(pid, dir_ / "a.raw");
    }));
    kill(pid, SIGTERM);
  };
  const ChildRun result = batch({"-f", "list", "low.pal", "high.pal"}, setup);
  close(writer);
  ASSERT_TRUE(result.exited) << describe(result);
  EXPECT_EQ(result.exit_code, 143);
  // What the list's writer would have sent next is not known.
  EXPECT_TRUE(std::regex_match(result.standard_error,
                               std::regex("1 converted, 0 skipped, 0 failed in [0-9.]+ s\n"
                                          "idx2bmp-batch: the images not yet read from the list "
                                          "were not started either; .*\n")))
      << result.standard_error;
  expect_output_as_idx2bmp("a.raw", "a.bmp");
}

// Whether some thread of the process sleeps in a read.
bool sleeping_in_read(pid_t pid) {
  return some_thread(pid, [](const std::string& task) {
    std::ifstream calls(task + "/syscall");
    long call = -1;
    return calls >> call && call == SYS_read && proc_state(task) == "S";
  });
}

// A dry run reads the list on its main thread, which no other thread can
// wake: the stop request itself ends its wait for a list that never ends.
TEST_F(BatchTest, StopWhileADryRunWaitsForTheList) {
  image("a.raw", 3, 3);
  ASSERT_EQ(mkfifo((dir_ / "list").c_str(), 0600), 0);
  const int writer = open((dir_ / "list").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "a.raw\n", 6), 6);
  ChildSetup setup;
  bool waiting = false, ended = false;
  setup.while_running = [&](pid_t pid) {
    waiting = test::wait_for([&] { return sleeping_in_read(pid); });
    kill(pid, SIGTERM);
    ended = test::wait_for([&] { return !sleeping_in_read(pid); });
    close(writer);  // else the test would wait for ever
  };
  const ChildRun result = batch({"-n", "-f", "list", "low.pal", "high.pal"}, setup);
  ASSERT_TRUE(waiting);
  EXPECT_TRUE(ended);
  ASSERT_TRUE(result.exited) << describe(result);
  EXPECT_EQ(result.exit_code, 143);
  EXPECT_EQ(result.standard_output, "a.raw\ta.bmp\tforced\n");
}

// More conversions asked for than the open-file limit leaves descriptors
// for, each replacing an earlier output and flushing its folder: the soft
// limit is raised where the hard one allows it, else fewer run at once, and
// the run says so once. Every image converts either way.
struct DescriptorCase {
  const char* name;
  bool hard;  // the hard limit too: nothing to raise
};

const DescriptorCase kDescriptorCases[] = {{"SoftLimit", false}, {"HardLimit", true}};

class DescriptorTest : public BatchTest, public testing::WithParamInterface<DescriptorCase> {};

TEST_P(DescriptorTest, EveryImageConvertsUnderTheLimit) {
  constexpr int kImages = 400;
  constexpr rlim_t kLimit = 256;
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max < kLimit) GTEST_SKIP() << "the hard limit on open files is below " << kLimit;
  Arguments arguments = {"--fsync", "-j", "120", "low.pal", "high.pal"};
  for (int i = 0; i < kImages; ++i) {
    image(numbered("p", i, ".raw"), 7, 5);
    test::write_file(dir_ / numbered("p", i, ".bmp"), "old");
    arguments.push_back(numbered("p", i, ".raw"));
  }
  ChildSetup setup;
  setup.open_file_limit = kLimit;
  setup.open_file_limit_hard = GetParam().hard;
  const ChildRun result = batch(arguments, setup);
  ASSERT_TRUE(result.exited) << describe(result);
  EXPECT_EQ(result.exit_code, 0) << result.standard_output.substr(0, 400);
  EXPECT_EQ(result.standard_output, "");
  // Raised to a hard limit of 1024 or more, the limit is enough for all.
  std::string fewer =
      "(idx2bmp-batch: only enough file descriptors to run [0-9]+ conversions at once\n)";
  if (GetParam().hard) {
    fewer += "{1}";
  } else {
    fewer += own.rlim_max >= 1024 ? "{0}" : "?";
  }
  EXPECT_TRUE(
      std::regex_match(result.standard_error,
                       std::regex(fewer + "400 converted, 0 skipped, 0 failed in [0-9.]+ s\n")))
      << result.standard_error;
  const Bytes expected = reference("p0.raw", "p0.bmp").output;
  for (int i = 0; i < kImages; ++i)
    ASSERT_EQ(test::read_file(dir_ / numbered("p", i, ".bmp")), expected) << i;
}

INSTANTIATE_NAMED_CASES(Limits, DescriptorTest, testing::ValuesIn(kDescriptorCases));

// Whether the child has ended, without reaping it: the runner still waits
// for it.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

struct NonBlockingStopCase {
  std::string name;
  std::vector<std::string> options;
};

class NonBlockingStopTest : public BatchTest,
                            public testing::WithParamInterface<NonBlockingStopCase> {};

// A non-blocking list whose writer writes nothing more is waited for in
// poll, on the list's own thread (woken by the run) or, in a dry run, on
// the main thread (woken by the request itself): the stop ends that wait
// as it ends a blocked read, without the writer's help.
TEST_P(NonBlockingStopTest, StopEndsTheWait) {
  if (!test::proc_mounted()) GTEST_SKIP() << "no /proc: the batch's poll is seen there";
  image("a.raw", 3, 3);
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  ASSERT_EQ(fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
  ASSERT_EQ(write(ends[1], "a.raw\n", 6), 6);
  ChildSetup setup;
  setup.standard_input_descriptor = ends[0];
  bool waiting = false, ended = false;
  setup.while_running = [&](pid_t pid) {
    waiting = test::wait_for([&] { return polling(pid); });
    kill(pid, SIGTERM);
    ended = test::wait_for([&] { return has_ended(pid); });
    close(ends[1]);  // else a run that missed the stop would wait for ever
  };
  std::vector<std::string> arguments = GetParam().options;
  for (const char* word : {"-f", "-", "low.pal", "high.pal"}) arguments.push_back(word);
  const ChildRun result = batch(arguments, setup);
  close(ends[0]);
  ASSERT_TRUE(waiting);
  EXPECT_TRUE(ended) << "the stop did not end the wait for the list";
  ASSERT_TRUE(result.exited) << describe(result);
  EXPECT_EQ(result.exit_code, 143);
}

const NonBlockingStopCase kNonBlockingStopCases[] = {
    {"ListThread", {}},
    {"DryRun", {"-n"}},
};
INSTANTIATE_NAMED_CASES(Lists, NonBlockingStopTest, testing::ValuesIn(kNonBlockingStopCases));

// Sets the file's modification time, in seconds since the epoch.
void set_modification_time(const std::string& path, time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Writes the file's new content into it, as damage would, and puts its
// modification time back to the nanosecond.
void rewrite_keeping_its_date(const std::string& path, const Bytes& content) {
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0) << path;
  test::write_file(path, content);
  const timespec times[2] = {status.st_atim, status.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// After a stop the counts of the summary and the outcomes of the joblog
// agree. A list that is a regular file is read to its end after it, without
// converting, so that the joblog has a line for every image listed; the
// rest of a pipe may never come, and the summary says it is unknown.
std::map<std::string, std::size_t> outcome_counts(const std::string& joblog) {
  std::map<std::string, std::size_t> counts;
  for (const auto& record : joblog_records(joblog)) ++counts[record.at(2)];
  return counts;
}

struct StoppedList {
  ChildRun result;
  std::string joblog;
};

class StoppedListTest : public BatchTest {
 protected:
  // A run whose list starts with slow.raw, stopped by SIGINT while slow.raw
  // is read.
  StoppedList stop_run_over_list(ChildSetup setup, const Arguments& arguments) {
    const std::string directory = dir_.path();
    const Bytes content = reference::image_file(512, 512, Bytes(512 * 512, '\x05'));
    FifoImage fifo(directory + "/slow.raw", content);
    const auto given = setup.while_running;
    setup.while_running = [&](pid_t pid) {
      EXPECT_TRUE(fifo.wait_until_read());
      kill(pid, SIGINT);
      EXPECT_TRUE(test::wait_for([&] { return signal_handled(pid, SIGINT); }));
      fifo.finish();
      if (given) given(pid);
    };
    StoppedList run{batch(arguments, setup), ""};
    run.joblog = test::read_file(directory + "/log.tsv");
    return run;
  }
};

TEST_F(StoppedListTest, StoppedRunOverAListFileLogsEveryListedImage) {
  std::string list = "slow.raw\n";
  constexpr std::size_t kRest = 3000;
  for (std::size_t i = 0; i < kRest; ++i) list += "image " + std::to_string(i) + ".raw\n";
  test::write_file(dir_ / "list.txt", list);
  const StoppedList run = stop_run_over_list(
      {}, {"-j", "1", "-f", "list.txt", "--joblog=log.tsv", "low.pal", "high.pal"});
  ASSERT_TRUE(run.result.exited) << describe(run.result);
  EXPECT_EQ(run.result.exit_code, 130);
  EXPECT_TRUE(std::regex_match(run.result.standard_error,
                               std::regex("1 converted, 0 skipped, 0 failed in [0-9.]+ s\n"
                                          "idx2bmp-batch: 3000 not started\n")))
      << run.result.standard_error;
  EXPECT_EQ(outcome_counts(run.joblog),
            (std::map<std::string, std::size_t>{{"converted", 1}, {"not-started", kRest}}));
  std::vector<std::string> logged;
  for (const auto& record : joblog_records(run.joblog)) logged.push_back(record.at(0));
  std::vector<std::string> listed = {"slow.raw"};
  for (std::size_t i = 0; i < kRest; ++i) listed.push_back("image " + std::to_string(i) + ".raw");
  std::sort(logged.begin(), logged.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(logged, listed);
}

TEST_F(StoppedListTest, StoppedRunOverAPipeSaysTheRestIsUnknown) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  ASSERT_EQ(write(ends[1], "slow.raw\nb.raw\n", 16), 16);
  ChildSetup setup;
  setup.standard_input_descriptor = ends[0];
  const StoppedList run =
      stop_run_over_list(setup, {"-j", "1", "-f", "-", "--joblog=log.tsv", "low.pal", "high.pal"});
  close(ends[0]);
  close(ends[1]);
  ASSERT_TRUE(run.result.exited) << describe(run.result);
  EXPECT_EQ(run.result.exit_code, 130);
  std::smatch counted;
  ASSERT_TRUE(std::regex_match(
      run.result.standard_error, counted,
      std::regex("1 converted, 0 skipped, 0 failed in [0-9.]+ s\n"
                 "(?:idx2bmp-batch: ([0-9]+) not started\n)?"
                 "idx2bmp-batch: the images not yet read from the list were not started either; "
                 "how many is unknown \\(a list that is not a regular file is not read on after "
                 "a stop\\)\n")))
      << run.result.standard_error;
  const std::size_t not_started = counted[1].matched ? std::stoul(counted[1].str()) : 0;
  std::map<std::string, std::size_t> expected{{"converted", 1}};
  if (not_started != 0) expected["not-started"] = not_started;
  EXPECT_EQ(outcome_counts(run.joblog), expected);
}

// The joblog says why each image failed, in the same fixed words on every
// system; the reports stay idx2bmp's, word for word.
TEST_F(BatchTest, WindowsJoblogSaysWhyEachImageFailed) {
  ASSERT_EQ(mkdir((dir_ / "folder.raw").c_str(), 0700), 0);
  ASSERT_EQ(symlink("nowhere.raw", (dir_ / "dangling.raw").c_str()), 0);
  // 304 bytes whose header claims 65535 x 65000 pixels.
  test::write_file(dir_ / "huge.raw", Bytes("\xff\xff\xfd\xe8", 4) + Bytes(300, '\x01'));
  image("into-folder.raw", 2, 2, 1);
  ASSERT_EQ(mkdir((dir_ / "into-folder.bmp").c_str(), 0700), 0);
  image("unreadable.raw", 2, 2, 1);
  ASSERT_EQ(chmod((dir_ / "unreadable.raw").c_str(), 0), 0);
  image("fine.raw", 2, 2, 1);
  const std::map<std::string, std::string> expected_reasons = {
      {"missing.raw", "no such file"},
      {"dangling.raw", "no such file"},
      {"folder.raw", "is a directory"},
      {"huge.raw", "picture too large: 65535 x 65000 pixels, a bitmap of 12779520054 bytes"},
      {"into-folder.raw", "is a directory"},
      // Anyone may read anything as root.
      {"unreadable.raw", geteuid() == 0 ? "" : "permission denied"},
      {"fine.raw", ""},
  };
  Arguments arguments = {"-j1", "--joblog=log.tsv", "low.pal", "high.pal"};
  for (const auto& [name, reason] : expected_reasons) arguments.push_back(name);
  const ChildRun result = batch(arguments);
  ASSERT_TRUE(result.exited && result.exit_code == 1) << describe(result);
  std::map<std::string, std::string> reasons;
  for (const auto& record : joblog_records(test::read_file(dir_ / "log.tsv")))
    reasons[record.at(0)] = record.at(6);
  EXPECT_EQ(reasons, expected_reasons);
  // The reports are the ones without reasons: idx2bmp's.
  EXPECT_NE(result.standard_output.find("\nCannot open file folder.raw.\r\n"), std::string::npos);
  EXPECT_NE(result.standard_output.find("\nCannot create file into-folder.bmp.\r\n"),
            std::string::npos);
  EXPECT_NE(result.standard_output.find("\nOut of system resources.\r\n"), std::string::npos);
  for (const auto& [name, reason] : expected_reasons) {
    if (!reason.empty()) {
      EXPECT_EQ(result.standard_output.find(reason), std::string::npos) << reason;
    }
  }
}

// The joblog records the bytes each image lacked (header and pixels); the
// summary counts the short images. With --strict a short image fails
// instead, before its output is made, and with -u an output that is up to
// date is still skipped unread.
TEST_F(BatchTest, WindowsShortImagesAreSeenAndStrictFailsThem) {
  image("whole.raw", 3, 2, 1);
  test::write_file(dir_ / "empty.raw", "");
  test::write_file(dir_ / "none.raw", Bytes("\x00\x00\x00\x05", 4));  // 0 x 5: nothing lacks
  test::write_file(dir_ / "header.raw", Bytes("\x00\x02\x00", 3));    // 2 x 0, a byte short
  image("cut.raw", 4, 4, 2, 6);
  const std::map<std::string, std::string> lacked = {{"whole.raw", "0"},
                                                     {"empty.raw", "4"},
                                                     {"none.raw", "0"},
                                                     {"header.raw", "1"},
                                                     {"cut.raw", "6"}};
  Arguments arguments = {"-j1",     "--progress", "--joblog=log.tsv", "--failed-list=failed",
                         "low.pal", "high.pal"};
  for (const auto& [name, bytes] : lacked) arguments.push_back(name);
  const auto lacked_in_log = [&] {
    std::map<std::string, std::string> seen;
    for (const auto& record : joblog_records(test::read_file(dir_ / "log.tsv")))
      seen[record.at(0)] = record.at(2) + " " + record.at(7);
    return seen;
  };
  const ChildRun completed = batch(arguments);
  ASSERT_TRUE(completed.exited && completed.exit_code == 0) << describe(completed);
  std::map<std::string, std::string> expected;
  for (const auto& [name, bytes] : lacked) expected[name] = "converted " + bytes;
  EXPECT_EQ(lacked_in_log(), expected);
  EXPECT_NE(
      completed.standard_error.find(
          "\nidx2bmp-batch: 3 short images (fewer bytes than the header claims), completed\n"),
      std::string::npos)
      << completed.standard_error;
  for (const auto& [name, bytes] : lacked) {
    expect_output_as_idx2bmp(name, name.substr(0, name.size() - 4) + ".bmp");
  }

  // Strict: the short ones fail, their earlier outputs kept.
  for (const char* output : {"empty.bmp", "header.bmp", "cut.bmp"})
    test::write_file(dir_ / output, "old");
  arguments.insert(arguments.begin(), "--strict");
  const ChildRun strict = batch(arguments);
  ASSERT_TRUE(strict.exited && strict.exit_code == 1) << describe(strict);
  for (const char* name : {"empty.raw", "header.raw", "cut.raw"}) {
    expected[name] = "failed " + lacked.at(name);
    EXPECT_EQ(test::read_file(dir_ / (std::string(name, std::strlen(name) - 4) + ".bmp")), "old");
  }
  EXPECT_EQ(lacked_in_log(), expected);
  EXPECT_EQ(test::read_file(dir_ / "failed"), "cut.raw\nempty.raw\nheader.raw\n");
  EXPECT_EQ(without_addresses(strict.standard_output),
            "Failed image: cut.raw\nException EReadError in module " + module_ +
                " at XXXXXXXX.\nImage short by 6 bytes.\r\n"
                "Failed image: empty.raw\nException EReadError in module " +
                module_ +
                " at XXXXXXXX.\nImage short by 4 bytes.\r\n"
                "Failed image: header.raw\nException EReadError in module " +
                module_ + " at XXXXXXXX.\nImage short by 1 byte.\r\n");
  EXPECT_NE(strict.standard_error.find(" 3 failed in "), std::string::npos)
      << strict.standard_error;
  EXPECT_NE(strict.standard_error.find(
                "\nidx2bmp-batch: 3 short images (fewer bytes than the header claims), failed\n"),
            std::string::npos)
      << strict.standard_error;
  std::map<std::string, std::string> reasons;
  for (const auto& record : joblog_records(test::read_file(dir_ / "log.tsv")))
    reasons[record.at(0)] = record.at(6);
  EXPECT_EQ(reasons.at("cut.raw"), "short image");

  // -u looks at times and the palette record only: an output made from the
  // short image, newer than it, is skipped even under --strict.
  const ChildRun made = batch({"low.pal", "high.pal", "cut.raw"});
  ASSERT_TRUE(made.exited && made.exit_code == 0) << describe(made);
  set_modification_time(dir_ / "cut.raw", 1000000000);
  const ChildRun update =
      batch({"--strict", "-u", "--joblog=log.tsv", "low.pal", "high.pal", "cut.raw"});
  ASSERT_TRUE(update.exited && update.exit_code == 0) << describe(update);
  EXPECT_EQ(lacked_in_log(), (std::map<std::string, std::string>{{"cut.raw", "skipped "}}));
}

// The environment variable set while it lives: the test's children inherit it.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  ~ScopedVariable() { unsetenv(name_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
};

// What inotify reports of a file or folder: opens of a file, files made in
// a folder, as they come.
class FileWatch {
 public:
  FileWatch(const std::string& path, std::uint32_t events)
      : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ < 0 || inotify_add_watch(fd_, path.c_str(), events) < 0)
      throw std::runtime_error("inotify failed on " + path);
  }
  ~FileWatch() { close(fd_); }
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // Waits up to 20 s for an event, named as found() wants when it has a
  // name; true when one came. Counts every event read on the way.
  bool wait_for(const std::function<bool(const std::string&)>& found = {}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      alignas(inotify_event) char buffer[4096];
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      bool matched = false;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        ++events_;
        if (!found || (event->len > 0 && found(event->name))) matched = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
      if (matched) return true;
    }
    return false;
  }
  // Waits until count events in all have come.
  bool wait_for_events(std::size_t count) {
    while (events_ < count) {
      if (!wait_for()) return false;
    }
    return true;
  }

 private:
  int fd_;
  std::size_t events_ = 0;
};

// Whether the process holds a lock on the file: a line of /proc/locks
// ("1: FLOCK ADVISORY WRITE PID MAJOR:MINOR:INODE 0 EOF") names both.
// Stops the process and waits until it is stopped (state T in /proc).
void stop_and_wait(pid_t pid) {
  kill(pid, SIGSTOP);
  test::wait_for([&] {
    const std::string state = proc_state("/proc/" + std::to_string(pid));
    return state.empty() || state == "T" || state == "Z";
  });
}

bool locks_file(pid_t pid, const std::string& path) {
  struct stat file;
  if (stat(path.c_str(), &file) != 0) return false;
  const std::string inode = ":" + std::to_string(file.st_ino);
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, owner, device;
    fields >> number >> kind >> mode >> access >> owner >> device;
    if (owner == std::to_string(pid) && device.size() > inode.size() &&
        device.compare(device.size() - inode.size(), inode.size(), inode) == 0)
      return true;
  }
  return false;
}

bool is_temporary(const std::string& name) {
  return name.find(".idx2bmp-tmp") != std::string::npos;
}

// An output held elsewhere for longer than the wait's limit is not
// replaced (EFCreateError, the old file kept), nor checked (EFOpenError);
// the others still are. A check finds b.bmp missing.
struct HeldOutputCase {
  const char* name;
  const char* option;        // before the tables, or ""
  const char* first_output;  // what the run prints for b.raw, before the failure
  const char* failure;       // the report's last two lines for a.raw
};

const HeldOutputCase kHeldOutputCases[] = {
    {"Converted", "", "", "EFCreateError in module @ at XXXXXXXX.\nCannot create file a.bmp.\r\n"},
    {"Checked", "--check", "b.bmp\tmissing\n",
     "EFOpenError in module @ at XXXXXXXX.\nCannot open file a.bmp.\r\n"},
};

class HeldOutputTest : public BatchTest, public testing::WithParamInterface<HeldOutputCase> {};

TEST_P(HeldOutputTest, WindowsHeldOutput) {
  const HeldOutputCase& c = GetParam();
  image("a.raw", 4, 3, 1);
  image("b.raw", 2, 2, 2);
  test::write_file(dir_ / "a.bmp", "old");
  const ScopedVariable limit("IDX2BMP_TEST_HELD_WAIT_MS", "300");
  Arguments arguments = {"--joblog=log.tsv", "low.pal", "high.pal", "a.raw", "b.raw"};
  if (*c.option != '\0') arguments.insert(arguments.begin(), c.option);
  const auto started = std::chrono::steady_clock::now();
  ChildRun result;
  if (!program_under_test().run_raw.empty()) {
    // Wine locks nothing against Linux processes: hold it from a Windows one.
    std::string line = "idx2bmp-batch.exe";
    for (const std::string& argument : arguments) line += " " + argument;
    test::write_file(dir_ / "line.txt", line);
    ChildSetup setup;
    setup.working_directory = dir_.path();
    result = program_under_test().run_line("line.txt", {"a.bmp"}, setup);
  } else {
    const int held = open((dir_ / "a.bmp").c_str(), O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    result = batch(arguments);
    close(held);
  }
  // It was waited for, up to the limit.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  // A refused lock or share mode, in one word on every system.
  std::map<std::string, std::string> reasons;
  for (const auto& record : joblog_records(test::read_file(dir_ / "log.tsv")))
    reasons[record.at(0)] = record.at(6);
  EXPECT_EQ(reasons, (std::map<std::string, std::string>{{"a.raw", "held by another process"},
                                                         {"b.raw", ""}}));
  ASSERT_TRUE(result.exited && result.exit_code == 1) << describe(result);
  std::string failure = c.failure;
  failure.replace(failure.find('@'), 1, module_);
  EXPECT_EQ(without_addresses(result.standard_output),
            c.first_output + ("Failed image: a.raw\nException " + failure));
  EXPECT_EQ(test::read_file(dir_ / "a.bmp"), "old");
  if (*c.option == '\0')
    expect_output_as_idx2bmp("b.raw", "b.bmp");
  else
    EXPECT_FALSE(file_exists(dir_ / "b.bmp"));
}

INSTANTIATE_NAMED_CASES(Outputs, HeldOutputTest, testing::ValuesIn(kHeldOutputCases));

// Two runs over one tree at once, the first with -u: while it holds an
// output, the second waits for it. With -u the second then skips it when
// the first made it up to date, or converts it when the first left it as
// it was (killed); a check then finds it right, or the old file different.
struct MeetingCase {
  const char* name;
  bool first_finishes;
  const char* second_option;
  const char* second_outcome;
  const char* second_output;  // exit 0 when empty, else 1
};

const MeetingCase kMeetingCases[] = {
    {"SkipsWhatTheOtherConverted", true, "-u", "skipped", ""},
    {"ConvertsWhatTheOtherLeft", false, "-u", "converted", ""},
    {"ChecksWhatTheOtherConverted", true, "--check", "right", ""},
    {"ChecksWhatTheOtherLeft", false, "--check", "different",
     "big.bmp\tdiffers in length: 3 bytes, 75000054 made\n"},
};

class MeetingTest : public BatchTest, public testing::WithParamInterface<MeetingCase> {};

TEST_P(MeetingTest, WindowsRunsThatMeetWaitForEachOther) {
  const MeetingCase& c = GetParam();
  image("big.raw", 5000, 5000, 1);
  const std::string output = dir_ / "big.bmp";
  test::write_file(output, "old");
  set_modification_time(output, 1000000);
  FileWatch made(dir_.path(), IN_CREATE);
  FileWatch opened_first(output, IN_OPEN);
  ChildRun second;
  bool held = false, waited = false;
  ChildSetup first_setup;
  first_setup.killed_by_the_test = !c.first_finishes;
  first_setup.while_running = [&](pid_t first) {
    // The first run holds big.bmp: under Wine once its temporary file is
    // made (named from the start there), natively once it has locked it.
    if (program_under_test().under_launcher()) {
      held = made.wait_for(is_temporary);
      stop_and_wait(first);
    } else {
      // Stopped as soon as it opens the output, then let go a little at a
      // time until it holds the lock: between two looks at /proc/locks a
      // busy machine could let it finish the whole conversion.
      held = opened_first.wait_for_events(1);
      stop_and_wait(first);
      for (int step = 0; held && !locks_file(first, output) && step < 2000; ++step) {
        kill(first, SIGCONT);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        stop_and_wait(first);
      }
      held = held && locks_file(first, output);
    }
    if (!held) return;
    FileWatch opened(output, IN_OPEN);
    ChildSetup second_setup;
    second_setup.while_running = [&](pid_t) {
      // A few looks at it, each refused: the second run waits.
      waited = opened.wait_for_events(4);
      kill(first, c.first_finishes ? SIGCONT : SIGKILL);
    };
    second = batch({c.second_option, "--joblog=second.tsv", "low.pal", "high.pal", "big.raw"},
                   second_setup);
    if (c.first_finishes) kill(first, SIGCONT);
  };
  const ChildRun first =
      batch({"-u", "--joblog=first.tsv", "low.pal", "high.pal", "big.raw"}, first_setup);
  ASSERT_TRUE(held);
  EXPECT_TRUE(waited);
  const bool all_right = *c.second_output == '\0';
  ASSERT_TRUE(second.exited && second.exit_code == (all_right ? 0 : 1)) << describe(second);
  EXPECT_EQ(second.standard_output, c.second_output);
  EXPECT_EQ(outcomes(test::read_file(dir_ / "second.tsv")),
            (std::map<std::string, std::string>{{"big.raw", c.second_outcome}}));
  if (c.first_finishes) {
    ASSERT_TRUE(first.exited && first.exit_code == 0) << describe(first);
    EXPECT_EQ(outcomes(test::read_file(dir_ / "first.tsv")),
              (std::map<std::string, std::string>{{"big.raw", "converted"}}));
  }
  if (all_right)
    expect_output_as_idx2bmp("big.raw", "big.bmp");
  else
    EXPECT_EQ(test::read_file(dir_ / "big.bmp"), "old");
}

INSTANTIATE_NAMED_CASES(Runs, MeetingTest, testing::ValuesIn(kMeetingCases));

// One image under several spellings in one run: each conversion waits for
// the one holding the output, and none fails.
TEST_F(BatchTest, WindowsOneImageUnderSeveralSpellings) {
  image("x.raw", 1000, 1000, 1);
  test::write_file(dir_ / "x.bmp", "old");
  Arguments arguments = {"-j", "8", "--progress", "low.pal", "high.pal"};
  std::string spelling = "x.raw";
  for (int i = 0; i < 8; ++i, spelling = "./" + spelling) arguments.push_back(spelling);
  const ChildRun result = batch(arguments);
  ASSERT_TRUE(result.exited && result.exit_code == 0) << describe(result);
  EXPECT_EQ(result.standard_output, "");
  EXPECT_TRUE(std::regex_search(result.standard_error,
                                std::regex("8 converted, 0 skipped, 0 failed in [0-9.]+ s\n$")))
      << result.standard_error;
  expect_output_as_idx2bmp("x.raw", "x.bmp");
}

// A stop ends the wait for a held output at once, in a conversion or a
// check: the image is not started, its output left as it was, and the
// joblog says why.
struct StoppedWaitCase {
  const char* name;
  const char* option;  // before the tables, or ""
  const char* counts;  // the summary's counts, before " in T s"
};

const StoppedWaitCase kStoppedWaitCases[] = {
    {"Converting", "", "0 converted, 0 skipped, 0 failed"},
    {"Checking", "--check", "0 right, 0 missing, 0 different, 0 skipped, 0 failed"},
};

class StoppedWaitTest : public BatchTest, public testing::WithParamInterface<StoppedWaitCase> {};

TEST_P(StoppedWaitTest, StopEndsTheWaitForAHeldOutput) {
  const StoppedWaitCase& c = GetParam();
  image("a.raw", 4, 3, 1);
  test::write_file(dir_ / "a.bmp", "old");
  const int holder = open((dir_ / "a.bmp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  FileWatch opened(dir_ / "a.bmp", IN_OPEN);
  ChildSetup setup;
  setup.timeout = std::chrono::seconds(30);  // well within the wait's limit
  bool waiting = false;
  setup.while_running = [&](pid_t pid) {
    waiting = opened.wait_for_events(3);
    kill(pid, SIGTERM);
  };
  Arguments arguments = {"--joblog=log.tsv", "low.pal", "high.pal", "a.raw"};
  if (*c.option != '\0') arguments.insert(arguments.begin(), c.option);
  const ChildRun result = batch(arguments, setup);
  close(holder);
  ASSERT_TRUE(waiting);
  ASSERT_TRUE(result.exited) << describe(result);
  expect_stopped(result, 143, c.counts, 1);
  const auto records = joblog_records(test::read_file(dir_ / "log.tsv"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at(2), "not-started");
  EXPECT_EQ(records[0].at(4), "held by another process");
  EXPECT_EQ(test::read_file(dir_ / "a.bmp"), "old");
}

INSTANTIATE_NAMED_CASES(Held, StoppedWaitTest, testing::ValuesIn(kStoppedWaitCases));

// An image that is a pipe whose writer holds it open and sends nothing: the
// second stop wakes the conversion blocked reading it, and the run ends
// with its summary, its status and a joblog line for each image.
TEST_F(BatchTest, SecondInterruptWakesAConversionBlockedOnItsImage) {
  ASSERT_EQ(mkfifo((dir_ / "silent.raw").c_str(), 0600), 0);
  const int writer = open((dir_ / "silent.raw").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  test::write_file(dir_ / "silent.bmp", "old");
  image("later.raw", 3, 3);
  ChildSetup setup;
  setup.timeout = std::chrono::seconds(20);
  bool blocked = false;
  setup.while_running = [&](pid_t pid) {
    blocked = test::wait_for([&] { return sleeping_in_read(pid); });
    for (int stop = 0; stop < 2; ++stop) {
      kill(pid, SIGINT);
      EXPECT_TRUE(test::wait_for([&] { return signal_handled(pid, SIGINT); }));
    }
  };
  const ChildRun result = batch(
      {"-j", "1", "--joblog=jobs.tsv", "low.pal", "high.pal", "silent.raw", "later.raw"}, setup);
  close(writer);
  ASSERT_TRUE(blocked);
  ASSERT_TRUE(result.exited) << describe(result);
  expect_stopped(result, 130, "0 converted, 0 skipped, 0 failed", 2);
  const std::map<std::string, std::string> expected = {{"silent.raw", "not-started"},
                                                       {"later.raw", "not-started"}};
  EXPECT_EQ(outcomes(test::read_file(dir_ / "jobs.tsv")), expected);
  EXPECT_EQ(test::read_file(dir_ / "silent.bmp"), "old");
  EXPECT_FALSE(file_exists(dir_ / "later.bmp"));
  expect_no_temporary_files(dir_);
}

// -u converts an image whose output is missing or older than the image or
// either table, and skips the rest, as make decides; a temporary file left
// by a killed run is never taken for an output.
TEST_F(BatchTest, UpdateConvertsOnlyWhatIsNotDone) {
  for (const char* name : {"a.raw", "b.raw", "c.raw", "d.raw"})
    image(name, 6, 4, static_cast<unsigned>(name[0]));
  const Arguments arguments = {"-u",      "--progress", "--joblog=log.tsv",
                               "low.pal", "high.pal",   "a.raw",
                               "b.raw",   "c.raw",      "d.raw"};
  ChildRun first = batch(arguments);
  ASSERT_TRUE(first.exited && first.exit_code == 0) << describe(first);
  for (const char* name : {"a.raw", "b.raw", "c.raw", "d.raw"})
    set_modification_time(dir_ / name, 1000000);
  for (const char* name : {"low.pal", "high.pal"}) set_modification_time(dir_ / name, 1000000);
  for (const char* name : {"a.bmp", "b.bmp", "c.bmp", "d.bmp"})
    set_modification_time(dir_ / name, 2000000);
  set_modification_time(dir_ / "b.raw", 3000000);  // changed since
  ASSERT_EQ(unlink((dir_ / "c.bmp").c_str()), 0);  // interrupted
  test::write_file(dir_ / "c.bmp.0123456789abcdef.idx2bmp-tmp", "part");
  set_modification_time(dir_ / "d.raw", 2000000);  // as old as its output: done
  test::write_file(dir_ / "a.bmp", "kept");        // proves a.bmp is not written again
  set_modification_time(dir_ / "a.bmp", 2000000);
  for (const char* name : {"a.bmp", "b.bmp", "d.bmp"}) enter_as_made(name);

  const ChildRun second = batch(arguments);
  ASSERT_TRUE(second.exited && second.exit_code == 0) << describe(second);
  EXPECT_TRUE(std::regex_match(second.standard_error,
                               std::regex("2 converted, 2 skipped, 0 failed in [0-9.]+ s\n")))
      << second.standard_error;
  EXPECT_EQ(outcomes(test::read_file(dir_ / "log.tsv")),
            (std::map<std::string, std::string>{{"a.raw", "skipped"},
                                                {"b.raw", "converted"},
                                                {"c.raw", "converted"},
                                                {"d.raw", "skipped"}}));
  EXPECT_EQ(test::read_file(dir_ / "a.bmp"), "kept");
  expect_output_as_idx2bmp("b.raw", "b.bmp");
  expect_output_as_idx2bmp("c.raw", "c.bmp");

  // A newer table makes every output out of date.
  set_modification_time(dir_ / "high.pal", time(nullptr) + 3600);
  const ChildRun third = batch(arguments);
  ASSERT_TRUE(third.exited && third.exit_code == 0) << describe(third);
  EXPECT_TRUE(std::regex_match(third.standard_error,
                               std::regex("4 converted, 0 skipped, 0 failed in [0-9.]+ s\n")))
      << third.standard_error;
  expect_output_as_idx2bmp("a.raw", "a.bmp");
}

// -u over a list long enough to be looked at block by block: two images
// with the same output on either side of a block's end go in list order,
// and a dry run, one job and several decide alike.
TEST_F(BatchTest, UpdateAcrossBlocksOfTheList) {
  image("done.raw", 2, 2, 1);
  image("twice.raw", 3, 2, 2);
  image("twice.dat", 2, 3, 3);  // the same output as twice.raw
  image("new.raw", 2, 2, 4);
  for (const char* name : {"low.pal", "high.pal", "done.raw", "twice.raw"})
    set_modification_time(dir_ / name, 1000000);
  test::write_file(dir_ / "done.bmp", "kept");
  set_modification_time(dir_ / "done.bmp", 2000000);
  enter_as_made("done.bmp");
  // Newer than twice.bmp however often it is written.
  set_modification_time(dir_ / "twice.dat", time(nullptr) + 3600);
  // A block is 2048 entries: the pair sits across the first one's end.
  std::string list;
  for (int i = 0; i < 2047; ++i) list += "done.raw\n";
  list += "twice.raw\ntwice.dat\nnew.raw\n";
  for (int i = 0; i < 50; ++i) list += "done.raw\n";
  test::write_file(dir_ / "list.txt", list);

  const ChildRun dry = batch({"-n", "-u", "-f", "list.txt", "low.pal", "high.pal"});
  ASSERT_TRUE(dry.exited && dry.exit_code == 0) << describe(dry);
  EXPECT_EQ(dry.standard_output,
            "twice.raw\ttwice.bmp\tmissing\ntwice.dat\ttwice.bmp\tmissing\n"
            "new.raw\tnew.bmp\tmissing\n");
  EXPECT_EQ(dry.standard_error, "3 would be converted, 2097 up to date\n");
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    for (const char* name : {"twice.bmp", "new.bmp"}) unlink((dir_ / name).c_str());
    const ChildRun run =
        batch({"-u", "--progress", "-j", jobs, "-f", "list.txt", "low.pal", "high.pal"});
    ASSERT_TRUE(run.exited && run.exit_code == 0) << describe(run);
    EXPECT_TRUE(std::regex_match(run.standard_error,
                                 std::regex("3 converted, 2097 skipped, 0 failed in [0-9.]+ s\n")))
        << run.standard_error;
    EXPECT_EQ(test::read_file(dir_ / "done.bmp"), "kept");
    EXPECT_EQ(test::read_file(dir_ / "twice.bmp"), reference("twice.dat", "twice.bmp").output);
    expect_output_as_idx2bmp("new.raw", "new.bmp");
  }
}

// -o DIR: each output at the image's path under DIR, directories made, an
// absolute path placed without its leading slash, and a path with a ".."
// component refused with nothing written.
TEST_F(BatchTest, OutputTree) {
  ASSERT_EQ(mkdir((dir_ / "in").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir_ / "in/x").c_str(), 0700), 0);
  image("in/x/p.raw", 7, 3, 1);
  image("p.raw", 7, 3, 1);  // the same, for the reference
  image("q.raw", 3, 5, 2);
  image("abs.raw", 2, 2, 3);
  const std::string absolute = dir_ / "abs.raw";
  const auto before = test::snapshot(dir_.path());
  const ChildRun result =
      batch({"-o", "out", "low.pal", "high.pal", "in/x/p.raw", "q.raw", absolute, "in/../q.raw"});
  ASSERT_TRUE(result.exited && result.exit_code == 1) << describe(result);
  EXPECT_TRUE(std::regex_match(
      without_addresses(result.standard_output),
      std::regex("Failed image: in/\\.\\./q\\.raw\nException EFCreateError in module " + module_ +
                 " at XXXXXXXX\\.\nCannot create file out/in/\\.\\./q\\.bmp\\.\r\n")))
      << result.standard_output;
  EXPECT_EQ(test::read_file(dir_ / "out/in/x/p.bmp"), reference("p.raw", "p.bmp").output);
  EXPECT_EQ(test::read_file(dir_ / "out/q.bmp"), reference("q.raw", "q.bmp").output);
  EXPECT_EQ(test::read_file(dir_ / ("out" + dir_.path() + "/abs.bmp")),
            reference("abs.raw", "abs.bmp").output);
  // Beside the images, nothing changed.
  const auto after = test::snapshot(dir_.path());
  for (const auto& [name, bytes] : after) {
    if (name.find("out") == std::string::npos) {
      EXPECT_TRUE(before.count(name) && before.at(name) == bytes) << name;
    }
  }
  for (const auto& [name, bytes] : before) EXPECT_TRUE(after.count(name)) << name;
}

// -n prints each image, its output and why it would be converted, escaped
// as in the joblog, one a line, then the counts on standard error, and
// touches nothing; with -u only what would be converted; with --shard only
// the task's share.
TEST_F(BatchTest, DryRunShowsWhatWouldBeConverted) {
  image("a.raw", 3, 3, 1);
  image("b\tc.raw", 3, 3, 2);
  image("d.raw", 3, 3, 3);
  test::write_file(dir_ / "d.bmp", "done");
  for (const char* name : {"low.pal", "high.pal", "d.raw"})
    set_modification_time(dir_ / name, 1000000);
  enter_as_made("d.bmp");
  test::write_file(dir_ / "list.txt", "a.raw\n" + std::string(70000, 'x') + "\n");
  const auto before = test::snapshot(dir_.path());
  const ChildRun all =
      batch({"-n", "-u", "-o", "out", "low.pal", "high.pal", "a.raw", "b\tc.raw", "d.raw"});
  ASSERT_TRUE(all.exited && all.exit_code == 0) << describe(all);
  EXPECT_EQ(all.standard_output,
            "a.raw\tout/a.bmp\tmissing\nb\\tc.raw\tout/b\\tc.bmp\tmissing\n"
            "d.raw\tout/d.bmp\tmissing\n");
  EXPECT_EQ(all.standard_error, "3 would be converted, 0 up to date\n");
  const ChildRun update =
      batch({"--dry-run", "-u", "low.pal", "high.pal", "a.raw", "b\tc.raw", "d.raw"});
  ASSERT_TRUE(update.exited && update.exit_code == 0) << describe(update);
  EXPECT_EQ(update.standard_output, "a.raw\ta.bmp\tmissing\nb\\tc.raw\tb\\tc.bmp\tmissing\n");
  EXPECT_EQ(update.standard_error, "2 would be converted, 1 up to date\n");
  const ChildRun share =
      batch({"-n", "--shard=2/2", "low.pal", "high.pal", "a.raw", "b\tc.raw", "d.raw"});
  ASSERT_TRUE(share.exited && share.exit_code == 0) << describe(share);
  EXPECT_EQ(share.standard_output, "b\\tc.raw\tb\\tc.bmp\tforced\n");
  // A list entry no path can be fails as in a conversion, and is counted so.
  const ChildRun failing = batch({"-n", "-f", "list.txt", "low.pal", "high.pal"});
  ASSERT_TRUE(failing.exited && failing.exit_code == 1) << describe(failing);
  EXPECT_EQ(failing.standard_output.rfind("a.raw\ta.bmp\tforced\nFailed image: xxx", 0), 0u)
      << failing.standard_output;
  EXPECT_EQ(failing.standard_error, "1 would be converted, 0 up to date, 1 failed\n");
  // A dry run starts no thread, so it takes no room for the jobs it names.
  const ChildRun many = batch({"-n", "-j", "4000000000", "low.pal", "high.pal", "a.raw"});
  ASSERT_TRUE(many.exited && many.exit_code == 0) << describe(many);
  EXPECT_EQ(many.standard_output, "a.raw\ta.bmp\tforced\n");
  EXPECT_EQ(test::snapshot(dir_.path()), before);
}

// Why -n says an image would be converted: make's rule, the image's reason
// before a table's; without -u every image, "forced".
struct DryRunCase {
  const char* name;
  bool update;
  std::optional<time_t> image_time;   // none: no image
  std::optional<time_t> output_time;  // none: no output
  bool recorded;                      // the output entered in the palette record as made
  time_t table_time;                  // of the high table; the low one is older
  const char* line;                   // what follows "x.raw\tx.bmp\t"; "" for none
  const char* counts;
};

// clang-format off
const DryRunCase kDryRunCases[] = {
    {"Missing", true, 1000000, std::nullopt, true, 1000000, "missing", "1 would be converted, 0 up to date"},
    {"OlderThanImage", true, 3000000, 2000000, true, 1000000, "older than image", "1 would be converted, 0 up to date"},
    {"OlderThanATable", true, 1000000, 2000000, true, 3000000, "older than a table", "1 would be converted, 0 up to date"},
    {"OlderThanBoth", true, 3000000, 2000000, true, 3000000, "older than image", "1 would be converted, 0 up to date"},
    {"ImageThatCannotBeLookedAt", true, std::nullopt, 2000000, true, 1000000, "older than image", "1 would be converted, 0 up to date"},
    {"AsOldAsItsInputs", true, 2000000, 2000000, true, 2000000, "", "0 would be converted, 1 up to date"},
    {"Newer", true, 1000000, 2000000, true, 1000000, "", "0 would be converted, 1 up to date"},
    {"NewerButNotInTheRecord", true, 1000000, 2000000, false, 1000000, "tables changed", "1 would be converted, 0 up to date"},
    {"ForcedWithoutUpdate", false, 1000000, 2000000, true, 1000000, "forced", "1 would be converted, 0 up to date"},
    {"ForcedWhenMissing", false, 1000000, std::nullopt, true, 1000000, "forced", "1 would be converted, 0 up to date"},
};
// clang-format on

class DryRunTest : public BatchTest, public testing::WithParamInterface<DryRunCase> {};

TEST_P(DryRunTest, SaysWhyEachImageWouldBeConverted) {
  const DryRunCase& c = GetParam();
  if (c.image_time) {
    image("x.raw", 2, 2);
    set_modification_time(dir_ / "x.raw", *c.image_time);
  }
  if (c.output_time) {
    test::write_file(dir_ / "x.bmp", "earlier");
    set_modification_time(dir_ / "x.bmp", *c.output_time);
  }
  set_modification_time(dir_ / "low.pal", 500000);
  set_modification_time(dir_ / "high.pal", c.table_time);
  if (c.output_time && c.recorded) enter_as_made("x.bmp");
  Arguments arguments = {"-n", "low.pal", "high.pal", "x.raw"};
  if (c.update) arguments.insert(arguments.begin(), "-u");
  const ChildRun result = batch(arguments);
  ASSERT_TRUE(result.exited && result.exit_code == 0) << describe(result);
  EXPECT_EQ(result.standard_output, *c.line ? "x.raw\tx.bmp\t" + std::string(c.line) + "\n" : "");
  EXPECT_EQ(result.standard_error, c.counts + std::string("\n"));
}

INSTANTIATE_NAMED_CASES(Reasons, DryRunTest, testing::ValuesIn(kDryRunCases));

// A dry run whose lines cannot be written says so, with the system's
// reason, and fails, as --help does.
TEST_F(BatchTest, DryRunOnAFullDeviceFails) {
  image("a.raw", 2, 2);
  image("b.raw", 2, 2);
  ChildSetup setup;
  setup.standard_output = StandardOutput::kFullDevice;
  const ChildRun result = batch({"-n", "low.pal", "high.pal", "a.raw", "b.raw"}, setup);
  ASSERT_TRUE(result.exited) << describe(result);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.standard_error,
            "idx2bmp-batch: write error: No space left on device\n"
            "2 would be converted, 0 up to date\n");
  EXPECT_FALSE(file_exists(dir_ / "a.bmp"));
}

// --joblog has a header and a line per image with its outcome, class and
// message, paths escaped; --failed-list holds the failed paths, ready for
// -f (NUL-separated with -0), and a run over it converts what failed.
TEST_F(BatchTest, JoblogAndFailedList) {
  image("ok.raw", 4, 4, 1);
  for (const bool nul : {false, true}) {
    SCOPED_TRACE(nul);
    Arguments arguments = {"--joblog", "log.tsv",  "--failed-list=failed", "low.pal", "high.pal",
                           "ok.raw",   "gone.raw", "new\nline.raw"};
    if (nul) arguments.insert(arguments.begin(), "-0");
    const ChildRun result = batch(arguments);
    ASSERT_TRUE(result.exited && result.exit_code == 1) << describe(result);
    const std::string joblog = test::read_file(dir_ / "log.tsv");
    EXPECT_EQ(joblog.substr(0, joblog.find('\n') + 1),
              "image\toutput\toutcome\tclass\tmessage\tseconds\treason\tlacked_bytes\n");
    auto records = joblog_records(joblog);
    ASSERT_EQ(records.size(), 3u) << joblog;
    std::sort(records.begin(), records.end());
    EXPECT_EQ(without_seconds(records[0]),
              (std::vector<std::string>{"gone.raw", "gone.bmp", "failed", "EFOpenError",
                                        "Cannot open file gone.raw", "no such file", ""}));
    EXPECT_EQ(without_seconds(records[1]),
              (std::vector<std::string>{"new\\nline.raw", "new\\nline.bmp", "failed", "EFOpenError",
                                        "Cannot open file new\\nline.raw", "no such file", ""}));
    EXPECT_EQ(without_seconds(records[2]),
              (std::vector<std::string>{"ok.raw", "ok.bmp", "converted", "", "", "", "0"}));
    EXPECT_TRUE(std::regex_match(records[2].at(5), std::regex("[0-9]+\\.[0-9]{3}")))
        << records[2].at(5);
    EXPECT_TRUE(without_addresses(result.standard_output)
                    .find("Failed image: new\\nline.raw\nException EFOpenError") !=
                std::string::npos)
        << result.standard_output;
    if (!nul) {
      // A name with a line break would read back as two: left out, and said.
      EXPECT_EQ(test::read_file(dir_ / "failed"), "gone.raw\n");
      EXPECT_NE(result.standard_error.find("idx2bmp-batch: 1 failed image left out of the "
                                           "failed list"),
                std::string::npos)
          << result.standard_error;
      continue;
    }
    EXPECT_EQ(result.standard_error.find("left out"), std::string::npos) << result.standard_error;
    const std::string failed = test::read_file(dir_ / "failed");
    EXPECT_TRUE(failed == std::string("gone.raw\0new\nline.raw\0", 22) ||
                failed == std::string("new\nline.raw\0gone.raw\0", 22));
    image("gone.raw", 2, 3, 4);
    image("new\nline.raw", 3, 2, 5);
    const ChildRun again = batch({"-0", "-f", "failed", "low.pal", "high.pal"});
    ASSERT_TRUE(again.exited && again.exit_code == 0) << describe(again);
    expect_output_as_idx2bmp("gone.raw", "gone.bmp");
    expect_output_as_idx2bmp("new\nline.raw", "new\nline.bmp");
  }
}

// A failed list of lines cannot hold a name with a line break or ending in
// a carriage return: such names are left out, and said, so that a retry
// from the list converts neither images that never failed nor misses them.
TEST_F(BatchTest, FailedListOfLinesLeavesOutNamesItCannotHold) {
  for (const char* name : {"a", "b.raw", "c.raw"}) image(name, 2, 2, 1);
  const ChildRun result =
      batch({"--failed-list=failed", "low.pal", "high.pal", "a\nb.raw", "c.raw\r", "gone.raw"});
  ASSERT_TRUE(result.exited && result.exit_code == 1) << describe(result);
  EXPECT_EQ(test::read_file(dir_ / "failed"), "gone.raw\n");
  EXPECT_NE(result.standard_error.find("idx2bmp-batch: 2 failed images left out of the failed "
                                       "list: a name with a line break, or ending in a carriage "
                                       "return, cannot be listed one a line; use -0"),
            std::string::npos)
      << result.standard_error;
  const ChildRun retry = batch({"-f", "failed", "low.pal", "high.pal"});
  ASSERT_TRUE(retry.exited && retry.exit_code == 1) << describe(retry);
  for (const char* output : {"a.bmp", "b.bmp", "c.bmp"}) EXPECT_FALSE(file_exists(dir_ / output));
}

// The run's own files never destroy an input: a joblog or failed list that
// is, by any name, the list, standard input's file, a table, an image given
// as an operand or the other log is a command-line mistake, nothing touched.
TEST_F(BatchTest, WindowsOwnFilesThatAreInputsAreRefused) {
  image("a.raw", 3, 2, 1);
  test::write_file(dir_ / "retry.failed", "a.raw\n");
  ASSERT_EQ(link((dir_ / "retry.failed").c_str(), (dir_ / "hard.link").c_str()), 0);
  ASSERT_EQ(symlink("low.pal", (dir_ / "low.link").c_str()), 0);
  struct Case {
    Arguments arguments;
    std::optional<Bytes> standard_input;
    const char* message;
  };
  // clang-format off
  const Case cases[] = {
      {{"-f", "retry.failed", "--failed-list=retry.failed", "low.pal", "high.pal"}, {},
       "the failed list 'retry.failed' and the list 'retry.failed' are the same file"},
      {{"--joblog=./retry.failed", "-f", "retry.failed", "low.pal", "high.pal"}, {},
       "the joblog './retry.failed' and the list 'retry.failed' are the same file"},
      {{"--joblog=hard.link", "-f", "retry.failed", "low.pal", "high.pal"}, {},
       "the joblog 'hard.link' and the list 'retry.failed' are the same file"},
      {{"--joblog=hard.link", "-f", "-", "low.pal", "high.pal"}, Bytes("a.raw\n"),
       "the joblog 'hard.link' and standard input (the list) are the same file"},
      {{"--failed-list=low.link", "low.pal", "high.pal", "a.raw"}, {},
       "the failed list 'low.link' and the low colour table 'low.pal' are the same file"},
      {{"--joblog=high.pal", "low.pal", "high.pal", "a.raw"}, {},
       "the joblog 'high.pal' and the high colour table 'high.pal' are the same file"},
      {{"--joblog=a.raw", "low.pal", "high.pal", "a.raw"}, {},
       "the joblog 'a.raw' and the image 'a.raw' are the same file"},
      {{"--joblog=new.log", "--failed-list=./new.log", "low.pal", "high.pal", "a.raw"}, {},
       "the joblog 'new.log' and the failed list './new.log' are the same file"},
      {{"-n", "--joblog=a.raw", "low.pal", "high.pal", "a.raw"}, {},
       "the joblog 'a.raw' and the image 'a.raw' are the same file"},
  };
  // clang-format on
  const auto before = test::snapshot(dir_.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Wine cannot tell which file a standard input handed over from Linux is.
    if (c.standard_input && !program_under_test().launcher.empty()) continue;
    ChildSetup setup;
    if (c.standard_input)
      setup.standard_input_descriptor = open((dir_ / "hard.link").c_str(), O_RDONLY);
    const ChildRun result = batch(c.arguments, setup);
    if (setup.standard_input_descriptor >= 0) close(setup.standard_input_descriptor);
    ASSERT_TRUE(result.exited) << describe(result);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error, "idx2bmp-batch: " + std::string(c.message) +
                                         "\nTry 'idx2bmp-batch --help' for more information.\n");
    EXPECT_EQ(test::snapshot(dir_.path()), before);
  }
  // A log of its own beside the inputs is no mistake.
  const ChildRun fine =
      batch({"--joblog=run.log", "--failed-list=run.failed", "low.pal", "high.pal", "a.raw"});
  EXPECT_TRUE(fine.exited && fine.exit_code == 0) << describe(fine);
}

// An image read from the list, or an output it would replace, that is the
// joblog or the failed list fails, and the log is kept.
TEST_F(BatchTest, WindowsImagesAndOutputsThatAreTheLogsFail) {
  image("a.raw", 3, 2, 1);
  image("x.raw", 2, 2, 2);
  test::write_file(dir_ / "list.txt", "log.tsv\nx.raw\na.raw\n");
  // With -u too: the failed list at x.bmp, just written, is newer than x.raw
  // and must not pass for its up-to-date output.
  for (const bool update : {false, true}) {
    SCOPED_TRACE(update ? "-u" : "no -u");
    std::remove((dir_ / "a.bmp").c_str());
    Arguments arguments = {"-j1",     "--joblog=log.tsv", "--failed-list=x.bmp", "-f", "list.txt",
                           "low.pal", "high.pal"};
    if (update) arguments.insert(arguments.begin(), "-u");
    const ChildRun result = batch(arguments);
    ASSERT_TRUE(result.exited && result.exit_code == 1) << describe(result);
    const std::string joblog = test::read_file(dir_ / "log.tsv");
    const auto records = joblog_records(joblog);
    ASSERT_EQ(records.size(), 3u) << joblog;
    EXPECT_EQ(
        without_seconds(records[0]),
        (std::vector<std::string>{"log.tsv", "log.bmp", "failed", "EFOpenError",
                                  "Cannot open file log.tsv", "is the joblog or failed list", ""}));
    EXPECT_EQ(
        without_seconds(records[1]),
        (std::vector<std::string>{"x.raw", "x.bmp", "failed", "EFCreateError",
                                  "Cannot create file x.bmp", "is the joblog or failed list", ""}));
    EXPECT_EQ(records[2][2], "converted");
    EXPECT_FALSE(file_exists(dir_ / "log.bmp"));
    EXPECT_EQ(test::read_file(dir_ / "x.bmp"), "log.tsv\nx.raw\n");
    expect_output_as_idx2bmp("a.raw", "a.bmp");
  }
}

// N tasks given the same operands and list convert every image exactly once
// between them.
TEST_F(BatchTest, ShardsShareTheImagesOut) {
  Arguments operands;
  std::string list;
  for (int i = 0; i < 7; ++i) {
    const std::string name = numbered("s", i, ".raw");
    image(name, 3, 2 + i, static_cast<unsigned>(i));
    if (i < 2)
      operands.push_back(name);
    else
      list += name + "\n";
  }
  test::write_file(dir_ / "list.txt", list);
  std::map<std::string, int> converted;
  for (int task = 1; task <= 3; ++task) {
    Arguments arguments = {"--shard=" + std::to_string(task) + "/3",
                           "--joblog=log.tsv",
                           "-f",
                           "list.txt",
                           "low.pal",
                           "high.pal"};
    arguments.insert(arguments.end(), operands.begin(), operands.end());
    const ChildRun result = batch(arguments);
    ASSERT_TRUE(result.exited && result.exit_code == 0) << describe(result);
    for (const auto& [name, outcome] : outcomes(test::read_file(dir_ / "log.tsv"))) {
      EXPECT_EQ(outcome, "converted");
      ++converted[name];
    }
  }
  ASSERT_EQ(converted.size(), 7u);
  for (const auto& [name, count] : converted) EXPECT_EQ(count, 1) << name;
  for (int i = 0; i < 7; ++i) {
    expect_output_as_idx2bmp(numbered("s", i, ".raw"), numbered("s", i, ".bmp"));
  }
}

// Under a limit of one thread for its user, the batch converts every image
// on its main thread.
TEST_F(BatchTest, OneThreadConvertsOnTheMainThread) {
  if (!program_under_test().launcher.empty()) GTEST_SKIP() << "not under a launcher";
#ifdef IDX2BMP_BATCH_TEST_UNDER_ASAN
  GTEST_SKIP() << "LeakSanitizer needs a thread of its own at the exit";
#endif
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "needs root and setpriv to run as nobody with one thread";
  }
  ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  for (const char* name : {"a.raw", "b.raw", "c.raw"})
    image(name, 5, 4, static_cast<unsigned>(name[0]));
  for (const char* name : {"a.raw", "b.raw", "c.raw", "low.pal", "high.pal"})
    chmod((dir_ / name).c_str(), 0644);
  // nobody may be unable to reach the build (a checkout under /root): it
  // runs a copy of the program.
  ScratchDirectory program_copy;
  ASSERT_EQ(chmod(program_copy.path().c_str(), 0755), 0);
  const std::string program = program_copy / "idx2bmp-batch";
  test::write_file(program, test::read_file(program_under_test().path));
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  ChildSetup setup;
  setup.working_directory = dir_.path();
  setup.standard_input = "";
  setup.process_limit = 1;
  const ChildRun result =
      run({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", program, "-j",
           "4", "--progress", "low.pal", "high.pal", "a.raw", "b.raw", "c.raw"},
          setup);
  ASSERT_TRUE(result.exited && result.exit_code == 0) << describe(result);
  EXPECT_TRUE(std::regex_match(result.standard_error,
                               std::regex("3 converted, 0 skipped, 0 failed in [0-9.]+ s\n")))
      << result.standard_error;
  for (const char* name : {"a", "b", "c"})
    expect_output_as_idx2bmp(name + std::string(".raw"), name + std::string(".bmp"));
}

// However little memory is left, no image vanishes: each is converted (its
// output whole), named in a failure report, or counted as not started, and
// the counts add up to the images listed.
TEST_F(BatchTest, MemoryRunningOutLosesNoImage) {
#ifdef IDX2BMP_BATCH_TEST_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer's shadow memory exceeds any of these limits";
#endif
  if (!program_under_test().launcher.empty()) GTEST_SKIP() << "not under a launcher";
  Arguments names;
  for (int i = 0; i < 8; ++i) {
    names.push_back(numbered("m", i, ".raw"));
    image(names.back(), 300, 200, static_cast<unsigned>(i));
  }
  const std::regex summary(
      "([0-9]+) converted, 0 skipped, ([0-9]+) failed in [0-9.]+ s\n"
      "(idx2bmp-batch: ([0-9]+) not started( \\(out of memory\\))?\n)?");
  // Finely where the program barely starts (and no thread can), coarsely
  // above, where threads start one by one.
  for (long limit = 6'000'000; limit <= 30'000'000;
       limit += limit < 8'000'000 ? 125'000 : 1'000'000) {
    SCOPED_TRACE(limit);
    for (const std::string& name : names) unlink((dir_ / (name.substr(0, 2) + ".bmp")).c_str());
    Arguments arguments = {"-j", "4", "--progress", "low.pal", "high.pal"};
    arguments.insert(arguments.end(), names.begin(), names.end());
    ChildSetup setup;
    setup.address_space_limit = static_cast<std::uint64_t>(limit);
    const ChildRun result = batch(arguments, setup);
    ASSERT_TRUE(result.exited) << describe(result);
    if (result.exit_code == 127) continue;  // too little to load the program
    std::smatch figures;
    if (!std::regex_match(result.standard_error, figures, summary)) {
      // Memory ran out before the first image: one report, nothing written.
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(result.standard_output.rfind("Exception EOutOfMemory", 0), 0u) << describe(result);
      for (const std::string& name : names)
        EXPECT_FALSE(file_exists(dir_ / (name.substr(0, 2) + ".bmp")));
      continue;
    }
    const std::size_t converted = std::stoul(figures[1]);
    const std::size_t failed = std::stoul(figures[2]);
    const std::size_t not_started = figures[4].matched ? std::stoul(figures[4]) : 0;
    EXPECT_EQ(converted + failed + not_started, names.size()) << result.standard_error;
    EXPECT_EQ(result.exit_code, converted == names.size() ? 0 : 1);
    std::size_t named = 0;
    for (std::size_t at = 0;
         (at = result.standard_output.find("Failed image: ", at)) != std::string::npos; ++at) {
      ++named;
    }
    EXPECT_EQ(named, failed) << result.standard_output;
    std::size_t outputs = 0;
    for (const std::string& name : names) {
      if (!file_exists(dir_ / (name.substr(0, 2) + ".bmp"))) continue;
      ++outputs;
      expect_output_as_idx2bmp(name, name.substr(0, 2) + ".bmp");
    }
    EXPECT_EQ(outputs, converted);
  }
}

// -o with an image given by its absolute path, with its drive letter under
// Wine: placed under DIR without its root; a ".." component is refused.
TEST_F(BatchTest, WindowsOutputTreeFromAnAbsolutePath) {
  image("a.raw", 6, 5, 1);
  image("b.raw", 3, 4, 2);
  ASSERT_EQ(mkdir((dir_ / "sub").c_str(), 0700), 0);
  std::string absolute = dir_ / "a.raw";
  std::string parent_step = "sub/../b.raw";
  std::string named = parent_step;  // as the report's first line gives it
  if (!program_under_test().launcher.empty()) {
    // Wine's drive Z: is the Linux root.
    absolute = "Z:" + absolute;
    std::replace(absolute.begin(), absolute.end(), '/', '\\');
    parent_step = "sub\\..\\b.raw";
    named = "sub\\\\..\\\\b.raw";  // backslashes escaped
  }
  const ChildRun result =
      batch({"--output-dir=out", "low.pal", "high.pal", absolute, "b.raw", parent_step});
  ASSERT_TRUE(result.exited && result.exit_code == 1) << describe(result);
  const std::string report = without_addresses(result.standard_output);
  EXPECT_EQ(report.rfind("Failed image: " + named + "\nException EFCreateError in module " +
                             module_ + " at XXXXXXXX.\nCannot create file out",
                         0),
            0u)
      << report;
  EXPECT_EQ(test::read_file(dir_ / ("out" + dir_.path() + "/a.bmp")),
            reference("a.raw", "a.bmp").output);
  EXPECT_EQ(test::read_file(dir_ / "out/b.bmp"), reference("b.raw", "b.bmp").output);
  EXPECT_FALSE(file_exists(dir_ / "b.bmp"));
}

// -o DIR puts only files inside DIR: under Windows an image whose output
// would name a device, a stream of a file or a name Windows trims is
// refused (EFCreateError, nothing written); POSIX has no such names.
TEST_F(BatchTest, WindowsOutputTreeHoldsOnlyFiles) {
  const bool windows = !program_under_test().launcher.empty();
  ASSERT_EQ(mkdir((dir_ / "sub.").c_str(), 0700), 0);
  const std::vector<std::string> images = {"nul.raw", "ab:c.raw", "sub./p.raw"};
  Arguments arguments = {"-j1", "-o", "out", "low.pal", "high.pal"};
  for (const std::string& name : images) {
    image(name, 3, 2, 1);
    arguments.push_back(name);
  }
  image("p.raw", 3, 2, 1);  // the same image where idx2bmp can convert it
  const Bytes expected_output = reference("p.raw", "p.bmp").output;
  // An empty DIR (an unset variable) is a mistake, never the root. (An
  // empty argument of its own does not survive Wine's command line.)
  const ChildRun empty = batch({"--output-dir=", "low.pal", "high.pal", "p.raw"});
  ASSERT_TRUE(empty.exited) << describe(empty);
  EXPECT_EQ(empty.exit_code, 2);
  EXPECT_NE(empty.standard_error.find("invalid output directory: '' (an empty name)"),
            std::string::npos)
      << empty.standard_error;
  const ChildRun result = batch(arguments);
  ASSERT_TRUE(result.exited) << describe(result);
  EXPECT_EQ(result.exit_code, windows ? 1 : 0) << describe(result);
  std::string expected_reports;
  for (const std::string& name : images) {
    const std::string output = "out/" + name.substr(0, name.size() - 4) + ".bmp";
    if (!windows) {
      EXPECT_EQ(test::read_file(dir_ / output), expected_output) << output;
      continue;
    }
    EXPECT_FALSE(file_exists(dir_ / output));
    expected_reports += "Failed image: " + name + "\nException EFCreateError in module " + module_ +
                        " at XXXXXXXX.\nCannot create file " + output + ".\r\n";
  }
  if (windows) {
    EXPECT_EQ(without_addresses(result.standard_output), expected_reports);
  }
}

// An image whose output name is too long for the temporary name beside it
// is converted, first and again over its earlier output, as idx2bmp does.
TEST_F(BatchTest, WindowsLongNamesAreReplaced) {
  const std::string stem(236, 'n');
  image(stem + ".raw", 5, 4, 1);
  const Bytes expected = reference(stem + ".raw", stem + ".bmp").output;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const ChildRun result = batch({"low.pal", "high.pal", stem + ".raw"});
    ASSERT_TRUE(result.exited && result.exit_code == 0) << describe(result);
    EXPECT_EQ(test::read_file(dir_ / (stem + ".bmp")), expected);
  }
}

// The same under the double-byte code page 932, for a name whose last
// character's second byte is the backslash's (U+30BD, 83 5C): the short
// temporary name goes in the output's folder, not after that byte.
TEST_F(BatchTest, WindowsLongDoubleByteNamesAreReplaced) {
  const bool windows = !program_under_test().launcher.empty();
  const char* const locale = "ja_JP.UTF-8";
  if (windows) {
    locale_t japanese = newlocale(LC_ALL_MASK, locale, nullptr);
    if (japanese == nullptr) {
      GTEST_SKIP() << "no " << locale << " locale here (localedef -i ja_JP -f UTF-8 " << locale
                   << ")";
    }
    freelocale(japanese);
  }
  const std::string stem = std::string(236, 'n') + "\xE3\x82\xBD";
  image(stem + ".raw", 5, 4, 1);
  const Bytes expected = reference(stem + ".raw", stem + ".bmp").output;
  if (windows) setenv("IDX2BMP_WINE_LOCALE", locale, 1);
  const ChildRun result = batch({"low.pal", "high.pal", stem + ".raw"});
  if (windows) unsetenv("IDX2BMP_WINE_LOCALE");
  ASSERT_TRUE(result.exited && result.exit_code == 0) << describe(result);
  EXPECT_EQ(test::read_file(dir_ / (stem + ".bmp")), expected);
}

// -u under either system: a second run skips what the first converted.
TEST_F(BatchTest, WindowsUpdateSkipsWhatIsDone) {
  image("a.raw", 6, 5, 1);
  const ChildRun first = batch({"-u", "--joblog=log.tsv", "low.pal", "high.pal", "a.raw"});
  ASSERT_TRUE(first.exited && first.exit_code == 0) << describe(first);
  EXPECT_EQ(outcomes(test::read_file(dir_ / "log.tsv")),
            (std::map<std::string, std::string>{{"a.raw", "converted"}}));
  const ChildRun second = batch({"-u", "--joblog=log.tsv", "low.pal", "high.pal", "a.raw"});
  ASSERT_TRUE(second.exited && second.exit_code == 0) << describe(second);
  EXPECT_EQ(outcomes(test::read_file(dir_ / "log.tsv")),
            (std::map<std::string, std::string>{{"a.raw", "skipped"}}));
  expect_output_as_idx2bmp("a.raw", "a.bmp");
}

// Every file below root and its modification time, in nanoseconds.
std::map<std::string, long long> modification_times(const std::string& root) {
  std::map<std::string, long long> times;
  for (const auto& [name, bytes] : test::snapshot(root)) {
    struct stat status;
    if (stat((root + "/" + name).c_str(), &status) == 0)
      times[name] = status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec;
  }
  return times;
}

// The lines of standard output that name an output a check found wrong
// (those with a tab), sorted: their order follows the workers.
std::vector<std::string> findings(const std::string& output) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = output.substr(start, end - start);
    if (line.find('\t') != std::string::npos) lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// --check converts nothing and touches nothing: it finds each output that
// is missing or differs (a byte flipped with its date kept, a file cut
// short, a folder in its place), takes a right one for right whatever its
// date, reports an image it cannot read as a conversion does, lists what
// is wrong for -f, and exits 0 only when all is right.
TEST_F(BatchTest, WindowsCheckFindsWhatIsWrong) {
  const std::vector<std::string> names = {"right", "older", "flipped", "short", "gone", "dir"};
  Arguments images;
  for (std::size_t i = 0; i < names.size(); ++i) {
    image(names[i] + ".raw", 40 + static_cast<int>(i), 30, static_cast<unsigned>(i));
    images.push_back(names[i] + ".raw");
  }
  image("empty.raw", 0, 0);
  images.push_back("empty.raw");
  Arguments convert = {"low.pal", "high.pal"};
  convert.insert(convert.end(), images.begin(), images.end());
  const ChildRun converted = batch(convert);
  ASSERT_TRUE(converted.exited && converted.exit_code == 0) << describe(converted);

  set_modification_time(dir_ / "older.raw", time(nullptr) + 3600);
  const Bytes made = test::read_file(dir_ / "flipped.bmp");
  Bytes flipped = made;
  flipped[1000] = static_cast<char>(flipped[1000] ^ 0x10);
  struct stat status;
  ASSERT_EQ(stat((dir_ / "flipped.bmp").c_str(), &status), 0);
  test::write_file(dir_ / "flipped.bmp", flipped);
  set_modification_time(dir_ / "flipped.bmp", status.st_mtim.tv_sec);
  const std::size_t short_made = test::read_file(dir_ / "short.bmp").size();
  test::write_file(dir_ / "short.bmp", test::read_file(dir_ / "short.bmp").substr(0, 20));
  ASSERT_EQ(unlink((dir_ / "gone.bmp").c_str()), 0);
  ASSERT_EQ(unlink((dir_ / "dir.bmp").c_str()), 0);
  ASSERT_EQ(mkdir((dir_ / "dir.bmp").c_str(), 0700), 0);

  Arguments check = {"--check", "-j3",      "--joblog=log.tsv", "--failed-list=failed",
                     "low.pal", "high.pal", "nope.raw"};
  check.insert(check.end(), images.begin(), images.end());
  const auto before = test::snapshot(dir_.path());
  auto times_before = modification_times(dir_.path());
  const ChildRun result = batch(check);
  ASSERT_TRUE(result.exited && result.exit_code == 1) << describe(result);
  EXPECT_EQ(
      findings(result.standard_output),
      (std::vector<std::string>{
          "dir.bmp\tnot a regular file", "flipped.bmp\tdiffers at byte 1000", "gone.bmp\tmissing",
          "short.bmp\tdiffers in length: 20 bytes, " + std::to_string(short_made) + " made"}));
  const std::string nope = "Failed image: nope.raw\n" + reference("nope.raw", "nope.bmp").report;
  EXPECT_NE(without_addresses(result.standard_output).find(nope), std::string::npos)
      << result.standard_output;
  EXPECT_TRUE(std::regex_match(
      result.standard_error,
      std::regex("3 right, 1 missing, 3 different, 0 skipped, 1 failed in [0-9.]+ s\n")))
      << result.standard_error;
  EXPECT_EQ(outcomes(test::read_file(dir_ / "log.tsv")),
            (std::map<std::string, std::string>{{"nope.raw", "failed"},
                                                {"right.raw", "right"},
                                                {"older.raw", "right"},
                                                {"flipped.raw", "different"},
                                                {"short.raw", "different"},
                                                {"gone.raw", "missing"},
                                                {"dir.raw", "different"},
                                                {"empty.raw", "right"}}));
  std::vector<std::string> listed;
  std::string failed = test::read_file(dir_ / "failed");
  for (std::size_t at; (at = failed.find('\n')) != std::string::npos; failed.erase(0, at + 1))
    listed.push_back(failed.substr(0, at));
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (Arguments{"dir.raw", "flipped.raw", "gone.raw", "nope.raw", "short.raw"}));
  // Nothing written, no date moved, but the run's own files.
  auto after = test::without_palette_records(test::snapshot(dir_.path()));
  auto times_after = modification_times(dir_.path());
  for (const char* own : {"log.tsv", "failed"}) {
    after.erase(own);
    times_after.erase(own);
  }
  EXPECT_EQ(after, test::without_palette_records(before));
  std::erase_if(times_after, [](const auto& file) { return test::is_palette_record(file.first); });
  std::erase_if(times_before, [](const auto& file) { return test::is_palette_record(file.first); });
  EXPECT_EQ(times_after, times_before);

  // What the check listed, converted again from the list, checks right.
  ASSERT_EQ(rmdir((dir_ / "dir.bmp").c_str()), 0);
  image("nope.raw", 3, 2, 9);
  const ChildRun again = batch({"-f", "failed", "low.pal", "high.pal"});
  ASSERT_TRUE(again.exited && again.exit_code == 0) << describe(again);
  check.erase(check.begin() + 2, check.begin() + 4);
  const ChildRun audit = batch(check);
  ASSERT_TRUE(audit.exited && audit.exit_code == 0) << describe(audit);
  EXPECT_EQ(audit.standard_output, "");
  EXPECT_TRUE(std::regex_match(
      audit.standard_error,
      std::regex("8 right, 0 missing, 0 different, 0 skipped, 0 failed in [0-9.]+ s\n")))
      << audit.standard_error;

  // Other tables make other bytes: the check works from today's tables.
  test::write_file(dir_ / "high.pal", reference::colour_table(reference::sample_colours(7)));
  test::write_file(dir_ / "low.pal", reference::colour_table(reference::sample_colours(8)));
  const ChildRun new_tables = batch({"--check", "low.pal", "high.pal", "right.raw"});
  ASSERT_TRUE(new_tables.exited && new_tables.exit_code == 1) << describe(new_tables);
  EXPECT_TRUE(std::regex_match(new_tables.standard_output,
                               std::regex("right\\.bmp\tdiffers at byte [0-9]+\n")))
      << new_tables.standard_output;
}

// Under -o a check looks in the tree and makes no folder there; shards and
// a list of NUL-separated names share the images out as in a conversion.
TEST_F(BatchTest, WindowsCheckAnOutputTreeByShards) {
  ASSERT_EQ(mkdir((dir_ / "in").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir_ / "in/sub").c_str(), 0700), 0);
  std::string list;
  for (int i = 0; i < 6; ++i) {
    const std::string name = numbered(i < 3 ? "in/p" : "in/sub/p", i, ".raw");
    image(name, 5 + i, 4, static_cast<unsigned>(i));
    list += name + '\0';
  }
  test::write_file(dir_ / "list", list);
  const ChildRun converted = batch({"-o", "out", "-0", "-f", "list", "low.pal", "high.pal"});
  ASSERT_TRUE(converted.exited && converted.exit_code == 0) << describe(converted);
  for (int i = 3; i < 6; ++i)
    ASSERT_EQ(unlink((dir_ / numbered("out/in/sub/p", i, ".bmp")).c_str()), 0);
  std::filesystem::remove_all(dir_ / "out/in/sub");

  std::vector<std::string> found;
  for (const char* shard : {"--shard=1/2", "--shard=2/2"}) {
    const ChildRun result = batch({"--check", "-o", "out", "-0", "-f", "list", shard, "-j2",
                                   "--progress", "low.pal", "high.pal"});
    ASSERT_TRUE(result.exited && result.exit_code == 1) << describe(result);
    const std::vector<std::string> lines = findings(result.standard_output);
    found.insert(found.end(), lines.begin(), lines.end());
    EXPECT_TRUE(std::regex_search(
        result.standard_error,
        std::regex("(^|\n)[0-9] right, [0-9] missing, 0 different, 0 skipped, 0 failed in ")))
        << result.standard_error;
  }
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found,
            (std::vector<std::string>{"out/in/sub/p3.bmp\tmissing", "out/in/sub/p4.bmp\tmissing",
                                      "out/in/sub/p5.bmp\tmissing"}));
  EXPECT_FALSE(file_exists(dir_ / "out/in/sub"));
}

// With -u, a check takes only the outputs a re-run would skip: those it
// would convert anyway (missing, or older than the image) are passed over.
TEST_F(BatchTest, WindowsCheckWithUpdateTakesWhatARerunTrusts) {
  for (const char* name : {"trusted.raw", "damaged.raw", "newer.raw", "gone.raw"})
    image(name, 9, 7, static_cast<unsigned>(name[0]));
  const Arguments images = {"trusted.raw", "damaged.raw", "newer.raw", "gone.raw"};
  for (const char* name :
       {"trusted.raw", "damaged.raw", "newer.raw", "gone.raw", "low.pal", "high.pal"})
    set_modification_time(dir_ / name, 1000000);
  Arguments convert = {"low.pal", "high.pal"};
  convert.insert(convert.end(), images.begin(), images.end());
  const ChildRun converted = batch(convert);
  ASSERT_TRUE(converted.exited && converted.exit_code == 0) << describe(converted);
  set_modification_time(dir_ / "newer.raw", time(nullptr) + 3600);
  for (const char* name : {"damaged.bmp", "newer.bmp"}) {
    Bytes bytes = test::read_file(dir_ / name);
    bytes.back() = static_cast<char>(~bytes.back());
    rewrite_keeping_its_date(dir_ / name, bytes);
  }
  ASSERT_EQ(unlink((dir_ / "gone.bmp").c_str()), 0);

  Arguments check = {"--check", "-u", "--joblog=log.tsv", "low.pal", "high.pal"};
  check.insert(check.end(), images.begin(), images.end());
  const ChildRun result = batch(check);
  ASSERT_TRUE(result.exited && result.exit_code == 1) << describe(result);
  const std::size_t last = test::read_file(dir_ / "damaged.bmp").size() - 1;
  EXPECT_EQ(result.standard_output, "damaged.bmp\tdiffers at byte " + std::to_string(last) + "\n");
  EXPECT_EQ(outcomes(test::read_file(dir_ / "log.tsv")),
            (std::map<std::string, std::string>{{"trusted.raw", "right"},
                                                {"damaged.raw", "different"},
                                                {"newer.raw", "skipped"},
                                                {"gone.raw", "skipped"}}));
  EXPECT_TRUE(std::regex_match(
      result.standard_error,
      std::regex("1 right, 0 missing, 1 different, 2 skipped, 0 failed in [0-9.]+ s\n")))
      << result.standard_error;
}

// Each image's outcome in the joblog of a run.
std::map<std::string, std::string> run_outcomes(const ChildRun& run, const std::string& joblog) {
  EXPECT_TRUE(run.exited && run.exit_code == 0) << describe(run);
  return outcomes(test::read_file(joblog));
}

// -u converts again an output made with other tables than today's, whatever
// the tables' dates (here put back older than every output), with or
// without -o; an output made outside the record (before it, or written
// again by another program) is converted again, and a dry run says which;
// --check enters the outputs it proves right, so that -u trusts them.
TEST_F(BatchTest, WindowsUpdateNoticesNewTablesWhateverTheirDates) {
  ASSERT_EQ(mkdir((dir_ / "sub").c_str(), 0700), 0);
  image("a.raw", 6, 5, 1);
  image("sub/b.raw", 4, 7, 2);
  // Under Wine, an image named with a backslash is in sub too.
  const bool windows = !program_under_test().launcher.empty();
  const std::string b = windows ? "sub\\b.raw" : "sub/b.raw";
  for (const char* tree : {"", "out"}) {
    SCOPED_TRACE(tree);
    Arguments update = {"-u", "--joblog=log.tsv", "low.pal", "high.pal", "a.raw", b};
    if (*tree) update.insert(update.begin(), {"-o", tree});
    const std::string prefix = *tree ? std::string(tree) + "/" : "";
    low_ = reference::colour_table(reference::sample_colours(1));
    test::write_file(dir_ / "low.pal", low_);
    set_modification_time(dir_ / "low.pal", 1000000);
    const auto all = [](const char* outcome) {
      return std::map<std::string, std::string>{{"a.raw", outcome}, {"sub/b.raw", outcome}};
    };
    const auto as_listed = [&](std::map<std::string, std::string> found) {
      if (windows) found["sub/b.raw"] = found.extract("sub\\\\b.raw").mapped();
      return found;
    };
    EXPECT_EQ(as_listed(run_outcomes(batch(update), dir_ / "log.tsv")), all("converted"));
    EXPECT_EQ(as_listed(run_outcomes(batch(update), dir_ / "log.tsv")), all("skipped"));

    // New colours in a table put back with an old date.
    low_ = reference::colour_table(reference::sample_colours(5));
    test::write_file(dir_ / "low.pal", low_);
    set_modification_time(dir_ / "low.pal", 1000000);
    Arguments dry = update;
    dry.insert(dry.begin(), "-n");
    const ChildRun listed = batch(dry);
    ASSERT_TRUE(listed.exited && listed.exit_code == 0) << describe(listed);
    const std::string listed_b = windows ? "sub\\\\b.raw" : "sub/b.raw";  // escaped
    EXPECT_TRUE(listed.standard_output.starts_with("a.raw\t" + prefix + "a.bmp\ttables changed\n" +
                                                   listed_b + "\t"))
        << listed.standard_output;
    EXPECT_EQ(std::count(listed.standard_output.begin(), listed.standard_output.end(), '\n'), 2);
    EXPECT_EQ(as_listed(run_outcomes(batch(update), dir_ / "log.tsv")), all("converted"));
    EXPECT_EQ(test::read_file(dir_ / (prefix + "a.bmp")), reference("a.raw", "a.bmp").output);
    EXPECT_EQ(as_listed(run_outcomes(batch(update), dir_ / "log.tsv")), all("skipped"));

    // Made before the record: converted again, unless a check proves it.
    for (const auto& [name, bytes] : test::snapshot(dir_.path())) {
      if (test::is_palette_record(name)) std::filesystem::remove_all(dir_ / name);
    }
    Arguments check = update;
    check.insert(check.begin(), "--check");
    check.erase(std::find(check.begin(), check.end(), "-u"));
    EXPECT_EQ(as_listed(run_outcomes(batch(check), dir_ / "log.tsv")), all("right"));
    EXPECT_EQ(as_listed(run_outcomes(batch(update), dir_ / "log.tsv")), all("skipped"));

    // The same bytes written again by another program: not the entry's file.
    test::write_file(dir_ / (prefix + "a.bmp"), test::read_file(dir_ / (prefix + "a.bmp")));
    set_modification_time(dir_ / (prefix + "a.bmp"), time(nullptr) + 60);
    EXPECT_EQ(
        as_listed(run_outcomes(batch(update), dir_ / "log.tsv")),
        (std::map<std::string, std::string>{{"a.raw", "converted"}, {"sub/b.raw", "skipped"}}));
  }
  // In each output folder's record folder, one record file for each run
  // that wrote there.
  for (const auto& [name, bytes] : test::snapshot(dir_.path())) {
    if (!test::is_palette_record(name)) continue;
    EXPECT_TRUE(
        std::regex_match(name, std::regex("(out/)?(sub/)?\\.idx2bmp-palettes(/[0-9a-f]{16})?")))
        << name;
    EXPECT_FALSE(name.ends_with(".bmp") || name.ends_with(".idx2bmp-tmp")) << name;
  }
}

// The names of the files in the folder at path (none when there is none).
std::set<std::string> names_in(const std::string& path) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(path, error))
    names.insert(entry.path().filename().string());
  return names;
}

// Runs that each convert an image leave a record file each, until a run
// finds more than a few there: the others' files are then merged into one,
// all but the file of a run still writing (its list still arriving on its
// standard input), whose later entries count too. A -u re-run then skips
// every output, and converts one made since with other tables.
TEST_F(BatchTest, WindowsRecordOfManyRunsIsMergedButNotTheFileOfARunStillWriting) {
  constexpr int kRuns = 12;
  Arguments update = {"-u", "--joblog=log.tsv", "low.pal", "high.pal", "live0.raw", "live1.raw"};
  for (int i = 0; i < kRuns; ++i) {
    image(numbered("p", i, ".raw"), 3, 2, i);
    update.push_back(numbered("p", i, ".raw"));
  }
  image("live0.raw", 2, 2, 20);
  image("live1.raw", 2, 3, 21);
  const std::string records = dir_ / ".idx2bmp-palettes";
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  ASSERT_EQ(write(ends[1], "live0.raw\n", 10), 10);
  ChildSetup live;
  live.standard_input_descriptor = ends[0];
  std::set<std::string> after_runs;
  std::string live_file;
  live.while_running = [&](pid_t) {
    // Its first output entered, the run waits for more of its list.
    const bool entered = test::wait_for([&] {
      const std::set<std::string> names = names_in(records);
      return names.size() == 1 &&
             test::read_file(records + "/" + *names.begin()).starts_with("live0.bmp\t");
    });
    if (entered) {
      live_file = *names_in(records).begin();
      for (int i = 0; i < kRuns; ++i) {
        const ChildRun run = batch({"low.pal", "high.pal", numbered("p", i, ".raw")});
        EXPECT_TRUE(run.exited && run.exit_code == 0) << describe(run);
      }
      after_runs = names_in(records);
    }
    EXPECT_EQ(write(ends[1], "live1.raw\n", 10), 10);
    close(ends[1]);
  };
  const ChildRun result = batch({"-f", "-", "low.pal", "high.pal"}, live);
  close(ends[0]);
  ASSERT_TRUE(result.exited && result.exit_code == 0) << describe(result);
  ASSERT_FALSE(live_file.empty()) << "the run still writing never entered its first output";
  // More than 8 files of others are merged: at most 8 left, the run's own
  // and the one still written beside them.
  EXPECT_LE(after_runs.size(), 10u);
  EXPECT_GE(after_runs.size(), 2u);
  EXPECT_TRUE(after_runs.contains(live_file));
  EXPECT_NE(test::read_file(records + "/" + live_file).find("live1.bmp\t"), std::string::npos);

  std::map<std::string, std::string> all;
  for (std::size_t i = 4; i < update.size(); ++i) all[update[i]] = "skipped";
  EXPECT_EQ(run_outcomes(batch(update), dir_ / "log.tsv"), all);

  // p3 made again with other tables: no longer today's palette.
  test::write_file(dir_ / "other.pal", reference::colour_table(reference::sample_colours(9)));
  const ChildRun other = batch({"other.pal", "high.pal", "p3.raw"});
  ASSERT_TRUE(other.exited && other.exit_code == 0) << describe(other);
  all["p3.raw"] = "converted";
  EXPECT_EQ(run_outcomes(batch(update), dir_ / "log.tsv"), all);
  expect_output_as_idx2bmp("p3.raw", "p3.bmp");
}

// The first run to write into a folder whose record 1.2.0 kept beside the
// outputs moves it into the record's folder: -u trusts those outputs after.
TEST_F(BatchTest, WindowsRecordBesideTheOutputsIsMovedIntoItsFolder) {
  for (const char* name : {"a.raw", "b.raw", "c.raw"}) image(name, 4, 3, name[0]);
  const Arguments update = {"-u",   "--joblog=log.tsv", "low.pal", "high.pal", "a.raw", "b.raw",
                            "c.raw"};
  ASSERT_EQ(run_outcomes(batch({"--joblog=log.tsv", "low.pal", "high.pal", "a.raw", "b.raw"}),
                         dir_ / "log.tsv"),
            (std::map<std::string, std::string>{{"a.raw", "converted"}, {"b.raw", "converted"}}));
  // As 1.2.0 left them: a file of each run beside the outputs.
  const std::string records = dir_ / ".idx2bmp-palettes";
  for (const std::string& name : names_in(records)) {
    std::filesystem::rename(records + "/" + name, dir_ / (".idx2bmp-palettes." + name));
  }
  std::filesystem::remove(records);
  test::write_file(dir_ / ".idx2bmp-palettes.0123456789abcdef", "cut\t1");

  EXPECT_EQ(run_outcomes(batch(update), dir_ / "log.tsv"),
            (std::map<std::string, std::string>{
                {"a.raw", "skipped"}, {"b.raw", "skipped"}, {"c.raw", "converted"}}));
  for (const std::string& name : names_in(dir_.path()))
    EXPECT_FALSE(name.starts_with(".idx2bmp-palettes.")) << name;
  // The moved files merged, and the run's own with them (a third of the
  // folder's entries): one file, an entry an output.
  EXPECT_EQ(names_in(records).size(), 1u);
  const std::map<std::string, std::string> all_skipped = {
      {"a.raw", "skipped"}, {"b.raw", "skipped"}, {"c.raw", "skipped"}};
  EXPECT_EQ(run_outcomes(batch(update), dir_ / "log.tsv"), all_skipped);

  // A run that converts the whole folder again merges its file with the
  // others once done: one file is left, an entry an output.
  Arguments again = update;
  again.erase(again.begin());
  ASSERT_TRUE(batch(again).exit_code == 0);
  const std::set<std::string> merged = names_in(records);
  ASSERT_EQ(merged.size(), 1u);
  const std::string text = test::read_file(records + "/" + *merged.begin());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
  EXPECT_EQ(run_outcomes(batch(update), dir_ / "log.tsv"), all_skipped);
}

}  // namespace
}  // namespace idx2bmp::batch_test
