#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "support/RunLog.h"
#include "support/ShellLaunch.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using TestSupport::CrLfLines;
using TestSupport::ReadBytes;

constexpr std::uint16_t kSwHide = 0;
// A blank and a letter outside ASCII that the ANSI code page holds.
const std::string kFolderName = "Lib Ordner " + Platform::WideToAnsi(L"\u00e9");

// The log goes to a folder of its own; the tool lies in another.
class ShellLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These globals outlive a single test. Without the new path and the reset, lines of an earlier
    // test could turn up in this one's log.
    LogFileName = logDir_ / "Lumedrin.log";
    LogLines.reset();
    savedWide_ = UseWideApi;
  }
  void TearDown() override {
    // Tests may switch to the ANSI calls, and the choice would otherwise carry over to the next
    // test.
    UseWideApi = savedWide_;
    LogFileName.clear();
    LogLines.reset();
  }
  std::vector<std::string> Log() const { return CrLfLines(ReadBytes(logDir_ / "Lumedrin.log")); }
  std::string InstallTool(const std::string& folder, const std::string& name = "mwregsvr.exe") {
    // Some tests pass the temporary folder itself, so the folder may already exist here.
    TestSupport::MakeDir(folder);
    std::string path = TestSupport::Join(folder, name);
    TestSupport::InstallStandIn(path);
    return path;
  }

  TestSupport::TempDir logDir_;
  TestSupport::TempDir toolDir_;
  bool savedWide_ = true;
};

TEST(FileFolder, CutsAtTheLastDelimiter) {
  const std::wstring d(1, static_cast<wchar_t>(Platform::kPathDelimiter));
  EXPECT_EQ(FileFolder(L"lib" + d + L"mwregsvr.exe"), L"lib");
  EXPECT_EQ(FileFolder(L"a" + d + L"lib" + d + L"x.exe"), L"a" + d + L"lib");
  EXPECT_EQ(FileFolder(L"mwregsvr.exe"), L"");
  // A file directly below the root gives an empty folder, the same as a bare file name.
  EXPECT_EQ(FileFolder(d + L"mwregsvr.exe"), L"");
  // A doubled delimiter is not cut: both stay in the result.
  EXPECT_EQ(FileFolder(L"lib" + d + d + L"x.exe"), L"lib" + d + d);
  EXPECT_EQ(FileFolder(L""), L"");
  if (std::string(Platform::kFolderDelimiters).find(':') != std::string::npos) {
    EXPECT_EQ(FileFolder(L"C:\\Lib\\mwregsvr.exe"), L"C:\\Lib");
    // The backslash stays after a drive letter because "C:" alone means the current folder of that
    // drive, not its root.
    EXPECT_EQ(FileFolder(L"C:\\mwregsvr.exe"), L"C:\\");
    EXPECT_EQ(FileFolder(L"C:mwregsvr.exe"), L"C:");
  }
}

TEST_F(ShellLaunchTest, AnEmptyFileNameStartsNothingAndLogsNothing) {
  EXPECT_FALSE(ExecAndWait(L"", L" x", Platform::kInfinite, kSwHide));
  EXPECT_FALSE(TestSupport::PathExists(logDir_ / "Lumedrin.log"));
}

TEST_F(ShellLaunchTest, AMissingFileOrAFolderIsNotFound) {
  const std::wstring relative = L"no-such-tool.exe";
  EXPECT_FALSE(ExecAndWait(relative, L"", Platform::kInfinite, kSwHide));
  // The folder bears a program's name and does exist, so a check for mere existence would let it
  // through.
  const std::string folder = toolDir_ / "folder.exe";
  TestSupport::MakeDir(folder);
  EXPECT_FALSE(ExecAndWait(Platform::AnsiToWide(folder), L"", Platform::kInfinite, kSwHide));
  EXPECT_THAT(Log(), ElementsAre("ExecAndWait: File not found: no-such-tool.exe",
                                 "ExecAndWait: File not found: " + folder));
}

