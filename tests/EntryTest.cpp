/*
 * Checks the command-line switch test, the error report text and the shell folder lookup by
 * comparing direct calls with expected results.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "app/main.h"
#include "platform/Platform.h"

namespace {

TEST(SelectsUnregister, OnlyAFirstArgumentOfSlashUCounts) {
  struct Case {
    std::vector<std::string> Args;
    bool Unregister;
  };
  // Only the first argument is compared, as a whole and without regard to case: "/U" counts, while
  // "/u " with a trailing space and "/u" in second place do not.
  const Case cases[] = {
      {{}, false},          {{"/u"}, true},  {{"/U"}, true}, {{"/u", "x"}, true},
      {{"x", "/u"}, false}, {{"-u"}, false}, {{"u"}, false}, {{"/uninstall"}, false},
      {{"/u "}, false},     {{""}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SelectsUnregister(c.Args), c.Unregister) << testing::PrintToString(c.Args);
  }
}

TEST(FormatErrorReport, HasTheReportShape) {
  // The address is padded to eight hex digits, and a message without a final stop gains one.
  EXPECT_EQ(FormatErrorReport("EFCreateError", "Lumedrin.exe", 0x1A2B,
                              "Cannot create file \"x\". Denied"),
            "Exception EFCreateError in module Lumedrin.exe at 00001A2B.\r\n"
            "Cannot create file \"x\". Denied.\r\n");
  EXPECT_EQ(FormatErrorReport("E", "m", 0, "Ends in a stop."),
            "Exception E in module m at 00000000.\r\nEnds in a stop.\r\n");
  // An empty message gains no stop.
  EXPECT_EQ(FormatErrorReport("E", "m", 0, ""), "Exception E in module m at 00000000.\r\n\r\n");
}

TEST(GetShellFolder, GivesTheProgramFilesFolderAndEmptyTextOnFailure) {
  std::string expected;
  ASSERT_EQ(Platform::GetShellFolderPath(38, expected) == 0, !GetProgramFilesDir().empty());
  EXPECT_EQ(GetProgramFilesDir(), expected);
  EXPECT_EQ(GetShellFolder(-12345), "");
}

}  // namespace
