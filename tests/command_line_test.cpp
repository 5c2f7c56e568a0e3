// Splitting a whole command line into arguments, and the arguments the
// program takes from it.
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line/split.h"
#include "support/named_cases.h"

namespace idx2bmp {
namespace {

using Arguments = std::vector<std::string>;

// The line is a std::string, not a character pointer, so that a case can hold a zero byte:
// NulEndsTheLine passes all 7 bytes of its line and expects nothing from after the zero.
struct SplitCase {
  const char* name;
  std::string line;
  Arguments arguments;  // the program's name first
};

class SplitCommandLineTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, Splits) {
  EXPECT_EQ(split_command_line(GetParam().line), GetParam().arguments);
}

TEST_P(SplitCommandLineTest, TakesEachItemAlone) {
  const Arguments& expected = GetParam().arguments;
  EXPECT_EQ(command_line_item_count(GetParam().line), expected.size());
  // The loop goes one past the last item, where the answer must be an empty string.
  // LoneQuoteAtTheEnd has a real empty item, so only the count tells the two apart.
  for (std::size_t n = 0; n <= expected.size(); ++n) {
    EXPECT_EQ(command_line_item(GetParam().line, n), n < expected.size() ? expected[n] : "")
        << "item " << n;
  }
}

// The longest argument the cases expect. Character 4097 starts a new argument even with no blank
// before it: 4096 x's and then yz give two arguments.
const std::string k4096(4096, 'x');

// A closed empty pair of quotes adds nothing, but an open quote makes an argument even with no
// text after it. In ThreeQuotesOpenAStretch the first two quotes cancel and the third takes the
// rest of the line, blank included. Quotes don't count towards the limit: ab in quotes and 4094
// x's fill one argument exactly.
INSTANTIATE_NAMED_CASES(
    Lines, SplitCommandLineTest,
    testing::Values(
        SplitCase{"Empty", "", {}}, SplitCase{"OnlyBlanks", " \t \r\n ", {}},
        SplitCase{"ProgramOnly", "idx2bmp", {"idx2bmp"}},
        SplitCase{"ThreePaths",
                  "idx2bmp pic.raw low.pal high.pal",
                  {"idx2bmp", "pic.raw", "low.pal", "high.pal"}},
        SplitCase{
            "BlanksAndControlsSeparate", "  p\tq\x01r\x1Fs \x7Ft", {"p", "q", "r", "s", "\x7Ft"}},
        SplitCase{"QuotedProgramName",
                  "\"C:\\My Tools\\idx2bmp.exe\" x",
                  {"C:\\My Tools\\idx2bmp.exe", "x"}},
        SplitCase{"QuotedBlank", "p \"my pic.raw\" low", {"p", "my pic.raw", "low"}},
        SplitCase{"EmptyQuotesAreDropped", "p \"\" a \"\"\"\" b \"\"", {"p", "a", "b"}},
        SplitCase{"EmptyQuotesBeforeText", "p \"\"abc", {"p", "abc"}},
        SplitCase{"EmptyQuotesInsideAnArgument", "p a\"\"b c\"\"", {"p", "ab", "c"}},
        SplitCase{"QuotedStretchMidArgument", "p a\"b c\"d e", {"p", "ab cd", "e"}},
        SplitCase{"AdjacentStretches", "p \"a\"\"b\"", {"p", "ab"}},
        SplitCase{"ControlsInsideQuotes", "p \"q\tr\x01s\"", {"p", "q\tr\x01s"}},
        SplitCase{"UnterminatedQuote", "p a \"b c  ", {"p", "a", "b c  "}},
        SplitCase{"ThreeQuotesOpenAStretch", "p \"\"\" x", {"p", " x"}},
        SplitCase{"LoneQuoteAtTheEnd", "p a \"", {"p", "a", ""}},
        SplitCase{"HighBytesAreOrdinary",
                  "p \xE9t\xE9 \xA0\xFFz\x80",
                  {"p", "\xE9t\xE9", "\xA0\xFFz\x80"}},
        SplitCase{"NulEndsTheLine", std::string("p a\0b c", 7), {"p", "a"}},
        SplitCase{"LongestArgument", "p " + k4096 + " y", {"p", k4096, "y"}},
        SplitCase{"ArgumentEndsAtItsCharacter4096", "p " + k4096 + "yz", {"p", k4096, "yz"}},
        SplitCase{"TwiceTheLimit", "p " + k4096 + k4096 + "q", {"p", k4096, k4096, "q"}},
        SplitCase{"LimitCountsQuotedCharacters",
                  "p \"ab\"" + k4096.substr(2) + "yz",
                  {"p", "ab" + k4096.substr(2), "yz"}},
        SplitCase{
            "QuoteAfterTheLimitStartsTheNext", "p " + k4096 + "\"c d\"", {"p", k4096, "c d"}}));

// The 904 characters over the limit may be divided in any way that keeps each argument within
// 4096; only the first piece and the last argument are fixed.
TEST(SplitCommandLine, QuotedStretchNeverCarriesAnArgumentPastTheLimit) {
  const Arguments arguments = split_command_line("p \"" + std::string(5000, 'q') + "\" next");
  ASSERT_GE(arguments.size(), 2u);
  for (const std::string& argument : arguments) EXPECT_LE(argument.size(), 4096u);
  EXPECT_EQ(arguments[1], std::string(4096, 'q'));
  EXPECT_EQ(arguments.back(), "next");
}

#ifndef _WIN32
TEST(CommandLineArgument, NthAfterTheProgramNameOrEmpty) {
  std::string items[] = {"idx2bmp", "a b", "", "c"};
  // These point into the strings of items, which must outlive their use. No null pointer follows
  // the last, so the count alone marks the end.
  char* argv[] = {items[0].data(), items[1].data(), items[2].data(), items[3].data()};
  set_command_line(4, argv);
  EXPECT_EQ(command_line_argument(1), "a b");
  EXPECT_EQ(command_line_argument(2), "");
  EXPECT_EQ(command_line_argument(3), "c");
  EXPECT_EQ(command_line_argument(4), "");
  // Number 0 gives an empty string, not the program's name, and the count leaves the name out too.
  EXPECT_EQ(command_line_argument(0), "");
  EXPECT_EQ(command_line_argument_count(), 3u);
  EXPECT_EQ(command_line_arguments(), (Arguments{"a b", "", "c"}));
  // The same array with a smaller count: "a b" is still at index 1 but must no longer be seen.
  set_command_line(1, argv);
  EXPECT_EQ(command_line_argument(1), "");
  EXPECT_EQ(command_line_argument_count(), 0u);
  EXPECT_EQ(command_line_arguments(), Arguments{});
  // The command line set above outlasts each call, while items and argv end with this test, so an
  // empty one replaces it.
  set_command_line(0, nullptr);
}
#endif

}  // namespace
}  // namespace idx2bmp