TEST_F(ShellLaunchTest, StartsTheToolInItsFolderAndWaitsForIt) {
  const std::string tool = InstallTool(toolDir_ / kFolderName);
  const std::string record = toolDir_ / "record.txt";
  TestSupport::ScopedEnv recordTo("STANDIN_RECORD", record);
  TestSupport::ScopedEnv slow("STANDIN_SLEEP_MS", "300");
  const std::string library = toolDir_ / kFolderName + Platform::kPathDelimiter + "Vellicor " +
                              Platform::WideToAnsi(L"\u00e9") + ".dll";
  // The library path contains blanks; the quotes must keep it one argument, as the record shows
  // below.
  const std::string params = " /u \"" + library + "\"";

  ASSERT_TRUE(ExecAndWait(Platform::AnsiToWide(tool), Platform::AnsiToWide(params),
                          Platform::kInfinite, kSwHide));

  // Waited: the tool's record is complete when the call returns.
  EXPECT_THAT(Log(), ElementsAre("ShellExecuteExW result: succeded"));
  const auto runs = TestSupport::StandInRuns(record);
  // Exactly one start is expected, and the assertion also guards the accesses to runs[0] below.
  ASSERT_EQ(runs.size(), 1U);
  EXPECT_THAT(runs[0], Contains("arg=/u"));
  EXPECT_THAT(runs[0], Contains("arg=" + library));
  // The tool must run in its own folder, whatever the caller's current folder is.
  EXPECT_THAT(runs[0], Contains("cwd=" + toolDir_ / kFolderName));
  EXPECT_THAT(runs[0], Contains("path=" + Platform::GetEnvVar("PATH")));
}

TEST_F(ShellLaunchTest, TheAnsiVariantStartsTheToolToo) {
  // Makes the launcher use the ANSI call; the name in the log line below proves which one ran.
  UseWideApi = false;
  const std::string tool = InstallTool(toolDir_ / "lib");
  const std::string record = toolDir_ / "record.txt";
  TestSupport::ScopedEnv recordTo("STANDIN_RECORD", record);
  ASSERT_TRUE(
      ExecAndWait(Platform::AnsiToWide(tool), L" \"a b.dll\"", Platform::kInfinite, kSwHide));
  EXPECT_THAT(Log(), ElementsAre("ShellExecuteExA result: succeded"));
  const auto runs = TestSupport::StandInRuns(record);
  ASSERT_EQ(runs.size(), 1U);
  EXPECT_THAT(runs[0], Contains("arg=a b.dll"));
  EXPECT_THAT(runs[0], Contains("cwd=" + toolDir_ / "lib"));
}

TEST_F(ShellLaunchTest, TheExitCodeDoesNotMatter) {
  const std::string tool = InstallTool(toolDir_.Path());
  // The tool fails with 5, yet the call reports success and logs nothing about the code: only the
  // start counts.
  TestSupport::ScopedEnv failing("STANDIN_EXIT", "5");
  EXPECT_TRUE(ExecAndWait(Platform::AnsiToWide(tool), L"", Platform::kInfinite, kSwHide));
  EXPECT_THAT(Log(), ElementsAre("ShellExecuteExW result: succeded"));
}

TEST_F(ShellLaunchTest, AToolThatOutlivesTheLimitGoesOnRunning) {
  const std::string tool = InstallTool(toolDir_.Path());
  const std::string done = toolDir_ / "done.txt";
  TestSupport::ScopedEnv slow("STANDIN_SLEEP_MS", "2500");
  TestSupport::ScopedEnv marker("STANDIN_DONE", done);
  // A limit of 100 ms against 2500 ms of sleep: the call must give up waiting, still report the
  // start as a success, and leave the tool alone.
  EXPECT_TRUE(ExecAndWait(Platform::AnsiToWide(tool), L"", 100, kSwHide));
  EXPECT_FALSE(TestSupport::PathExists(done)) << "returned only after the tool had ended";
  EXPECT_TRUE(TestSupport::WaitForPath(done)) << "the tool did not go on after the limit";
}

TEST_F(ShellLaunchTest, AFileThatCannotBeStartedFails) {
  // The file exists, so it gets past the search and fails at the start itself. That is why the log
  // says "failed" and not "File not found".
  const std::string notAProgram = toolDir_ / "notes.lumedrin-unknown";
  TestSupport::WriteBytes(notAProgram, "just text");
  EXPECT_FALSE(ExecAndWait(Platform::AnsiToWide(notAProgram), L"", Platform::kInfinite, kSwHide));
  EXPECT_THAT(Log(), ElementsAre("ShellExecuteExW result: failed"));
}

}  // namespace
