#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/ErrorReport.h"

namespace {

TEST(FormatErrorReport, HasTheReportShape) {
  EXPECT_EQ(FormatErrorReport("FileCreateError", "Lumedrin.exe", 0x1A2B,
                              "Cannot create file \"x\". Denied"),
            "Exception FileCreateError in module Lumedrin.exe at 00001A2B.\r\n"
            "Cannot create file \"x\". Denied.\r\n");
  EXPECT_EQ(FormatErrorReport("E", "m", 0, "Ends in a stop."),
            "Exception E in module m at 00000000.\r\nEnds in a stop.\r\n");
  EXPECT_EQ(FormatErrorReport("E", "m", 0, ""), "Exception E in module m at 00000000.\r\n\r\n");
}

}  // namespace
