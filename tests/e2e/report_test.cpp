// End-to-end failure reports: inputs that cannot be opened (missing, held
// elsewhere, without access), the report's cut at 1023 characters, and the
// address of each raise site.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "support/named_cases.h"

namespace idx2bmp::e2e {
namespace {

// ---------------------------------------------------------------------------
// Inputs that cannot be opened

struct OpenFailureCase {
  std::string name;
  std::vector<std::string> present;  // made as files; names ending in "/" as directories
  std::vector<std::string> arguments;
  std::string message;
};

const std::vector<std::string> kAllInputs = {"pic.raw", "low.pal", "high.pal"};

std::vector<OpenFailureCase> open_failure_cases() {
  const std::vector<std::string> args = {"pic.raw", "low.pal", "high.pal"};
  return {
      {"NoArguments", kAllInputs, {}, "Cannot open file "},
      {"OneArgument", kAllInputs, {"pic.raw"}, "Cannot open file "},
      {"TwoArguments", kAllInputs, {"pic.raw", "low.pal"}, "Cannot open file "},
      {"TwoArgumentsLowMissing", {"pic.raw"}, {"pic.raw", "low.pal"}, "Cannot open file low.pal"},
      {"EmptyArguments", kAllInputs, {"", "", ""}, "Cannot open file "},
      {"AllMissing", {}, args, "Cannot open file low.pal"},
      {"HighAndImageMissing", {"low.pal"}, args, "Cannot open file high.pal"},
      {"ImageMissing", {"low.pal", "high.pal"}, args, "Cannot open file pic.raw"},
      {"LowIsDirectory", {"low.pal/", "high.pal", "pic.raw"}, args, "Cannot open file low.pal"},
      {"HighIsDirectory", {"low.pal", "high.pal/", "pic.raw"}, args, "Cannot open file high.pal"},
      {"ImageIsDirectory", {"low.pal", "high.pal", "pic.raw/"}, args, "Cannot open file pic.raw"},
      {"InMissingDirectory",
       kAllInputs,
       {"pic.raw", "no/low.pal", "high.pal"},
       "Cannot open file no/low.pal"},
      // A message already ending in a dot gets no second one (the unit
      // tests of the report table the rule, every last character).
      {"PathEndsInDot",
       kAllInputs,
       {"pic.raw", "missing.", "high.pal"},
       "Cannot open file missing."},
  };
}

using OpenFailureTest = EndToEndWith<OpenFailureCase>;

TEST_P(OpenFailureTest, ReportsTheFirstInputThatCannotBeOpened) {
  for (const std::string& name : GetParam().present) {
    if (name.back() == '/') {
      fs::create_directory(at(name));
    } else if (name == "pic.raw") {
      put(name, reference::image_file(4, 4, index_pattern(16)));
    } else {
      put(name, reference::colour_table(reference::sample_colours(7)));
    }
  }
  const Files before = files();

  expect_failure_report(run(GetParam().arguments), "EFOpenError", GetParam().message);
  expect_files(files(), before);
}

INSTANTIATE_NAMED_CASES(Inputs, OpenFailureTest, testing::ValuesIn(open_failure_cases()));

TEST_F(EndToEnd, NoArgumentsGiveTheExactReport) {
  const std::string head = report_head("EFOpenError");
  const ChildRun result = run({});
  expect_failure_report(result, "EFOpenError", "Cannot open file ");
  ASSERT_GE(result.standard_output.size(), head.size() + 8);
  EXPECT_EQ(result.standard_output.substr(head.size() + 8), ".\nCannot open file .\r\n");
}

// ---------------------------------------------------------------------------
// Reports cut at 1023 characters

// A relative path of exactly length characters: short directory names and
// a last character that is neither a slash nor a dot.
std::string long_path(std::size_t length) {
  std::string path;
  while (path.size() < length) {
    path += (path.size() % 8 == 7 && path.size() + 1 < length) ? '/' : 'd';
  }
  return path;
}

// The length of an uncut EFOpenError report, CR LF not counted, less the
// length of its path.
std::size_t open_report_overhead() {
  return expected_report("EFOpenError", "Cannot open file ").size() - 2;
}

struct CutCase {
  std::string name;
  long whole_report;  // the report's length before the cut
};

// The cut's rule, length by length around it, is tabled in the unit tests
// of the report; these runs prove the program's report goes through it.
const CutCase kCutCases[] = {
    {"OneOverTheCutDropsTheDot", 1024},
    {"FarOverTheCut", 3000},
};

using ReportCutTest = EndToEndWith<CutCase>;

TEST_P(ReportCutTest, ReportHoldsAtMost1023CharactersThenCrLf) {
  put_inputs();
  const std::string path =
      long_path(static_cast<std::size_t>(GetParam().whole_report) - open_report_overhead());
  const ChildRun result = run({"pic.raw", path, "high.pal"});

  expect_failure_report(result, "EFOpenError", "Cannot open file " + path);
  const std::size_t expected_length =
      std::min<std::size_t>(static_cast<std::size_t>(GetParam().whole_report), kLongestReport) + 2;
  EXPECT_EQ(result.standard_output.size(), expected_length);
}

INSTANTIATE_NAMED_CASES(Lengths, ReportCutTest, testing::ValuesIn(kCutCases));

// Directories nested deep enough that the image's path alone is longer than
// a whole report.
std::string put_deep_directory(const std::string& root) {
  std::string directory = long_path(1500);
  fs::create_directories(root + "/" + directory);
  return directory;
}

TEST_F(EndToEnd, ConvertsAnImageAtALongPath) {
  SKIP_UNDER_LAUNCHER("paths this long do not open on Windows");
  const auto palette = put_tables();
  const std::string directory = put_deep_directory(dir_.path());
  const Bytes image = reference::image_file(3, 3, index_pattern(9));
  put(directory + "/pic.raw", image);
  Files expected = files();
  expected[directory + "/pic.bmp"] = reference::bitmap_of(image, palette);

  expect_silent_success(run({directory + "/pic.raw", "low.pal", "high.pal"}));
  expect_files(files(), expected);
}

TEST_F(EndToEnd, CreateFailureAtALongPathIsCut) {
  SKIP_UNDER_LAUNCHER("paths this long do not open on Windows");
  put_tables();
  const std::string directory = put_deep_directory(dir_.path());
  put(directory + "/pic.raw", reference::image_file(3, 3, index_pattern(9)));
  fs::create_directory(at(directory + "/pic.bmp"));
  const Files before = files();

  const ChildRun result = run({directory + "/pic.raw", "low.pal", "high.pal"});
  expect_failure_report(result, "EFCreateError", "Cannot create file " + directory + "/pic.bmp");
  EXPECT_EQ(result.standard_output.size(), kLongestReport + 2);
  expect_files(files(), before);
}

// ---------------------------------------------------------------------------
// Files held by another process, and file modes (POSIX only)

// Holds an exclusive advisory lock on a file for as long as it lives.
class HeldFile {
 public:
  explicit HeldFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    locked_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool locked() const { return locked_; }

