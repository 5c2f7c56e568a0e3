// The batch program's parts: its command line, the order in which images are
// handed out, the progress texts and how they are shown, and the list rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "batch/console.h"
#include "batch/image_item.h"
#include "batch/options.h"
#include "batch/path_list.h"
#include "batch/work_queue.h"
#include "paths/output_name.h"
#include "platform/list_file.h"
#include "support/files.h"
#include "support/named_cases.h"

namespace idx2bmp::batch {
namespace {

using Arguments = std::vector<std::string>;

// An accepted command line and what it must parse to. Each row gives every field, so one whose
// option is absent pins the default: 0 jobs, no list, newline as separator, automatic progress.
struct ParseCase {
  const char* name;
  Arguments arguments;
  unsigned jobs;
  const char* files_from;  // nullptr: none
  // A newline unless the row has -0 or --null, alone, grouped or abbreviated, which makes it a NUL
  // byte.
  char separator;
  Progress progress;
  Arguments operands;  // tables, then images
};

// clang-format off
const ParseCase kParseCases[] = {
    {"TablesOnly", {"l", "h"}, 0, nullptr, '\n', Progress::automatic, {"l", "h"}},
    {"ShortJobsSeparate", {"-j", "4", "l", "h", "a"}, 4, nullptr, '\n', Progress::automatic, {"l", "h", "a"}},
    {"ShortJobsAttached", {"-j12", "l", "h"}, 12, nullptr, '\n', Progress::automatic, {"l", "h"}},
    {"LongJobsEquals", {"--jobs=3", "l", "h"}, 3, nullptr, '\n', Progress::automatic, {"l", "h"}},
    {"LongJobsSeparate", {"--jobs", "3", "l", "h"}, 3, nullptr, '\n', Progress::automatic, {"l", "h"}},
    {"AbbreviatedLong", {"--jobs=2", "--files=x", "--nu", "l", "h"}, 2, "x", '\0', Progress::automatic, {"l", "h"}},
    {"GroupedShort", {"-0j5", "-fx", "l", "h"}, 5, "x", '\0', Progress::automatic, {"l", "h"}},
    {"GroupedShortValueNext", {"-0f", "list", "l", "h"}, 0, "list", '\0', Progress::automatic, {"l", "h"}},
    {"StandardInputList", {"-f", "-", "l", "h"}, 0, "-", '\n', Progress::automatic, {"l", "h"}},
    {"OptionsAfterOperands", {"l", "h", "a", "--progress", "b", "-j", "2"}, 2, nullptr, '\n', Progress::shown, {"l", "h", "a", "b"}},
    {"LastProgressWins", {"--progress", "--no-progress", "l", "h"}, 0, nullptr, '\n', Progress::hidden, {"l", "h"}},
    {"DashIsAnOperand", {"l", "h", "-"}, 0, nullptr, '\n', Progress::automatic, {"l", "h", "-"}},
    {"DoubleDashEndsOptions", {"--", "-j", "h", "--progress"}, 0, nullptr, '\n', Progress::automatic, {"-j", "h", "--progress"}},
    {"ExactNameBeatsLongerOne", {"--progress", "l", "h"}, 0, nullptr, '\n', Progress::shown, {"l", "h"}},
};
// clang-format on

class ParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, GivesTheOptionsAndOperands) {
  const ParseCase& c = GetParam();
  const ParsedCommandLine parsed = parse_command_line(c.arguments);
  // Stops here on a usage error, with its text shown, because the options are only compared for a
  // command line that was accepted.
  ASSERT_EQ(parsed.request, Request::run) << parsed.error;
  EXPECT_EQ(parsed.options.jobs, c.jobs);
  EXPECT_EQ(parsed.options.files_from.has_value(), c.files_from != nullptr);
  if (c.files_from) {
    EXPECT_EQ(*parsed.options.files_from, c.files_from);
  }
  EXPECT_EQ(parsed.options.list_separator, c.separator);
  EXPECT_EQ(parsed.options.progress, c.progress);
  // The tables are put back in front of the images so that one comparison covers both the split
  // and the order. For "l h a --progress b -j 2" the tables are l and h, the images a and b, and
  // the 2 belongs to -j.
  Arguments operands = {parsed.options.low_table, parsed.options.high_table};
  operands.insert(operands.end(), parsed.options.images.begin(), parsed.options.images.end());
  EXPECT_EQ(operands, c.operands);
}

INSTANTIATE_NAMED_CASES(CommandLines, ParseTest, testing::ValuesIn(kParseCases));

// The options of a run over an archive, in their short and long forms.
struct RunOptionsCase {
  const char* name;
  // Short options may share one argument, and the last of them may take its value from the next:
  // "-uno" "out" is -u, -n and -o with the value "out".
  Arguments arguments;
  bool update, dry_run, durable;
  const char* output_dir;   // nullptr: none
  const char* joblog;       // nullptr: none
  const char* failed_list;  // nullptr: none
  Shard shard;
};

// clang-format off
const RunOptionsCase kRunOptionsCases[] = {
    {"Defaults", {"l", "h"}, false, false, false, nullptr, nullptr, nullptr, {1, 1}},
    {"ShortGrouped", {"-uno", "out", "l", "h"}, true, true, false, "out", nullptr, nullptr, {1, 1}},
    {"LongForms",
     {"--update", "--output-dir=/s", "--dry-run", "--joblog=j.tsv", "--failed-list", "f.txt", "--fsync",
      "--shard=2/5", "l", "h"},
     true, true, true, "/s", "j.tsv", "f.txt", {2, 5}},
    {"ShardOfOne", {"--shard=1/1", "l", "h"}, false, false, false, nullptr, nullptr, nullptr, {1, 1}},
    {"LastShard", {"--sh", "7/7", "l", "h"}, false, false, false, nullptr, nullptr, nullptr, {7, 7}},
};
// clang-format on

class RunOptionsTest : public testing::TestWithParam<RunOptionsCase> {};

TEST_P(RunOptionsTest, AreTaken) {
  const RunOptionsCase& c = GetParam();
  const ParsedCommandLine parsed = parse_command_line(c.arguments);
  ASSERT_EQ(parsed.request, Request::run) << parsed.error;
  const Options& options = parsed.options;
  EXPECT_EQ(options.update, c.update);
  EXPECT_EQ(options.dry_run, c.dry_run);
  EXPECT_EQ(options.durable, c.durable);
  // An absent option and a nullptr in the row both become "(none)", so one comparison checks
  // presence and value without dereferencing either. This holds as long as no row uses "(none)" as
  // a real value.
  EXPECT_EQ(options.output_dir.value_or("(none)"), c.output_dir ? c.output_dir : "(none)");
  EXPECT_EQ(options.joblog.value_or("(none)"), c.joblog ? c.joblog : "(none)");
  EXPECT_EQ(options.failed_list.value_or("(none)"), c.failed_list ? c.failed_list : "(none)");
  EXPECT_EQ(options.shard.index, c.shard.index);
  EXPECT_EQ(options.shard.count, c.shard.count);
  // Each row ends in the operands l and h, so an option that took one argument too many or too few
  // shows up here.
  EXPECT_EQ(options.low_table, "l");
  EXPECT_EQ(options.high_table, "h");
}

INSTANTIATE_NAMED_CASES(CommandLines, RunOptionsTest, testing::ValuesIn(kRunOptionsCases));

// N tasks given the same list take every entry exactly once between them,
// and each task's share is what it takes.
TEST(ShardTest, EverySplitIsAPartitionOfTheList) {
  constexpr std::size_t kEntries = 11;
  // Goes up to 14 tasks for 11 entries, so that splits with more tasks than entries, where some
  // tasks get nothing, are covered too.
  for (std::size_t count = 1; count <= kEntries + 3; ++count) {
    SCOPED_TRACE(count);
    // Entries are numbered from 1, as in_shard takes them, which leaves element 0 unused.
    std::vector<int> taken(kEntries + 1, 0);
    for (std::size_t index = 1; index <= count; ++index) {
      std::size_t share = 0;
      for (std::size_t entry = 1; entry <= kEntries; ++entry) {
        if (in_shard(entry, Shard{index, count})) {
          ++taken[entry];
          ++share;
        }
      }
      // The share computed from the list's length must equal the one counted entry by entry, also
      // when it is 0: of 14 tasks on 11 entries, at least three have none.
      EXPECT_EQ(shard_share(kEntries, Shard{index, count}), share);
    }
    // A count of 0 would be an image that no task converts, a count of 2 one that two tasks
    // convert.
    for (std::size_t entry = 1; entry <= kEntries; ++entry) EXPECT_EQ(taken[entry], 1) << entry;
  }
}

// A command line that ends in help, version or a usage error rather than a run. For help and
// version the error text must be empty.
struct RequestCase {
  const char* name;
  Arguments arguments;
  Request request;
  const char* error;  // expected error text, for usage errors
};

// clang-format off
const RequestCase kRequestCases[] = {
    {"Help", {"--help"}, Request::help, ""},
    {"HelpAbbreviated", {"--he"}, Request::help, ""},
    {"Version", {"l", "--version", "h"}, Request::version, ""},
    {"HelpBeforeMistake", {"--help", "--bogus"}, Request::help, ""},
    {"MistakeBeforeHelp", {"--bogus", "--help"}, Request::usage_error, "unrecognized option '--bogus'"},
    {"NoOperands", {}, Request::usage_error, "missing colour table operands"},
    {"OneTable", {"l"}, Request::usage_error, "missing high colour table after 'l'"},
    {"UnknownShort", {"-x", "l", "h"}, Request::usage_error, "invalid option -- 'x'"},
    {"AmbiguousLong", {"--n", "l", "h"}, Request::usage_error,
     "option '--n' is ambiguous; possibilities: '--null' '--no-progress'"},
    {"AmbiguousWithValue", {"--jo=2", "l", "h"}, Request::usage_error,
     "option '--jo' is ambiguous; possibilities: '--jobs' '--joblog'"},
    {"ValueMissing", {"l", "h", "-j"}, Request::usage_error, "option requires an argument -- 'j'"},
    {"LongValueMissing", {"l", "h", "--files-from"}, Request::usage_error, "option '--files-from' requires an argument"},
    {"ValueNotAllowed", {"--null=1", "l", "h"}, Request::usage_error, "option '--null' doesn't allow an argument"},
    {"ValueMissingInGroup", {"l", "h", "-0j"}, Request::usage_error, "option requires an argument -- 'j'"},
    {"ValueNotAllowedAbbreviated", {"--dry=1", "l", "h"}, Request::usage_error,
     "option '--dry-run' doesn't allow an argument"},
    {"ZeroJobs", {"-j0", "l", "h"}, Request::usage_error, "invalid number of jobs: '0'"},
    {"JobsNotANumber", {"--jobs=4x", "l", "h"}, Request::usage_error, "invalid number of jobs: '4x'"},
    {"JobsNegative", {"-j", "-2", "l", "h"}, Request::usage_error, "invalid number of jobs: '-2'"},
    {"ShardZero", {"--shard=0/3", "l", "h"}, Request::usage_error, "invalid shard: '0/3' (K/N with 1 <= K <= N)"},
    {"ShardPastCount", {"--shard=4/3", "l", "h"}, Request::usage_error, "invalid shard: '4/3' (K/N with 1 <= K <= N)"},
    {"ShardNotANumber", {"--shard=1/x", "l", "h"}, Request::usage_error, "invalid shard: '1/x' (K/N with 1 <= K <= N)"},
    {"ShardWithoutSlash", {"--shard=2", "l", "h"}, Request::usage_error, "invalid shard: '2' (K/N with 1 <= K <= N)"},
    {"EmptyOutputDirectory", {"-o", "", "l", "h"}, Request::usage_error, "invalid output directory: '' (an empty name)"},
    {"EmptyOutputDirectoryLong", {"--output-dir=", "l", "h"}, Request::usage_error, "invalid output directory: '' (an empty name)"},
};
// clang-format on

class RequestTest : public testing::TestWithParam<RequestCase> {};

// Arguments count from left to right: "--help --bogus" asks for help, while "--bogus --help" is a
// usage error. Missing tables do not matter once help is asked for, so "--help" alone is no
// mistake.
TEST_P(RequestTest, IsDecidedByTheFirstThatCounts) {
  const ParsedCommandLine parsed = parse_command_line(GetParam().arguments);
  EXPECT_EQ(parsed.request, GetParam().request);
  // The whole text is compared. An abbreviation that matched one option is reported under the full
  // name ("--dry=1" as '--dry-run'), but an unknown or ambiguous one as it was typed.
  EXPECT_EQ(parsed.error, GetParam().error);
}

INSTANTIATE_NAMED_CASES(CommandLines, RequestTest, testing::ValuesIn(kRequestCases));

// Pairs an image with the output name derived from it. Different images can share an output:
// a.raw, a and a.x all give a.bmp, which the queue tests below rely on.
ImageItem item_for(const std::string& image) { return {image, output_path_for(image)}; }

// Returns void because ASSERT_TRUE needs that. A failed assertion leaves only this helper, and the
// calling test goes on. With a bounded queue, put can wait here until another thread takes an
// image.
void put_all(WorkQueue<ImageItem>& queue, const std::vector<std::string>& images) {
  for (const std::string& image : images) {
    ImageItem item = item_for(image);
    ASSERT_TRUE(queue.put(item));
  }
}

// One worker's view: items are handed out in list order, and one whose
// output is busy comes back only when that output is finished.
TEST(WorkQueueTest, ImagesWithOneOutputWaitForItInListOrder) {
  WorkQueue<ImageItem> queue;
  put_all(queue, {"a.raw", "b.raw", "a", "c", "a.x"});
  // Marks the end of the list before anything is taken. This test has a single thread, so a take
  // that waited for more images would never return.
  queue.close();
  const auto a = queue.take();
  const auto b = queue.take();
  const auto c = queue.take();  // "a" and later "a.x" wait for a.bmp
  // All three must hold an image before they are dereferenced below.
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->image_path, "a.raw");
  EXPECT_EQ(b->image_path, "b.raw");
  EXPECT_EQ(c->image_path, "c");
  EXPECT_FALSE(queue.take());  // the rest go to a.bmp's worker

