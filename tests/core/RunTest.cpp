/*
 * Checks the text of an error report and the reading of the command line. ReadOptions takes its
 * own switches out of the arguments and leaves the others, in order, in rest. SelectMode and
 * StatusRequested then go by position in that remainder, so what is taken out decides which
 * argument counts as first or second. The tables therefore pair switches that are removed with
 * lookalikes that stay.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/ErrorReport.h"
#include "core/Options.h"
#include "core/Run.h"

namespace {

// The address is padded to eight upper-case hex digits, so 0x1A2B reads 00001A2B. A full stop is
// added only to a message that lacks one, and an empty message gets none, just its line end.
TEST(FormatErrorReport, HasTheReportShape) {
  EXPECT_EQ(FormatErrorReport("FileCreateError", "Lumedrin.exe", 0x1A2B,
                              "Cannot create file \"x\". Denied"),
            "Exception FileCreateError in module Lumedrin.exe at 00001A2B.\r\n"
            "Cannot create file \"x\". Denied.\r\n");
  EXPECT_EQ(FormatErrorReport("E", "m", 0, "Ends in a stop."),
            "Exception E in module m at 00000000.\r\nEnds in a stop.\r\n");
  EXPECT_EQ(FormatErrorReport("E", "m", 0, ""), "Exception E in module m at 00000000.\r\n\r\n");
}

// The mode comes from the first argument alone; the status switch, in any
// case, from either of the first two.
TEST(CommandLine, TheModeAndTheStatusSwitch) {
  struct Case {
    std::vector<std::string> Args;
    Mode Selected;
    bool Status;
  };
  // In {"/status", "/u"} the /u stands second and leaves the mode at Register; in {"/u", "x",
  // "/status"} the status switch stands third and is not seen. Only a whole argument matches, so a
  // trailing blank or letter makes it something else.
  const Case cases[] = {
      {{}, Mode::Register, false},
      {{"/status"}, Mode::Register, true},
      {{"/STATUS"}, Mode::Register, true},
      {{"/status", "/u"}, Mode::Register, true},
      {{"/u", "/status"}, Mode::Unregister, true},
      {{"/U", "/sTaTuS"}, Mode::Unregister, true},
      {{"x", "/Status"}, Mode::Register, true},
      {{"/u", "x", "/status"}, Mode::Unregister, false},
      {{"x", "y", "/status"}, Mode::Register, false},
      {{"/u"}, Mode::Unregister, false},
      {{"/status "}, Mode::Register, false},
      {{"/statusx"}, Mode::Register, false},
      {{"/stat"}, Mode::Register, false},
      {{"-status"}, Mode::Register, false},
      {{"status"}, Mode::Register, false},
      {{""}, Mode::Register, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SelectMode(c.Args), c.Selected) << testing::PrintToString(c.Args);
    EXPECT_EQ(StatusRequested(c.Args), c.Status) << testing::PrintToString(c.Args);
  }
}

// The switches are taken out wherever they stand; the mode and /status are
// then read from what is left, as without them.
TEST(CommandLine, TheSwitchesComeOutAndTheRestReadsAsBefore) {
  struct Case {
    std::vector<std::string> Args;
    std::string Log;
    std::optional<std::uint32_t> Limit;
    Mode Selected;
    bool Status;
    bool Tee;
  };
  // With /timeout:600 gone, the /u behind it becomes first and selects Unregister. Neither /s nor
  // /tees is taken out, so each keeps the first place and a /u after it has no effect. Of two time
  // limits the last one holds, here 7.
  const Case cases[] = {
      {{"/u", "/timeout:600", "/status"}, "", 600, Mode::Unregister, true, false},
      {{"/timeout:600", "/u"}, "", 600, Mode::Unregister, false, false},
      {{"/TIMEOUT:1", "/tee", "/u", "/log:x.log", "/status"},
       "x.log",
       1,
       Mode::Unregister,
       true,
       true},
      {{"/s", "/u"}, "", std::nullopt, Mode::Register, false, false},
      {{"/s", "/tee", "/status"}, "", std::nullopt, Mode::Register, true, true},
      {{"/Log:C:\\logs\\a b.log", "/TEE"},
       "C:\\logs\\a b.log",
       std::nullopt,
       Mode::Register,
       false,
       true},
      {{"/timeout:86400", "/timeout:7"}, "", 7, Mode::Register, false, false},
      {{"/tees", "/u"}, "", std::nullopt, Mode::Register, false, false},
  };
  for (const auto& c : cases) {
    const auto options = ReadOptions(c.Args);
    // Must be an ASSERT, since the checks below dereference options.
    ASSERT_TRUE(options) << testing::PrintToString(c.Args) << ": " << options.error();
    EXPECT_EQ(SelectMode(options->rest), c.Selected) << testing::PrintToString(c.Args);
    EXPECT_EQ(StatusRequested(options->rest), c.Status) << testing::PrintToString(c.Args);
    EXPECT_EQ(options->toolTimeLimit, c.Limit) << testing::PrintToString(c.Args);
    EXPECT_EQ(options->logFile, c.Log) << testing::PrintToString(c.Args);
    EXPECT_EQ(options->tee, c.Tee) << testing::PrintToString(c.Args);
    EXPECT_FALSE(options->usage);
  }
}

TEST(CommandLine, AValueThatCannotBeTakenIsAnError) {
  // The limit runs from 1 to 86400. 4294967297 is 2^32 + 1, which would wrap to a valid-looking 1
  // if it were cut to 32 bits before the range check.
  for (const char* bad :
       {"/timeout:0", "/timeout:86401", "/timeout:", "/timeout:-5", "/timeout:+5", "/timeout:1.5",
        "/timeout: 5", "/timeout:5s", "/timeout:99999999999", "/timeout:4294967297", "/log:"}) {
    EXPECT_FALSE(ReadOptions({"/u", bad})) << bad;
  }
}

TEST(CommandLine, TheUsageIsAskedForAnywhere) {
  // The first entry spells out its type because the loop deduces the list's element type from it;
  // a bare braced list has no type to deduce.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"/?"}, {"/u", "/HELP"}, {"/status", "/Help", "/tee"}}) {
    const auto options = ReadOptions(args);
    ASSERT_TRUE(options);
    EXPECT_TRUE(options->usage) << testing::PrintToString(args);
  }
  const auto gnu = ReadOptions({"--help"});
  // On Windows too, --help is no error: it is read without asking for the usage.
  ASSERT_TRUE(gnu);
  EXPECT_EQ(gnu->usage, platform::kPathSeparator == '/') << "--help on POSIX alone";
}

}  // namespace