 private:
  int fd_;
  bool locked_ = false;
};

struct BlockedFileCase {
  std::string name;
  std::string file;  // the file held or made inaccessible
  std::string failure_class;
  std::string message;
};

const BlockedFileCase kBlockedFileCases[] = {
    {"LowTable", "low.pal", "EFOpenError", "Cannot open file low.pal"},
    {"HighTable", "high.pal", "EFOpenError", "Cannot open file high.pal"},
    {"Image", "pic.raw", "EFOpenError", "Cannot open file pic.raw"},
    {"ExistingOutput", "pic.bmp", "EFCreateError", "Cannot create file pic.bmp"},
};

using HeldFileTest = EndToEndWith<BlockedFileCase>;

TEST_P(HeldFileTest, FileLockedElsewhereCannotBeOpened) {
  SKIP_UNDER_LAUNCHER("advisory locks are how POSIX builds hold files");
  put_inputs();
  put("pic.bmp", "an earlier output");
  const Files before = files();
  HeldFile held(at(GetParam().file));
  ASSERT_TRUE(held.locked());

  expect_failure_report(run({"pic.raw", "low.pal", "high.pal"}), GetParam().failure_class,
                        GetParam().message);
  expect_files(files(), before);
}

INSTANTIATE_NAMED_CASES(Files, HeldFileTest, testing::ValuesIn(kBlockedFileCases));

using FileModeTest = EndToEndWith<BlockedFileCase>;

TEST_P(FileModeTest, FileWithoutAccessCannotBeOpened) {
  SKIP_UNDER_LAUNCHER("file modes of the POSIX build");
  put_inputs();
  put("pic.bmp", "an earlier output");
  // No reading for the inputs; the output may be read but not written.
  const Files before = files();
  const bool output = GetParam().file == "pic.bmp";
  ASSERT_EQ(::chmod(at(GetParam().file).c_str(), output ? 0444 : 0), 0);

  ChildSetup options;
  options.without_file_access_override = true;
  const ChildRun result = run({"pic.raw", "low.pal", "high.pal"}, options);
  ASSERT_EQ(::chmod(at(GetParam().file).c_str(), 0644), 0);  // so the test can read it again
  if (result.exited && result.exit_code == 0) {
    GTEST_SKIP() << "the test cannot take away this machine's power to ignore file modes";
  }
  expect_failure_report(result, GetParam().failure_class, GetParam().message);
  expect_files(files(), before);
}

INSTANTIATE_NAMED_CASES(Files, FileModeTest, testing::ValuesIn(kBlockedFileCases));

// ---------------------------------------------------------------------------
// Addresses in the report

TEST_F(EndToEnd, EachRaiseSiteHasItsOwnStableAddress) {
  put_tables();
  put("pic.raw", reference::image_file(40, 30, index_pattern(1200)));
  put("x.bmp", reference::image_file(2, 2, "abcd"));
  put("huge.raw", reference::image_file(65535, 65535, ""));
  ChildSetup short_write;
  short_write.file_size_limit = 100;

  struct Site {
    const char* failure_class;
    const char* message;
    std::vector<std::string> arguments;
    ChildSetup options;
  };
  const Site sites[] = {
      {"EFOpenError", "Cannot open file missing", {"missing", "low.pal", "high.pal"}, {}},
      {"EFCreateError", "Cannot create file x.bmp", {"x.bmp", "low.pal", "high.pal"}, {}},
      {"EWriteError", "Stream write error", {"pic.raw", "low.pal", "high.pal"}, short_write},
      {"EOutOfResources", "Out of system resources", {"huge.raw", "low.pal", "high.pal"}, {}},
  };
  std::set<std::string> addresses;
  for (const Site& site : sites) {
    SCOPED_TRACE(site.failure_class);
    const std::string first =
        expect_failure_report(run(site.arguments, site.options), site.failure_class, site.message);
    const std::string second =
        expect_failure_report(run(site.arguments, site.options), site.failure_class, site.message);
    EXPECT_EQ(first, second) << "the same failure moved between runs";
    addresses.insert(first);
  }
  EXPECT_EQ(addresses.size(), std::size(sites)) << "two raise sites share an address";
}

}  // namespace
}  // namespace idx2bmp::e2e
