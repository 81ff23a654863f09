/*
 * Checks the text of the error report and how the command line selects the mode and the status
 * switch, both through functions that take plain values and return their result.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/ErrorReport.h"
#include "core/Run.h"

namespace {

TEST(FormatErrorReport, HasTheReportShape) {
  // The address is padded to eight upper-case hex digits, so 0x1A2B becomes 00001A2B. A full stop
  // is added to the message here.
  EXPECT_EQ(FormatErrorReport("FileCreateError", "Lumedrin.exe", 0x1A2B,
                              "Cannot create file \"x\". Denied"),
            "Exception FileCreateError in module Lumedrin.exe at 00001A2B.\r\n"
            "Cannot create file \"x\". Denied.\r\n");
  // A message that already ends in a stop gets no second one, and the empty message below gets
  // none at all.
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
  // The switch must match as a whole, so a trailing blank or an extra letter rules it out. "/u" in
  // second place does not change the mode, and a third argument is not looked at. The empty list
  // must work too.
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

}  // namespace
