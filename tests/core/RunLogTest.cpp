#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include "TestSupport.h"
#include "core/ErrorReport.h"
#include "core/RunLog.h"

namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using TestSupport::CrLfLines;
using TestSupport::ReadBytes;
using TestSupport::WriteBytes;
using namespace std::string_literals;

// The run log of folder, held open as a run holds its start folder.
RunLog LogIn(const std::string& folder) {
  return RunLog::InFolder(TestSupport::HeldFolder(folder), folder);
}

// Each test has a log of its own, in a folder of its own.
class RunLogTest : public ::testing::Test {
 protected:
  std::string LogPath() const { return dir_ / "Lumedrin.log"; }

  TestSupport::TempDir dir_;
  RunLog log_ = LogIn(dir_.Path());
};

// The tests run in the C.UTF-8 locale, which Wine takes for US English.
TEST(LogTimeStamp, LeavesOutTheTimeExactlyAtMidnight) {
  const bool posix = platform::kPathSeparator == '/';
  EXPECT_EQ(LogTimeStamp({2026, 3, 9, 0, 0, 0, 750}), posix ? "03/09/26" : "3/9/2026");
  EXPECT_EQ(LogTimeStamp({2026, 3, 9, 0, 0, 1, 0}),
            posix ? "03/09/26 00:00:01" : "3/9/2026 12:00:01 AM");
  EXPECT_EQ(LogTimeStamp({2026, 12, 16, 13, 5, 9, 0}),
            posix ? "12/16/26 13:05:09" : "12/16/2026 1:05:09 PM");
}

TEST_F(RunLogTest, FirstRunOpensASectionInItsFolder) {
  log_.StartSection("Registering");

  EXPECT_EQ(log_.Path(), LogPath());
  const std::string text = ReadBytes(LogPath());
  ASSERT_THAT(text, StartsWith("\r\nStart logging: "));
  const auto lines = CrLfLines(text);
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0], "");
  EXPECT_GT(lines[1].size(), std::string("Start logging: ").size());
  EXPECT_EQ(lines[2], "Registering");
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

TEST_F(RunLogTest, LaterRunsAppendTheirOwnSectionsToTheSameFile) {
  const std::string earlier = "\r\nStart logging: earlier\r\nRegistering\r\nDone\r\n";
  WriteBytes(LogPath(), earlier);
  const auto index = TestSupport::FileIndex(LogPath());
  log_.StartSection("Unregistering");
  log_.Write("Set current dir: x");

  const std::string text = ReadBytes(LogPath());
  ASSERT_THAT(text, StartsWith(earlier));
  const auto lines = CrLfLines(text.substr(earlier.size()));
  ASSERT_EQ(lines.size(), 4U);
  EXPECT_EQ(lines[0], "");
  EXPECT_THAT(lines[1], StartsWith("Start logging: "));
  EXPECT_EQ(lines[2], "Unregistering");
  EXPECT_EQ(lines[3], "Set current dir: x");
  // Appended to the file that was there: nothing replaced it, nothing is left beside it.
  EXPECT_EQ(TestSupport::FileIndex(LogPath()), index);
  EXPECT_THAT(TestSupport::FolderNames(dir_.Path()), ElementsAre("Lumedrin.log"));
}

// Earlier bytes stay as they are, whoever wrote them; only a last line left
// without its end gets one, so that the run's lines start on their own.
TEST_F(RunLogTest, KeepsEveryEarlierByteAndEndsAnOpenLastLine) {
  struct Case {
    std::string Earlier;
    std::string Added;  // between the earlier text and the run's lines
  };
  const Case cases[] = {
      {"", ""},
      {"crlf\r\n", ""},
      {"unix\nline ends\n", ""},
      {"mixed\rends\r\n\nand a lone cr\r", "\n"},
      {"no end", "\r\n"},
      {"kept\r\nal\0so kept\r\n"s + std::string(1000, '\0') + "\r\nlast\r\n", ""},
      {"zero tail\n"s + std::string(3, '\0'), "\r\n"},
  };
  for (const auto& c : cases) {
    WriteBytes(LogPath(), c.Earlier);
    RunLog log = LogIn(dir_.Path());
    log.StartSection("Registering");
    log.Write("next");
    const std::string text = ReadBytes(LogPath());
    ASSERT_THAT(text, StartsWith(c.Earlier + c.Added + "\r\nStart logging: "))
        << testing::PrintToString(c.Earlier);
    EXPECT_THAT(CrLfLines(text.substr(c.Earlier.size() + c.Added.size())),
                ElementsAre("", StartsWith("Start logging: "), "Registering", "next"));
  }
}

// A value's line end (a setting's, a file name's) forges no line of its own.
TEST_F(RunLogTest, ALineEndInAMessageIsWrittenAsABlank) {
  log_.StartSection("Read curve fit dir: C:\\Lib\r\nFile C:\\x.dll deleted");
  log_.Write("first\nsecond\rthird");
  log_.Write("fourth\r\n");
  const auto lines = CrLfLines(ReadBytes(LogPath()));
  EXPECT_THAT(lines, ElementsAre("", StartsWith("Start logging: "),
                                 "Read curve fit dir: C:\\Lib  File C:\\x.dll deleted",
                                 "first second third", "fourth  "));
}

