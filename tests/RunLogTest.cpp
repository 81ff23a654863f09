#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "support/RunLog.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;
using TestSupport::CrLfLines;
using TestSupport::ReadBytes;
using TestSupport::WriteBytes;
using namespace std::string_literals;

// Each test starts as a fresh process would: no log state, in its own folder.
class RunLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    startDir_ = Platform::GetCurrentDir();
    ASSERT_TRUE(Platform::SetCurrentDir(dir_.Path()));
    LogFileName.clear();
    LogLines.reset();
  }
  void TearDown() override {
    Platform::SetCurrentDir(startDir_);
    LogFileName.clear();
    LogLines.reset();
  }
  std::string LogPath() const { return dir_ / "Lumedrin.log"; }

  TestSupport::TempDir dir_;
  std::string startDir_;
};

std::vector<std::string> Lines(const TLogLines& lines) {
  std::vector<std::string> all;
  for (std::size_t i = 0; i < LineCount(lines); ++i) all.emplace_back(LineAt(lines, i));
  return all;
}

TEST(ReadLogLines, SplitsAtEveryKindOfLineEnd) {
  struct Case {
    std::string Text;
    std::vector<std::string> Lines;
  };
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\n", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\rb", {"a", "", "b"}},
      {"a\n\r\nb", {"a", "", "b"}},
      {"\r\n", {""}},
      {"a\r\nb\0c\r\nd"s, {"a", "b"}},
  };
  for (const auto& c : cases) {
    std::string contents = c.Text;
    const TLogLines lines = ReadLogLines(contents);
    EXPECT_THAT(Lines(lines), ElementsAreArray(c.Lines)) << testing::PrintToString(c.Text);
    std::string written;
    for (const auto& line : c.Lines) written += line + "\r\n";
    EXPECT_EQ(lines.Text, written) << testing::PrintToString(c.Text);
  }
}

TEST(ReadLogLines, TakesOverContentsAlreadyInTheWrittenForm) {
  std::string contents = "one\r\n\r\nthree\r\n";
  const TLogLines lines = ReadLogLines(contents);
  EXPECT_EQ(contents, "");
  EXPECT_EQ(lines.Text, "one\r\n\r\nthree\r\n");
  EXPECT_THAT(Lines(lines), ElementsAre("one", "", "three"));

  std::string loneLf = "one\ntwo\r\n";
  EXPECT_THAT(Lines(ReadLogLines(loneLf)), ElementsAre("one", "two"));
  EXPECT_EQ(loneLf, "one\ntwo\r\n");
}

TEST(LogTimeStamp, LeavesOutTheTimeExactlyAtMidnight) {
  const Platform::LocalTime midnight{2026, 3, 9, 0, 0, 0, 750};
  EXPECT_EQ(LogTimeStamp(midnight), Platform::FormatShortDate(midnight));

  const Platform::LocalTime oneSecondPast{2026, 3, 9, 0, 0, 1, 0};
  EXPECT_EQ(LogTimeStamp(oneSecondPast), Platform::FormatShortDate(oneSecondPast) + " " +
                                             Platform::FormatLongTime(oneSecondPast));
  EXPECT_FALSE(Platform::FormatShortDate(midnight).empty());
  EXPECT_FALSE(Platform::FormatLongTime(oneSecondPast).empty());
}

TEST_F(RunLogTest, FirstRunOpensASectionInTheStartingFolder) {
  WriteLog("Registering", true);

  EXPECT_EQ(LogFileName, Platform::GetCurrentDir() + Platform::kPathDelimiter + "Lumedrin.log");
  const std::string text = ReadBytes(LogPath());
  ASSERT_THAT(text, StartsWith("\r\nStart logging: "));
  const auto lines = CrLfLines(text);
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0], "");
  EXPECT_GT(lines[1].size(), std::string("Start logging: ").size());
  EXPECT_EQ(lines[2], "Registering");
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

TEST_F(RunLogTest, LaterRunsAppendTheirOwnSections) {
  WriteBytes(LogPath(), "\r\nStart logging: earlier\r\nRegistering\r\nDone\r\n");
  WriteLog("Unregistering", true);
  WriteLog("Set current dir: x", false);

  const auto lines = CrLfLines(ReadBytes(LogPath()));
  ASSERT_EQ(lines.size(), 8U);
  EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 4),
              ElementsAre("", "Start logging: earlier", "Registering", "Done"));
  EXPECT_EQ(lines[4], "");
  EXPECT_THAT(lines[5], StartsWith("Start logging: "));
  EXPECT_EQ(lines[6], "Unregistering");
  EXPECT_EQ(lines[7], "Set current dir: x");
  EXPECT_FALSE(TestSupport::PathExists(dir_ / "Lumedrin.log.tmp"));
}

TEST_F(RunLogTest, NormalisesLineEndsAndKeepsEverythingElse) {
  WriteBytes(LogPath(), "one\ntwo\rthree\r\n\nfour  \tlast without end");
  WriteLog("next", false);
  EXPECT_EQ(ReadBytes(LogPath()),
            "one\r\ntwo\r\nthree\r\n\r\nfour  \tlast without end\r\nnext\r\n");
}

TEST_F(RunLogTest, StopsReadingAtAZeroByte) {
  WriteBytes(LogPath(), "kept\r\nal\0so dropped\r\n"s);
  WriteLog("next", false);
  EXPECT_EQ(ReadBytes(LogPath()), "kept\r\nal\r\nnext\r\n");
}

