/*
 * Checks how a command line splits into arguments, how arguments are quoted into one, and how a
 * date and time pack into 32 bits. One table tests the splitter alone and then against the
 * system's own, where there is one. The quoting tests read their text back through that splitter,
 * so they rest on it being right.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "CommandLineSplit.h"
#include "TestSupport.h"
#include "platform/Platform.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

struct SplitCase {
  const char* Text;
  std::vector<std::string> Args;
};

// Backslashes count as special only before a quote: each two give one, and an odd one left over
// makes the quote literal. So a\\"b c" opens a quoted part and gives a\b c, while a\\\"b gives
// a\"b.
const SplitCase kSplitCases[] = {
    {"", {}},
    {"   \t ", {}},
    {"a b\tc", {"a", "b", "c"}},
    {R"( "C:\Lib Dir\Vellicor 1.dll")", {R"(C:\Lib Dir\Vellicor 1.dll)"}},
    {R"( /u "C:\x.dll")", {"/u", R"(C:\x.dll)"}},
    {R"("")", {""}},
    {R"(a"b c"d)", {"ab cd"}},
    {R"(a\b)", {R"(a\b)"}},
    {R"(a\\b)", {R"(a\\b)"}},
    {R"(a\"b)", {R"(a"b)"}},
    {R"(a\\"b c")", {R"(a\b c)"}},
    {R"(a\\\"b)", {R"(a\"b)"}},
    {R"("a\\" b)", {R"(a\)", "b"}},
    {R"("C:\Lib\\")", {R"(C:\Lib\)"}},
    {R"("unterminated b)", {"unterminated b"}},
    {R"("x""y")", {R"(x"y)"}},
};

TEST(SplitCommandLine, FollowsTheWindowsRules) {
  for (const auto& c : kSplitCases) {
    EXPECT_THAT(TestSupport::SplitCommandLine(c.Text), ElementsAreArray(c.Args))
        << "text: " << c.Text;
  }
}

TEST(SplitCommandLine, AgreesWithTheSystemSplitter) {
  std::vector<std::string> system;
  if (!TestSupport::SystemSplitCommandLine("a", system)) {
    GTEST_SKIP() << "no system command-line splitter on this platform";
  }
  for (const auto& c : kSplitCases) {
    // The vector is reused, so rows match only if each call replaces what the last one left.
    ASSERT_TRUE(TestSupport::SystemSplitCommandLine(c.Text, system));
    EXPECT_THAT(TestSupport::SplitCommandLine(c.Text), ElementsAreArray(system))
        << "text: " << c.Text;
  }
}

TEST(QuoteArgument, GivesEveryArgumentBackWhole) {
  const std::string args[] = {"",         "plain",   "two words",     R"(C:\Lib Dir\)",
                              R"(a"b)",   R"(a\"b)", R"(trailing\\)", R"(\\server\share)",
                              "tab\there"};
  for (const auto& arg : args) {
    // A closing backslash, as in C:\Lib Dir\, has to be doubled, or it would turn the closing
    // quote into a literal one.
    EXPECT_THAT(TestSupport::SplitCommandLine(" " + platform::QuoteArgument(arg)), ElementsAre(arg))
        << arg;
  }
  EXPECT_EQ(platform::QuoteArgument(R"(C:\Lib\Vellicor.dll)"), R"("C:\Lib\Vellicor.dll")");
}

// Only /u in either case goes bare; a lone slash, /u2 and a path that starts with a slash are
// quoted.
TEST(CommandLineText, QuotesEveryArgumentButASwitch) {
  struct Case {
    std::vector<std::string> Args;
    const char* Text;
  };
  const Case cases[] = {
      {{}, ""},
      {{R"(C:\Lib\Vellicor.dll)"}, R"( "C:\Lib\Vellicor.dll")"},
      {{"/u", R"(C:\Lib Dir\Vellicor 1.dll)"}, R"( /u "C:\Lib Dir\Vellicor 1.dll")"},
      {{"/U"}, " /U"},
      {{"/lib/Vellicor.dll"}, R"( "/lib/Vellicor.dll")"},
      {{"/"}, R"( "/")"},
      {{"/u2"}, R"( "/u2")"},
      {{"Vellicor.dll"}, R"( "Vellicor.dll")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::CommandLineText(c.Args), c.Text) << testing::PrintToString(c.Args);
    EXPECT_THAT(TestSupport::SplitCommandLine(c.Text), ElementsAreArray(c.Args)) << c.Text;
  }
}

TEST(PackDosDateTime, PacksDateHighAndTimeLow) {
  struct Case {
    int Year, Month, Day, Hour, Minute, Second;
    std::uint32_t Stamp;
  };
  // 2024-05-17 packs as 44 << 9 | 5 << 5 | 17 = 0x58B1, and 13:45:31 as 13 << 11 | 45 << 5 | 15 =
  // 0x6DAF. From 2044 the top bit is set, so stamps keep their order only in an unsigned
  // comparison.
  const Case cases[] = {
      {1980, 1, 1, 0, 0, 0, 0x00210000U},
      {2024, 5, 17, 13, 45, 31, 0x58B16DAFU},  // seconds count in steps of two
      {2043, 12, 31, 23, 59, 58, 0x7F9FBF7DU},
      {2044, 1, 1, 0, 0, 0, 0x80210000U},
      {2107, 12, 31, 23, 59, 58, 0xFF9FBF7DU},
      // Outside the format's years: its first and its last moment, so order stays.
      {1979, 12, 31, 23, 59, 59, 0x00210000U},
      {1970, 1, 1, 0, 0, 0, 0x00210000U},
      {2108, 1, 1, 0, 0, 0, 0xFF9FBF7DU},
      {2110, 4, 1, 9, 30, 0, 0xFF9FBF7DU},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::PackDosDateTime(c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second),
              c.Stamp)
        << c.Year << "-" << c.Month << "-" << c.Day;
  }
}

}  // namespace