// What another program does to the log while the run waits on its tool, and
// where the run's lines end up once it has written its next line and ended.
// A deleted log (saved over included) gets the run's earlier lines again; a
// moved one keeps them, and the later lines go to the log at the name; one
// cut or rewritten where it is gets the later lines at its end. No line is
// written twice into one file.
TEST(RunLog, TheRunsLinesFollowTheLogWhateverAnotherProgramDidToIt) {
  struct Case {
    const char* Name;
    std::function<void(const std::string& log, const std::string& moved)> Act;
    const char* AtName;
    const char* Moved;  // null: nothing is there
  };
  const auto write = [](const std::string& path, const char* text) {
    TestSupport::WriteBytes(path, text);
  };
  const Case cases[] = {
      {"deleted",
       [](const std::string& log, const std::string&) {
         ASSERT_TRUE(TestSupport::RemoveFile(log));
       },
       "one\r\ntwo\r\nthree\r\n", nullptr},
      {"deleted, and another run's log made there",
       [&](const std::string& log, const std::string&) {
         ASSERT_TRUE(TestSupport::RemoveFile(log));
         write(log, "other\r\n");
       },
       "other\r\none\r\ntwo\r\nthree\r\n", nullptr},
      {"saved over",
       [&](const std::string& log, const std::string& moved) {
         write(moved, "saved");
         TestSupport::MoveOver(moved, log);
       },
       "saved\r\none\r\ntwo\r\nthree\r\n", nullptr},
      {"moved away",
       [](const std::string& log, const std::string& moved) { TestSupport::MoveOver(log, moved); },
       "three\r\n", "one\r\ntwo\r\n"},
      {"moved away, and a new log put there",
       [&](const std::string& log, const std::string& moved) {
         TestSupport::MoveOver(log, moved);
         write(log, "new\r\n");
       },
       "new\r\nthree\r\n", "one\r\ntwo\r\n"},
      {"cut", [&](const std::string& log, const std::string&) { write(log, ""); }, "three\r\n",
       nullptr},
      {"rewritten where it is",
       [&](const std::string& log, const std::string&) { write(log, "someone else's"); },
       "someone else's\r\nthree\r\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Wine keeps a deleted file at its name until the run lets go of it.
    if (TestSupport::UnderWine() && std::string(c.Name).rfind("deleted, and", 0) == 0) continue;
    TestSupport::TempDir dir;
    const std::string path = dir / "Lumedrin.log";
    const std::string moved = dir / "Lumedrin.old";
    RunLog log = LogIn(dir.Path());
    log.Write("one");
    log.Write("two");
    c.Act(path, moved);
    log.LookBeforeNextLine();
    log.Write("three");
    log.Close();
    EXPECT_EQ(ReadBytes(path), c.AtName);
    EXPECT_EQ(TestSupport::PathExists(moved), c.Moved != nullptr);
    if (c.Moved) {
      EXPECT_EQ(ReadBytes(moved), c.Moved);
    }
  }
}

// A log deleted or moved between two lines that no wait parts is seen at the
// run's end: a deleted one gets the run's lines again, a moved one keeps them.
TEST(RunLog, TheRunsEndLooksAtTheLogOnceMore) {
  for (const bool deleted : {true, false}) {
    SCOPED_TRACE(deleted ? "deleted" : "moved");
    TestSupport::TempDir dir;
    const std::string path = dir / "Lumedrin.log";
    const std::string moved = dir / "Lumedrin.old";
    RunLog log = LogIn(dir.Path());
    log.Write("one");
    if (deleted) {
      ASSERT_TRUE(TestSupport::RemoveFile(path));
    } else {
      TestSupport::MoveOver(path, moved);
    }
    log.Write("two");
    log.Close();
    EXPECT_EQ(TestSupport::PathExists(path), deleted);
    EXPECT_EQ(ReadBytes(deleted ? path : moved), "one\r\ntwo\r\n");
  }
}

TEST(RunLog, WritesInAFolderOutsideTheCodePageOrPastThePathLimit) {
  TestSupport::TempDir dir;
  std::string longFolder = dir / "long";
  for (int i = 0; i < 5; ++i) {
    longFolder = TestSupport::Join(longFolder, std::string(60, 'c') + std::to_string(i));
  }
  for (const std::string& folder : {dir / "Квартал", longFolder}) {
    TestSupport::MakeDir(folder);
    RunLog log = LogIn(folder);
    log.Write("one");
    log.Write("two");
    EXPECT_EQ(ReadBytes(TestSupport::Join(folder, "Lumedrin.log")), "one\r\ntwo\r\n")
        << folder.size();
  }
}

TEST_F(RunLogTest, ALinkInTheLogsPlaceIsNeverFollowed) {
  const std::string target = dir_ / "target.txt";
  WriteBytes(target, "private\n");
  const std::string dangling = dir_ / "nowhere.txt";
  for (const std::string& pointee : {target, dangling}) {
    TestSupport::TempDir folder;
    if (!TestSupport::MakeLink(pointee, folder / "Lumedrin.log")) {
      GTEST_SKIP() << "no symbolic links here";
    }
    RunLog log = LogIn(folder.Path());
    EXPECT_THROW(log.StartSection("Registering"), FileCreateError) << pointee;
  }
  EXPECT_EQ(ReadBytes(target), "private\n");
  EXPECT_FALSE(TestSupport::PathExists(dangling));
}

TEST_F(RunLogTest, ALogThatCannotBeOpenedRaisesTheOpenError) {
  WriteBytes(LogPath(), "earlier\r\n");
  const std::string expected = "Cannot open file \"" + LogPath() + "\". ";
  TestSupport::HeldOpen lock(LogPath(), TestSupport::HeldOpen::Share::Nothing);
  if (lock.Held()) {
    try {
      log_.Write("x");
      FAIL() << "no error";
    } catch (const FileOpenError& error) {
      EXPECT_THAT(error.what(), StartsWith(expected));
    }
    return;
  }
  TestSupport::OpenToEveryone(dir_.Path());
  TestSupport::MakePrivate(LogPath());
  const int result = TestSupport::RunUnprivileged([&] {
    try {
      log_.Write("x");
    } catch (const FileOpenError& error) {
      return std::string(error.what()).rfind(expected, 0) == 0;
    }
    return false;
  });
  if (result < 0) GTEST_SKIP() << "neither sharing locks nor a second user here";
  // The file is readable by its owner only; the second user may not open it.
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadBytes(LogPath()), "earlier\r\n");
}