TEST_F(RunLogTest, MessageWithLineBreaksIsWrittenAsItStands) {
  WriteLog("first\nsecond", false);
  EXPECT_EQ(ReadBytes(LogPath()), "first\nsecond\r\n");
  WriteLog("third", false);
  EXPECT_EQ(ReadBytes(LogPath()), "first\r\nsecond\r\nthird\r\n");
  EXPECT_THAT(Lines(*LogLines), ElementsAre("first", "second", "third"));
}

TEST_F(RunLogTest, DeletedLogIsWrittenAgainFromTheLinesHeld) {
  WriteLog("one", false);
  WriteLog("two", false);
  ASSERT_TRUE(Platform::RemoveFile(LogPath()));
  WriteLog("three", false);
  EXPECT_EQ(ReadBytes(LogPath()), "one\r\ntwo\r\nthree\r\n");
}

TEST_F(RunLogTest, LogStaysWhereTheFirstLineWasWritten) {
  WriteLog("here", false);
  TestSupport::TempDir elsewhere;
  ASSERT_TRUE(Platform::SetCurrentDir(elsewhere.Path()));
  WriteLog("still here", false);
  EXPECT_EQ(ReadBytes(LogPath()), "here\r\nstill here\r\n");
  EXPECT_FALSE(TestSupport::PathExists(elsewhere / "Lumedrin.log"));
}

TEST_F(RunLogTest, AFolderInTheLogsPlaceCannotBeWritten) {
  TestSupport::MakeDir(LogPath());
  try {
    WriteLog("Registering", true);
    FAIL() << "no error";
  } catch (const EFCreateError& error) {
    EXPECT_THAT(error.what(), StartsWith("Cannot create file \"" + LogPath() + "\". "));
    EXPECT_GT(std::string(error.what()).size(),
              ("Cannot create file \"" + LogPath() + "\". ").size());
  }
}

TEST_F(RunLogTest, ALogThatCannotBeOpenedRaisesTheOpenError) {
  WriteBytes(LogPath(), "earlier\r\n");
  const std::string expected = "Cannot open file \"" + LogPath() + "\". ";
  TestSupport::ExclusiveOpen lock(LogPath());
  if (lock.Held()) {
    try {
      WriteLog("x", false);
      FAIL() << "no error";
    } catch (const EFOpenError& error) {
      EXPECT_THAT(error.what(), StartsWith(expected));
    }
    return;
  }
  TestSupport::OpenToEveryone(dir_.Path());
  TestSupport::MakePrivate(LogPath());
  const int result = TestSupport::RunUnprivileged([&] {
    try {
      WriteLog("x", false);
    } catch (const EFOpenError& error) {
      return std::string(error.what()).rfind(expected, 0) == 0;
    }
    return false;
  });
  if (result < 0) GTEST_SKIP() << "neither sharing locks nor a second user here";
  // The file is readable by its owner only; the second user may not open it.
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadBytes(LogPath()), "earlier\r\n");
}

TEST_F(RunLogTest, AFailedWriteLeavesTheEarlierLogAsItWas) {
  std::string earlier;
  for (int i = 0; i < 40; ++i)
    earlier += "\r\nStart logging: run " + std::to_string(i) + "\r\nRegistering\r\n";
  WriteBytes(LogPath(), earlier);
  const int result = TestSupport::RunWithFileSizeLimit(earlier.size() + 100, [] {
    try {
      WriteLog(std::string(500, 'x'), false);
    } catch (const EFCreateError&) {
      return true;
    }
    return false;
  });
  if (result < 0) GTEST_SKIP() << "no file size limit on this platform";
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadBytes(LogPath()), earlier);
}

TEST_F(RunLogTest, AReadOnlyFolderWithAWritableLogIsRewrittenInPlace) {
  WriteBytes(LogPath(), "earlier\n");
  TestSupport::OpenToEveryone(LogPath());
  TestSupport::SetReadOnly(dir_.Path(), true);
  const int result = TestSupport::RunUnprivileged([] {
    WriteLog("appended", false);
    return true;
  });
  if (result < 0) GTEST_SKIP() << "needs a second user";
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadBytes(LogPath()), "earlier\r\nappended\r\n");
}

TEST_F(RunLogTest, AFailedRewriteInPlaceStillLeavesTheEarlierLog) {
  const std::string earlier = "earlier line one\nearlier line two\n";
  WriteBytes(LogPath(), earlier);
  TestSupport::OpenToEveryone(LogPath());
  TestSupport::SetReadOnly(dir_.Path(), true);
  const int result = TestSupport::RunUnprivileged([&] {
    return TestSupport::RunWithFileSizeLimit(earlier.size() + 10, [] {
             try {
               WriteLog(std::string(200, 'x'), false);
             } catch (const EFCreateError&) {
               return true;
             }
             return false;
           }) == 0;
  });
  if (result < 0) GTEST_SKIP() << "needs a second user and a file size limit";
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadBytes(LogPath()), earlier);
}

TEST_F(RunLogTest, AReadOnlyFolderWithoutALogCannotBeWritten) {
  TestSupport::SetReadOnly(dir_.Path(), true);
  const std::string expected = "Cannot create file \"" + LogPath() + "\". ";
  const int result = TestSupport::RunUnprivileged([&] {
    try {
      WriteLog("Registering", true);
    } catch (const EFCreateError& error) {
      return std::string(error.what()).rfind(expected, 0) == 0;
    }
    return false;
  });
  if (result < 0) GTEST_SKIP() << "needs a second user";
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(TestSupport::PathExists(LogPath()));
}

}  // namespace
