/*
 * Checks that the run log keeps earlier text, ends its lines in CR LF and survives failures in the
 * middle of a write. The first tests take the pure helpers for line ends and time stamps; the
 * others put bytes in the log's place, write through a RunLog and compare the file byte for byte.
 * File index and folder listing tell an append from a replacement and show leftovers. Tests that
 * need a second user, a size limit, links or a killable child skip themselves where the platform
 * has none.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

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

// Each test has a log of its own, in a folder of its own.
class RunLogTest : public ::testing::Test {
 protected:
  std::string LogPath() const { return dir_ / "Lumedrin.log"; }

  TestSupport::TempDir dir_;
  // Initialised from dir_, so it must stay declared after it.
  RunLog log_{dir_.Path()};
};

// Any of CR LF, lone LF and lone CR counts as one line end, and a CR LF pair is never split:
// "a\n\r\nb" holds two ends, a lone LF and a pair, and so gains one blank line. Text without a
// final end gets one, but empty text stays empty.
TEST(NormaliseLineEnds, EndsEveryLineInCrLfAndKeepsEveryOtherByte) {
  struct Case {
    std::string Text;
    std::string Written;
  };
  // The s suffix on the entries with zero bytes is needed, since a plain literal would be cut at
  // its first zero on conversion to std::string.
  const Case cases[] = {
      {"", ""},
      {"a", "a\r\n"},
      {"a\r\n", "a\r\n"},
      {"a\r\nb", "a\r\nb\r\n"},
      {"a\nb\n", "a\r\nb\r\n"},
      {"a\rb\r", "a\r\nb\r\n"},
      {"a\n\nb", "a\r\n\r\nb\r\n"},
      {"a\r\rb", "a\r\n\r\nb\r\n"},
      {"a\n\r\nb", "a\r\n\r\nb\r\n"},
      {"\r\n", "\r\n"},
      {"a\r\nb\0c\r\nd"s, "a\r\nb\0c\r\nd\r\n"s},
      {"\0\0\0"s, "\0\0\0\r\n"s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NormaliseLineEnds(c.Text), c.Written) << testing::PrintToString(c.Text);
    WrittenFormCheck check;
    check.Feed(c.Text);
    // The check must agree with the normaliser: it reports complete exactly for the texts that
    // normalising would leave unchanged, the empty one included.
    EXPECT_EQ(check.Complete(), c.Text == c.Written) << testing::PrintToString(c.Text);
  }
}

TEST(WrittenFormCheck, ReadsAcrossPieces) {
  // A piece may end between CR and LF. The open CR is accepted but not complete until the next
  // piece begins with LF.
  WrittenFormCheck split;
  EXPECT_TRUE(split.Feed("one\r"));
  EXPECT_FALSE(split.Complete());
  EXPECT_TRUE(split.Feed("\ntwo\r\n"));
  EXPECT_TRUE(split.Complete());
  // Here the open CR is followed by "t", which makes it a lone CR. The good line end after it must
  // not bring the check back to complete.
  WrittenFormCheck broken;
  EXPECT_TRUE(broken.Feed("one\r"));
  EXPECT_FALSE(broken.Feed("two\r\n"));
  EXPECT_FALSE(broken.Complete());
}

// The tests run in the C.UTF-8 locale, which Wine takes for US English.
TEST(LogTimeStamp, LeavesOutTheTimeExactlyAtMidnight) {
  const bool posix = platform::kPathSeparator == '/';
  // Only hours, minutes and seconds decide: the last field is 750 here and the time is still left
  // out, while one second past midnight brings it back.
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
  // The leading CR LF yields the empty first line, which sets sections apart; the final CR LF adds
  // no fourth line.
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0], "");
  // The stamp depends on the clock, so the test asks only that something follows the prefix.
  EXPECT_GT(lines[1].size(), std::string("Start logging: ").size());
  EXPECT_EQ(lines[2], "Registering");
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

TEST_F(RunLogTest, LaterRunsAppendTheirOwnSectionsToTheSameFile) {
  const std::string earlier = "\r\nStart logging: earlier\r\nRegistering\r\nDone\r\n";
  WriteBytes(LogPath(), earlier);
  // Taken before the run writes, because a replacement with the same text would otherwise look
  // just like an append.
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

TEST_F(RunLogTest, NormalisesLineEndsOnceAndThenAppends) {
  // Mixes all three line ends with a blank line, trailing blanks, a tab and an unfinished last
  // line. Only the line ends may change, so the blanks and the tab must come back untouched.
  WriteBytes(LogPath(), "one\ntwo\rthree\r\n\nfour  \tlast without end");
  log_.Write("next");
  EXPECT_EQ(ReadBytes(LogPath()),
            "one\r\ntwo\r\nthree\r\n\r\nfour  \tlast without end\r\nnext\r\n");
  // Read after the first write, which may replace the file in order to normalise it. From here on
  // the text is in its written form, and a further line must be a plain append.
  const auto index = TestSupport::FileIndex(LogPath());
  log_.Write("after");
  EXPECT_EQ(TestSupport::FileIndex(LogPath()), index);
  EXPECT_THAT(TestSupport::FolderNames(dir_.Path()), ElementsAre("Lumedrin.log"));
}

// A zero byte, as a crash can leave them, once cut off everything after it.
TEST_F(RunLogTest, AZeroByteEndsNothing) {
  // Already in its written form, zero bytes included, so the log must come back unchanged with one
  // line added.
  const std::string earlier = "kept\r\nal\0so kept\r\n"s + std::string(1000, '\0') + "\r\nlast\r\n";
  WriteBytes(LogPath(), earlier);
  log_.Write("next");
  EXPECT_EQ(ReadBytes(LogPath()), earlier + "next\r\n");
  // Zero bytes at the very end are an unfinished line like any other: they are kept and closed
  // with CR LF before the new line follows.
  WriteBytes(LogPath(), "zero tail\n"s + std::string(3, '\0'));
  log_.Write("next");
  EXPECT_EQ(ReadBytes(LogPath()), "zero tail\r\n"s + std::string(3, '\0') + "\r\nnext\r\n");
}

// A run leaves a note of what it checked, so that the next run need not read
// the whole log again; a change since then must not hide behind it.
TEST_F(RunLogTest, AnEditAfterTheLastRunIsStillNormalised) {
  log_.Write("one");
  WriteBytes(LogPath(), "edited in place\n");
  // A second RunLog on the same folder plays the next run: it shares no memory with log_ and has
  // only what lies on disk to go by.
  RunLog next(dir_.Path());
  next.Write("two");
  EXPECT_EQ(ReadBytes(LogPath()), "edited in place\r\ntwo\r\n");
  // By now the text is normalised, so the third run must add its line without doubling any line
  // end.
  RunLog third(dir_.Path());
  third.Write("three");
  EXPECT_EQ(ReadBytes(LogPath()), "edited in place\r\ntwo\r\nthree\r\n");
}

TEST_F(RunLogTest, MessageWithLineBreaksIsWrittenAsItStands) {
  // Write adds CR LF at the end but leaves the LF inside the message alone. The following Write
  // finds that lone LF in the file and normalises it before appending, which is why the second
  // expectation differs from the first.
  log_.Write("first\nsecond");
  EXPECT_EQ(ReadBytes(LogPath()), "first\nsecond\r\n");
  log_.Write("third");
  EXPECT_EQ(ReadBytes(LogPath()), "first\r\nsecond\r\nthird\r\n");
}

TEST_F(RunLogTest, DeletedLogIsWrittenAgainFromTheRunsLines) {
  log_.Write("one");
  log_.Write("two");
  // With the file gone, the log must come from the lines the run has kept itself; appending alone
  // would leave just "three".
  ASSERT_TRUE(platform::RemoveFile(LogPath()));
  log_.Write("three");
  EXPECT_EQ(ReadBytes(LogPath()), "one\r\ntwo\r\nthree\r\n");
}

TEST_F(RunLogTest, AReplacedLogIsReadAgainFromItsStart) {
  log_.Write("one");
  // Unlike after a deletion, a file is there, so its content counts as the log: it is normalised
  // and gets "two", and the run's earlier "one" is not written again.
  WriteBytes(LogPath(), "someone else's\n");
  log_.Write("two");
  EXPECT_EQ(ReadBytes(LogPath()), "someone else's\r\ntwo\r\n");
}

TEST_F(RunLogTest, LogStaysInTheFolderItWasMadeFor) {
  log_.Write("here");
  TestSupport::TempDir elsewhere;
  const std::string start = TestSupport::CurrentFolderOrEmpty();
  ASSERT_TRUE(platform::SetCurrentFolder(elsewhere.Path()));
  log_.Write("still here");
  // The current folder belongs to the whole process, so it is put back before the checks and
  // before elsewhere is destroyed.
  platform::SetCurrentFolder(start);
  EXPECT_EQ(ReadBytes(LogPath()), "here\r\nstill here\r\n");
  EXPECT_FALSE(TestSupport::PathExists(elsewhere / "Lumedrin.log"));
}

TEST_F(RunLogTest, AFolderInTheLogsPlaceCannotBeWritten) {
  TestSupport::MakeDir(LogPath());
  try {
    log_.StartSection("Registering");
    FAIL() << "no error";
  } catch (const FileCreateError& error) {
    EXPECT_THAT(error.what(), StartsWith("Cannot create file \"" + LogPath() + "\". "));
    // The system's reason follows the prefix. Its wording varies, so only its presence is checked.
    EXPECT_GT(std::string(error.what()).size(),
              ("Cannot create file \"" + LogPath() + "\". ").size());
  }
}

TEST_F(RunLogTest, ALinkInTheLogsPlaceIsNeverFollowed) {
  const std::string target = dir_ / "target.txt";
  WriteBytes(target, "private\n");
  const std::string dangling = dir_ / "nowhere.txt";
  // The two targets catch different mistakes: following the link to the existing file would change
  // its text, and following the dangling one would create nowhere.txt.
  for (const std::string& pointee : {target, dangling}) {
    // Clears the link of the previous round. In the first round nothing is there, so the result is
    // ignored.
    platform::RemoveFile(LogPath());
    if (!TestSupport::MakeLink(pointee, LogPath())) GTEST_SKIP() << "no symbolic links here";
    EXPECT_THROW(log_.StartSection("Registering"), FileCreateError) << pointee;
  }
  EXPECT_EQ(ReadBytes(target), "private\n");
  EXPECT_FALSE(TestSupport::PathExists(dangling));
}

TEST_F(RunLogTest, ALogThatCannotBeOpenedRaisesTheOpenError) {
  WriteBytes(LogPath(), "earlier\r\n");
  const std::string expected = "Cannot open file \"" + LogPath() + "\". ";
  TestSupport::HeldOpen lock(LogPath(), TestSupport::HeldOpen::Share::Nothing);
  // Where an exclusive open really locks others out, that alone provokes the error and the test
  // ends here. Otherwise a second user without rights to the file takes its place.
  if (lock.Held()) {
    try {
      log_.Write("x");
      FAIL() << "no error";
    } catch (const FileOpenError& error) {
      EXPECT_THAT(error.what(), StartsWith(expected));
    }
    return;
  }
  // The folder is opened up so that the refusal comes from the log's own permissions and not from
  // the way to it.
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
  WriteBytes(LogPath(), "earlier\r\n");
  TestSupport::HeldOpen held(LogPath(), TestSupport::HeldOpen::Share::ReadWrite);
  log_.Write("appended");
  EXPECT_EQ(ReadBytes(LogPath()), "earlier\r\nappended\r\n");
}

TEST_F(RunLogTest, AHeldLogThatNeedsNormalisingIsRewrittenInPlace) {
  WriteBytes(LogPath(), "earlier\n");
  TestSupport::HeldOpen held(LogPath(), TestSupport::HeldOpen::Share::ReadWrite);
  log_.Write("appended");
  EXPECT_EQ(ReadBytes(LogPath()), "earlier\r\nappended\r\n");
  // Rewriting in place must not leave behind a temporary copy from an attempt to replace the held
  // file.
  EXPECT_THAT(TestSupport::FolderNames(dir_.Path()), ElementsAre("Lumedrin.log"));
}

// The write fails at the file size limit, whichever way the log is written.
TEST_F(RunLogTest, AFailedWriteLeavesTheEarlierLogByteForByte) {
  std::string written;
  for (int i = 0; i < 40; ++i) {
    written += "\r\nStart logging: run " + std::to_string(i) + "\r\nRegistering\r\n";
  }
  // The first text is already normalised and takes the append path; the second has lone LFs and
  // forces a rewrite.
  for (const std::string& earlier : {written, "unix\nline ends\n" + written}) {
    WriteBytes(LogPath(), earlier);
    // Leaves room for 100 more bytes while the line needs 502 with its CR LF. Part of it can
    // therefore reach the disk before the failure, and that part has to be taken back.
    const int result = TestSupport::RunWithFileSizeLimit(earlier.size() + 100, [this] {
      try {
        log_.Write(std::string(500, 'x'));
      } catch (const FileCreateError&) {
        return true;
      }
      return false;
    });
    if (result < 0) GTEST_SKIP() << "no file size limit on this platform";
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadBytes(LogPath()), earlier);
    EXPECT_THAT(TestSupport::FolderNames(dir_.Path()), ElementsAre("Lumedrin.log"));
  }
}

TEST_F(RunLogTest, AReadOnlyFolderWithAWritableLogIsRewrittenInPlace) {
  WriteBytes(LogPath(), "earlier\n");
  TestSupport::OpenToEveryone(LogPath());
  // No new file can be made in the folder, so normalising has to write into the existing log,
  // which stays writable for the second user.
  TestSupport::SetReadOnly(dir_.Path(), true);
  const int result = TestSupport::RunUnprivileged([this] {
    log_.Write("appended");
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
    // The old text has 34 bytes and the limit is 44, while the normalised text with the new line
    // needs 238. The rewrite fails after it may have overwritten the start of the log, so the old
    // bytes must be restored in place.
    return TestSupport::RunWithFileSizeLimit(earlier.size() + 10, [this] {
             try {
               log_.Write(std::string(200, 'x'));
             } catch (const FileCreateError&) {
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

// A root run once made a user's log root-owned and kept its setuid bit.
TEST_F(RunLogTest, ANormalisedLogKeepsItsOwnerAndModeWithoutSpecialBits) {
  WriteBytes(LogPath(), "unix line ends\n");
  constexpr int kNobody = 65534;
  // 06754 is the mode 0754 with the setuid and setgid bits added. Owner, group and 0754 must
  // survive the rewrite; the two special bits must not.
  if (!TestSupport::SetOwnerAndMode(LogPath(), kNobody, kNobody, 06754)) {
    GTEST_SKIP() << "needs root and POSIX owners";
  }
  log_.Write("next");
  EXPECT_EQ(ReadBytes(LogPath()), "unix line ends\r\nnext\r\n");
  const auto after = TestSupport::GetOwnerAndMode(LogPath());
  EXPECT_EQ(after.user, kNobody);
  EXPECT_EQ(after.group, kNobody);
  EXPECT_EQ(after.mode, 0754);
}

TEST_F(RunLogTest, LeftOversOfAKilledReplaceGoWithTheNextOne) {
  WriteBytes(dir_ / ".Lumedrin.log.tmp-killed01", "a near-full copy");
  WriteBytes(dir_ / "Lumedrin.log.tmp-4711-99", "a near-full copy");
  // The lone LF matters: it makes the next write replace the log, and the replace is what sweeps
  // the leftovers.
  WriteBytes(LogPath(), "needs normalising\n");
  log_.Write("next");
  EXPECT_EQ(ReadBytes(LogPath()), "needs normalising\r\nnext\r\n");
  // Each build sweeps the names it makes itself; the other's stays.
  const auto names = TestSupport::FolderNames(dir_.Path());
  // Two names remain: the log and the one leftover whose name has the other form.
  EXPECT_EQ(names.size(), 2U) << testing::PrintToString(names);
  EXPECT_THAT(names, ::testing::Contains("Lumedrin.log"));
}

// Killed at any moment of a normalising rewrite, a run leaves the old log or
// the new one whole, and nothing beside it.
TEST_F(RunLogTest, AKilledRewriteLeavesNoStrayFileAndNoTornLog) {
  // At least 8 MiB, so that the rewrite takes long enough for the kills to land at different
  // stages of it.
  std::string earlier;
  while (earlier.size() < (8U << 20)) earlier += "an earlier line with a lone line end\n";
  const std::string normalised = NormaliseLineEnds(earlier);
  for (const int delayMs : {0, 5, 20, 60, 150}) {
    WriteBytes(LogPath(), earlier);
    const int result = TestSupport::RunAndKill(delayMs, [this] {
      log_.Write("next");
      return true;
    });
    if (result < 0) GTEST_SKIP() << "no way to kill a child here";
    const std::string after = ReadBytes(LogPath());
    // The normalised text without "next" is not accepted either: normalising and adding the line
    // must become visible as one step.
    EXPECT_TRUE(after == earlier || after == normalised + "next\r\n")
        << "killed after " << delayMs << " ms: " << after.size() << " bytes";
    EXPECT_THAT(TestSupport::FolderNames(dir_.Path()), ElementsAre("Lumedrin.log"))
        << "killed after " << delayMs << " ms";
  }
}

}  // namespace