// Appending needs no rename, so a program that holds the log without letting
// it be deleted or renamed does not keep the run's lines out.
TEST_F(RunLogTest, ALogHeldByAnotherProgramStillGetsItsLines) {
  if (platform::kPathSeparator == '/')
    GTEST_SKIP() << "POSIX has no sharing modes to hold a file by";
  WriteBytes(LogPath(), "earlier\r\n");
  TestSupport::HeldOpen held(LogPath(), TestSupport::HeldOpen::Share::ReadWrite);
  ASSERT_TRUE(held.Held());
  log_.Write("appended");
  EXPECT_EQ(ReadBytes(LogPath()), "earlier\r\nappended\r\n");
}

// A write that stops at the file size limit is cut back, wherever the limit
// falls: in the line end that closes an open last line, or inside a line.
TEST_F(RunLogTest, AFailedWriteLeavesTheEarlierLogByteForByte) {
  std::string sections;
  for (int i = 0; i < 40; ++i) {
    sections += "\r\nStart logging: run " + std::to_string(i) + "\r\nRegistering\r\n";
  }
  struct Case {
    std::string Earlier;
    std::size_t Room;  // bytes the limit leaves after the earlier text
  };
  const Case cases[] = {
      {sections, 100},
      {sections, 1},
      {"unix\nline ends\n" + sections, 250},
      {sections + "open last line", 1},
      {sections + "open last line", 3},
  };
  for (const auto& c : cases) {
    WriteBytes(LogPath(), c.Earlier);
    const int result = TestSupport::RunWithFileSizeLimit(c.Earlier.size() + c.Room, [this] {
      try {
        log_.Write(std::string(500, 'x'));
      } catch (const FileCreateError&) {
        return true;
      }
      return false;
    });
    if (result < 0) GTEST_SKIP() << "no file size limit on this platform";
    EXPECT_EQ(result, 0) << c.Room;
    EXPECT_EQ(ReadBytes(LogPath()), c.Earlier) << c.Room;
    EXPECT_THAT(TestSupport::FolderNames(dir_.Path()), ElementsAre("Lumedrin.log"));
  }
}

TEST_F(RunLogTest, AReadOnlyFolderWithAWritableLogStillGetsItsLines) {
  WriteBytes(LogPath(), "earlier\n");
  TestSupport::OpenToEveryone(LogPath());
  TestSupport::SetReadOnly(dir_.Path(), true);
  const int result = TestSupport::RunUnprivileged([this] {
    log_.Write("appended");
    return true;
  });
  if (result < 0) GTEST_SKIP() << "needs a second user";
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadBytes(LogPath()), "earlier\nappended\r\n");
}

TEST_F(RunLogTest, AReadOnlyFolderWithoutALogCannotBeWritten) {
  TestSupport::SetReadOnly(dir_.Path(), true);
  const std::string expected = "Cannot create file \"" + LogPath() + "\". ";
  const int result = TestSupport::RunUnprivileged([&] {
    try {
      log_.StartSection("Registering");
    } catch (const FileCreateError& error) {
      return std::string(error.what()).rfind(expected, 0) == 0;
    }
    return false;
  });
  if (result < 0) GTEST_SKIP() << "needs a second user";
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(TestSupport::PathExists(LogPath()));
}

}  // namespace