  // No other image waits for b.bmp, so finishing it hands nothing on, although "a" and "a.x" are
  // still waiting for a different output.
  EXPECT_FALSE(queue.finish(*b));
  // finish gives the worker the next image waiting for the output it has just released. The worker
  // has to finish that one in turn: a.raw leads to "a", and "a" to "a.x", in list order.
  const auto second = queue.finish(*a);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->image_path, "a");
  const auto third = queue.finish(*second);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->image_path, "a.x");
  EXPECT_FALSE(queue.finish(*third));
  EXPECT_FALSE(queue.finish(*c));
  EXPECT_TRUE(queue.not_started().empty());
}

// A stop hands out nothing more, refuses what the reader brings, and keeps
// every image not handed out for the count of those not started.
TEST(WorkQueueTest, StopKeepsWhatWasNotStarted) {
  WorkQueue<ImageItem> queue;
  // Leaves images in both states a stop must account for: once a.raw is taken, "a" is held back by
  // a.bmp, while b and c are merely queued.
  put_all(queue, {"a.raw", "a", "b", "c"});
  const auto a = queue.take();
  ASSERT_TRUE(a);
  queue.stop();
  EXPECT_FALSE(queue.take());
  EXPECT_FALSE(queue.finish(*a));  // "a" waited for a.bmp: not started
  ImageItem late = item_for("d");
  // The refused image does not join those not started: "d" is missing from the expected list, so
  // whoever calls put has to account for it when it returns false.
  EXPECT_FALSE(queue.put(late));
  std::vector<std::string> left;
  for (const ImageItem& item : queue.not_started()) left.push_back(item.image_path);
  // Sorted because the test does not fix the order in which held-back and queued images come back.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a", "b", "c"}));
}

// The reader waits while the queue is full, and a worker that waits for an
// image is woken by the next one put or by the end of the list.
TEST(WorkQueueTest, BoundedAndWaking) {
  // Room for two images against a list of five, so the reader cannot put them all before this
  // thread takes some. That is why put_all needs a thread of its own: here it would wait for a
  // take that never comes.
  WorkQueue<ImageItem> queue(2);
  std::thread reader([&] {
    put_all(queue, {"1", "2", "3", "4", "5"});
    // Without this the loop below would wait for a sixth image after taking the fifth.
    queue.close();
  });
  std::vector<std::string> taken;
  while (auto item = queue.take()) {
    taken.push_back(item->image_path);
    // The five outputs differ, so no image is ever handed on by finish and each one comes from
    // take.
    EXPECT_FALSE(queue.finish(*item));
  }
  reader.join();
  EXPECT_EQ(taken, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  // Starts as the opposite of the expected value, so that the check fails if take_for leaves it
  // alone.
  bool ended = false;
  EXPECT_FALSE(queue.take_for(std::chrono::milliseconds(1), ended));
  EXPECT_TRUE(ended);
}

TEST(WorkQueueTest, WaitWithTimeoutSaysWhetherItEnded) {
  WorkQueue<ImageItem> queue;
  // Starts as true for the same reason: a timeout on an open queue must set it to false, which
  // tells the worker that images may still come.
  bool ended = true;
  EXPECT_FALSE(queue.take_for(std::chrono::milliseconds(1), ended));
  EXPECT_FALSE(ended);
  // A stop ends the waiting just as the end of the list does, even though this queue was never
  // closed.
  queue.stop();
  EXPECT_FALSE(queue.take_for(std::chrono::milliseconds(1), ended));
  EXPECT_TRUE(ended);
}

// The largest std::size_t, so no line reaches the width and each field is kept.
constexpr std::size_t kUnbounded = std::string::npos;

// Figures with the line and the summary they must give. For kRunning, 120 images done in 0.25 s
// are 480/s, and the 1880 left at that rate take 3.9 s, shown as 0:04.
struct ProgressCase {
  const char* name;
  ProgressFigures figures;
  // Fields that do not fit are dropped whole from the end; only the first is ever cut. The full
  // kRunning line has 43 characters: a width of 42 leaves 36, a width of 30 leaves 26, and a width
  // of 10 leaves "120/2000 i".
  std::size_t width;
  const char* line;
  // nullptr in the rows that are only about the width, which the summary does not depend on.
  const char* summary;
};

// converted, skipped, failed, listed, total, list_done, seconds
const ProgressFigures kRunning = {118, 0, 2, 120, 2000, false, 0.25};

// clang-format off
const ProgressCase kProgressCases[] = {
    {"TotalKnown", kRunning, kUnbounded, "120/2000 images, 0:04 left, 2 failed, 480/s",
     "118 converted, 0 skipped, 2 failed in 0.2 s\n"},
    {"ListStillRead", {50, 0, 0, 60, std::nullopt, false, 2.0}, kUnbounded, "50 images, 0 failed, 25/s",
     "50 converted, 0 skipped, 0 failed in 2.0 s\n"},
    {"ListReadToItsEnd", {50, 0, 0, 100, std::nullopt, true, 2.0}, kUnbounded,
     "50/100 images, 0:02 left, 0 failed, 25/s", "50 converted, 0 skipped, 0 failed in 2.0 s\n"},
    {"NothingDoneYet", {0, 0, 0, 0, 10, false, 0}, kUnbounded, "0/10 images, 0 failed, 0/s",
     "0 converted, 0 skipped, 0 failed in 0.0 s\n"},
    {"AllDone", {7, 2, 1, 10, 10, true, 5}, kUnbounded, "10/10 images, 1 failed, 2 skipped, 2/s",
     "7 converted, 2 skipped, 1 failed in 5.0 s\n"},
    {"SkippedCountTowardsTheRate", {10, 30, 1, 41, 100, false, 2}, kUnbounded,
     "41/100 images, 0:03 left, 1 failed, 30 skipped, 21/s", "10 converted, 30 skipped, 1 failed in 2.0 s\n"},
    {"TimeLeftOfConversionsOnly", {100, 9000, 0, 13100, 20000, false, 100}, kUnbounded,
     "9100/20000 images, 1:42:40 left, 0 failed, 9000 skipped, 91/s",
     "100 converted, 9000 skipped, 0 failed in 100.0 s\n"},
    {"NoTimeLeftBeforeAConversionEnds", {0, 500, 0, 600, 2000, false, 0.5}, kUnbounded,
     "500/2000 images, 0 failed, 500 skipped, 1000/s", "0 converted, 500 skipped, 0 failed in 0.5 s\n"},
    {"HoursLeft", {100, 0, 0, 100, 1000000, false, 10}, kUnbounded,
     "100/1000000 images, 27:46:30 left, 0 failed, 10/s", "100 converted, 0 skipped, 0 failed in 10.0 s\n"},
    {"ExactlyWideEnough", kRunning, 43, "120/2000 images, 0:04 left, 2 failed, 480/s", nullptr},
    {"OneColumnShort", kRunning, 42, "120/2000 images, 0:04 left, 2 failed", nullptr},
    {"OnlyTheFirstFieldsFit", kRunning, 30, "120/2000 images, 0:04 left", nullptr},
    {"NarrowerThanTheFirstField", kRunning, 10, "120/2000 i", nullptr},
    {"NoRoomAtAll", kRunning, 0, "", nullptr},
};
// clang-format on

class ProgressTest : public testing::TestWithParam<ProgressCase> {};

// Skips count in the rate shown but not in the time left. With 10 converted, 30 skipped and 1
// failed in 2 s the line says 21/s (20.5 rounded), yet its time left is based on 11 conversions,
// 5.5/s.
TEST_P(ProgressTest, LineAndSummary) {
  EXPECT_EQ(progress_line(GetParam().figures, GetParam().width), GetParam().line);
  if (GetParam().summary) {
    // Large enough for any summary in the table with its newline, so nothing is cut here;
    // SummaryLineTest covers the cutting.
    char room[160];
    EXPECT_EQ(summary_line(GetParam().figures, room), GetParam().summary);
  }
}

INSTANTIATE_NAMED_CASES(Figures, ProgressTest, testing::ValuesIn(kProgressCases));

// The time left under -u: the conversions still to come at the conversions'
// own rate, however quick the skips were.
TEST(SecondsLeftTest, ComeFromTheConversionsAlone) {
  // A failed image counts as a conversion, since it took a worker's time. In NoSkips, 30 converted
  // and 10 failed in 4 s are 10/s, so the 60 left take 6 s. In SkipsOnlyThenAConversion, 1 of 100
  // read needed converting, so 1 of the 100 unread is expected to, at 0.5/s: 2 s.
  struct Case {
    const char* name;
    ProgressFigures figures;
    // Empty where no estimate is possible or needed: no conversion has ended, the total is
    // unknown, or nothing is left. Once the list is read to its end, the number listed serves as
    // the total.
    std::optional<double> seconds;
  };
  // converted, skipped, failed, listed, total, list_done, seconds
  const Case cases[] = {
      {"NoSkips", {30, 0, 10, 40, 100, false, 4}, 6.0},
      // 4000 read wait for a worker; the 6900 unread are taken to need
      // converting in the share of those read, 4100 of 13100.
      {"SkipsReadAhead", {100, 9000, 0, 13100, 20000, false, 100}, 4000 + 6900 * 4100.0 / 13100},
      // Only skips so far: the rest is taken to be skips too.
      {"SkipsOnlyThenAConversion", {1, 99, 0, 100, 200, false, 2}, 2.0},
      {"ListReadToItsEnd", {10, 50, 0, 80, std::nullopt, true, 5}, 10.0},
      {"BeforeAConversionEnds", {0, 500, 0, 600, 2000, false, 0.5}, std::nullopt},
      {"WithoutATotal", {10, 0, 0, 20, std::nullopt, false, 1}, std::nullopt},
      {"AllDone", {7, 2, 1, 10, 10, true, 5}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, as all the rows share one test.
    SCOPED_TRACE(c.name);
    const std::optional<double> seconds = seconds_left(c.figures);
    // Both must be present or both absent, so the dereferences below are valid once seconds holds
    // a value.
    ASSERT_EQ(seconds.has_value(), c.seconds.has_value());
    if (seconds) {
      // Compared with a tolerance because the expected share of conversions among the unread
      // images need not be a whole number.
      EXPECT_NEAR(*seconds, *c.seconds, 1e-9);
    }
  }
}

TEST(SummaryLineTest, CutToItsRoom) {
  char room[10];
  // Ten bytes of room give nine characters of text; the last byte is not part of what is returned.
  EXPECT_EQ(summary_line(kRunning, room), "118 conve");
  // With no room at all there is not even a byte to keep back, and the result must still be an
  // empty text.
  EXPECT_EQ(summary_line(kRunning, std::span<char>()), "");
}

// What a console wrote, in order: "out:" before what went to standard output.
struct FakeStreams {
  std::vector<std::string> written;
  // Read again at each call, so a test resizes the terminal by assigning to it. Empty stands for a
  // terminal that does not tell its width.
  std::optional<std::size_t> columns;

  // The functions hold a pointer to this object, so it must stay in place and outlive the console
  // that uses them. The tests declare it before the console for that reason.
  ConsoleStreams streams() {
    return {[this](std::string_view text) { written.push_back("out:" + std::string(text)); },
            [this](std::string_view text) { written.emplace_back(text); },
            [this] { return columns; }};
  }
};

// Only the time changes. The counts stay those of kRunning, so the rate and the time left in the
// line vary with the seconds.
ProgressFigures at_seconds(double seconds) {
  ProgressFigures figures = kRunning;
  figures.seconds = seconds;
  return figures;
}

// On a terminal: fitted to the width at each redraw, one column left free;
// padding and erasing never reach past the width, so nothing wraps.
TEST(ConsoleTest, TerminalLineFollowsTheWidth) {
  FakeStreams fake;
  Console console(true, true, fake.streams());
  const ProgressFigures figures = kRunning;
  // One more than the 43 characters of the full line, which therefore just fits with the last
  // column left free.
  fake.columns = 44;
  console.show_progress(figures);
  fake.columns = 31;  // the terminal made narrower
  console.show_progress(figures);
  // The progress line is erased before the report is written, so that the report starts on an
  // empty line. The next show_progress draws the line anew, with nothing to pad over.
  console.report("report\n");
  fake.columns = std::nullopt;  // a terminal that does not say: 80 columns assumed
  console.show_progress(figures);
  fake.columns = 12;
  console.clear_progress();
  // The second call finds no line drawn and writes nothing: the expected list ends with a single
  // erase.
  console.clear_progress();
  const std::vector<std::string> expected = {
      "\r120/2000 images, 0:04 left, 2 failed, 480/s",
      "\r120/2000 images, 0:04 left    ",  // padded to 30 columns over the longer line
      "\r                          \r",    // the 26 columns drawn
      "out:report\n",
      "\r120/2000 images, 0:04 left, 2 failed, 480/s",
      "\r           \r",  // only the 11 columns that now fit
  };
  EXPECT_EQ(fake.written, expected);
}

// Not on a terminal: whole lines, at most one per 10 s of the run, the first
// after 10 s; nothing to erase.
TEST(ConsoleTest, LogGetsAWholeLineAtMostEveryTenSeconds) {
  FakeStreams fake;
  Console console(true, false, fake.streams());
  std::vector<double> shown_at;
  // The 10 s run from the last line written, not from fixed marks. 20.0 gives none, being 9.9 s
  // after the line at 10.1, but 20.1 does; 80.0 comes only 5 s after 75.0. The long gap before
  // 75.0 is not made up for with extra lines.
  for (double seconds :
       {0.0, 0.2, 5.0, 9.9, 10.1, 10.3, 15.0, 20.0, 20.1, 29.9, 30.1, 75.0, 80.0, 85.2}) {
    const std::size_t before = fake.written.size();
    console.show_progress(at_seconds(seconds));
    // Whether a line was written is read from the growth of the record, as show_progress is not
    // asked for a result.
    if (fake.written.size() > before) shown_at.push_back(seconds);
  }
  console.report("report\n");
  console.clear_progress();
  EXPECT_EQ(shown_at, (std::vector<double>{10.1, 20.1, 30.1, 75.0, 85.2}));
  // front() and back() are undefined on an empty vector, so the test must stop here if nothing was
  // written.
  ASSERT_FALSE(fake.written.empty());
  EXPECT_EQ(fake.written.front(), progress_line(at_seconds(10.1)) + "\n");
  // The report being last also shows that clear_progress, called after it, wrote nothing.
  EXPECT_EQ(fake.written.back(), "out:report\n");
}

TEST(ConsoleTest, HiddenProgressWritesOnlyReports) {
  for (const bool on_terminal : {true, false}) {
    FakeStreams fake;
    Console console(false, on_terminal, fake.streams());
    console.show_progress(at_seconds(0));
    // 60 s into the run a log would be due a line, so the silence here comes from the progress
    // being hidden and not from the interval.
    console.show_progress(at_seconds(60));
    console.report("report\n");
    console.clear_progress();
    EXPECT_EQ(fake.written, std::vector<std::string>{"out:report\n"});
  }
}

// A list file in a directory of its own, removed with it.
class ListFile {
 public:
  // The directory member is constructed before this body runs, so path() already names a place
  // inside it.
  explicit ListFile(const std::string& content) { test::write_file(path(), content); }
  std::string path() const { return directory_ / "list"; }

 private:
  test::ScratchDirectory directory_;
};

// In the tables: "#" stands for the longest path the system takes, in x's.
std::string expand(const std::string& text) {
  std::string expanded;
  for (char c : text) {
    if (c == '#') {
      // The limit is asked for here, so the rows state lengths relative to it: "#" just fits, and
      // "#yz" is two bytes too long.
      expanded.append(longest_path_bytes(), 'x');
    } else {
      expanded.push_back(c);
    }
  }
  return expanded;
}

// The two fields of a ListEntry that the tests compare, in a type that has the equality and the
// printing that vector comparisons in GoogleTest need.
struct Entry {
  std::string path;
  bool too_long;
  bool operator==(const Entry&) const = default;
};
// GoogleTest finds this through the namespace of Entry, so it must stay beside that type. It
// prints 20 characters and the size, since a failure would otherwise print paths of the greatest
// length in full.
void PrintTo(const Entry& e, std::ostream* os) {
  *os << (e.too_long ? "too long: " : "") << testing::PrintToString(e.path.substr(0, 20))
      << (e.path.size() > 20 ? "... (" + std::to_string(e.path.size()) + " bytes)" : "");
}

struct ListRuleCase {
  const char* name;
  std::string content;
  char separator;
  std::vector<Entry> entries;
};

// Rows with NUL bytes give their length, because a plain literal would end at the first NUL; the
// 10 in NulKeepsEveryByte takes in the literal's own terminator. An entry that is too long is cut
// to the longest path, and the rest up to its separator is skipped. A CR dropped before a newline
// does not count: "#\r\n" fits, while "#\r\r\n" is one byte over.
const ListRuleCase kListRuleCases[] = {
    {"BlankLinesSkipped", "\na\n\n\nb\n\n", '\n', {{"a", false}, {"b", false}}},
    {"CrBeforeLfDropped", "a\r\nb c\r\n\r\nd", '\n', {{"a", false}, {"b c", false}, {"d", false}}},
    {"OtherCrsKept", "a\rb\n\r\r\nc\r", '\n', {{"a\rb", false}, {"\r", false}, {"c\r", false}}},
    {"SpacesAreNoBlankLine", " \n", '\n', {{" ", false}}},
    {"NulKeepsEveryByte",
     std::string("a\nb\0\r\n\0\0c", 10),
     '\0',
     {{"a\nb", false}, {"\r\n", false}, {"", false}, {"c", false}}},
    {"LongestIsAPath", "#\r\nb\n", '\n', {{"#", false}, {"b", false}}},
    {"TooLongThenNormal", "#yz\r\nb\n", '\n', {{"#", true}, {"b", false}}},
    {"TooLongByItsCr", "#\r\r\nb", '\n', {{"#", true}, {"b", false}}},
    {"TooLongUnended", "#yz", '\n', {{"#", true}}},
    {"TooLongWithNul", std::string("#y\nz\0b\0", 7), '\0', {{"#", true}, {"b", false}}},
};

class ListRuleTest : public testing::TestWithParam<ListRuleCase> {};

// Read entry by entry, and counted at open: the two agree.
TEST_P(ListRuleTest, ReadAndCountedAlike) {
  // Kept in a variable for the whole test, because the directory and the list in it are removed
  // when it is destroyed.
  const ListFile file(expand(GetParam().content));
  PathList list({"operand"}, file.path(), GetParam().separator);
  std::vector<Entry> entries;
  while (std::optional<ListEntry> entry = list.next())
    entries.push_back({entry->path, entry->too_long});
  // The operand comes before the entries of the list.
  std::vector<Entry> expected = {{"operand", false}};
  for (const Entry& entry : GetParam().entries)
    expected.push_back({expand(entry.path), entry.too_long});
  EXPECT_EQ(entries, expected);
  // next() has returned nothing by now; this check makes sure that the list ended there and that
  // no failed read cut it short.
  EXPECT_FALSE(list.read_failed());
  // The total takes in the operand and the entries that are too long, but not skipped blank lines.
  // TooLongThenNormal gives 3: the operand, the cut entry and b.
  EXPECT_EQ(list.known_total(), expected.size());
}

INSTANTIATE_NAMED_CASES(Lists, ListRuleTest, testing::ValuesIn(kListRuleCases));

// The constructor opens the list, so the error comes before any entry is asked for, even with no
// operands.
TEST(PathListTest, ListThatCannotBeOpenedSaysWhy) {
  try {
    PathList list({}, "no-such-list.txt", '\n');
    // Reached only if the constructor did not throw; without it the test would pass with no error
    // raised.
    FAIL() << "opened";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "cannot open list 'no-such-list.txt': no such file");
  }
}

}  // namespace
}  // namespace idx2bmp::batch
