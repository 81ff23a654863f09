#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/RunLog.h"
#include "core/ToolLauncher.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using TestSupport::CrLfLines;
using TestSupport::ReadBytes;
using namespace std::chrono_literals;

// A blank and a letter outside ASCII that the ANSI code page holds.
const std::string kFolderName = "Lib Ordner " + TestSupport::Utf8Text(L"\u00e9");

// The log goes to a folder of its own; the tool lies in another.
class ToolLauncherTest : public ::testing::Test {
 protected:
  std::vector<std::string> Log() const { return CrLfLines(ReadBytes(logDir_ / "Lumedrin.log")); }
  std::string InstallTool(const std::string& folder, const std::string& name = "mwregsvr.exe") {
    // Also called with the temporary folder itself, so the folder may already exist here.
    TestSupport::MakeDir(folder);
    std::string path = TestSupport::Join(folder, name);
    TestSupport::InstallStandIn(path);
    return path;
  }

  TestSupport::TempDir logDir_;
  TestSupport::TempDir toolDir_;
  // Built from logDir_, so it must stay declared after it.
  RunLog log_{logDir_.Path()};
};

TEST(FileFolder, CutsAtTheLastSeparator) {
  const std::string d(1, platform::kPathSeparator);
  EXPECT_EQ(FileFolder("lib" + d + "mwregsvr.exe"), "lib");
  EXPECT_EQ(FileFolder("a" + d + "lib" + d + "x.exe"), "a" + d + "lib");
  EXPECT_EQ(FileFolder("mwregsvr.exe"), "");
  // Both a bare name and a file directly below the root give an empty folder.
  EXPECT_EQ(FileFolder(d + "mwregsvr.exe"), "");
  // A doubled separator is kept whole, while a single one is cut off.
  EXPECT_EQ(FileFolder("lib" + d + d + "x.exe"), "lib" + d + d);
  EXPECT_EQ(FileFolder(""), "");
  // A colon among the folder ends marks a platform with drive letters. There "C:\" keeps its
  // backslash, since "C:" alone would mean the drive's current folder.
  if (std::string(platform::kFolderEnds).find(':') != std::string::npos) {
    EXPECT_EQ(FileFolder("C:\\Lib\\mwregsvr.exe"), "C:\\Lib");
    EXPECT_EQ(FileFolder("C:\\mwregsvr.exe"), "C:\\");
    EXPECT_EQ(FileFolder("C:mwregsvr.exe"), "C:");
  }
}

TEST_F(ToolLauncherTest, AnEmptyFileNameStartsNothingAndLogsNothing) {
  // An empty name is turned away before anything is logged, so not even the log file comes into
  // being.
  EXPECT_FALSE(RunAndWait(log_, "", {"x"}, std::nullopt));
  EXPECT_FALSE(TestSupport::PathExists(logDir_ / "Lumedrin.log"));
}

TEST_F(ToolLauncherTest, AMissingFileOrAFolderIsNotFound) {
  EXPECT_FALSE(RunAndWait(log_, "no-such-tool.exe", {}, std::nullopt));
  // An existing folder with a program's name: finding the path is not enough, it must be a file.
  const std::string folder = toolDir_ / "folder.exe";
  TestSupport::MakeDir(folder);
  EXPECT_FALSE(RunAndWait(log_, folder, {}, std::nullopt));
  EXPECT_THAT(Log(), ElementsAre("ExecAndWait: File not found: no-such-tool.exe",
                                 "ExecAndWait: File not found: " + folder));
}

TEST_F(ToolLauncherTest, StartsTheToolInItsFolderAndWaitsForIt) {
  const std::string tool = InstallTool(toolDir_ / kFolderName);
  const std::string record = toolDir_ / "record.txt";
  TestSupport::ScopedEnv recordTo("STANDIN_RECORD", record);
  // Without the delay, a call that did not wait could still find the record complete by chance.
  TestSupport::ScopedEnv slow("STANDIN_SLEEP_MS", "300");
  const std::string library = toolDir_ / kFolderName + platform::kPathSeparator + "Vellicor " +
                              TestSupport::Utf8Text(L"\u00e9") + ".dll";

  // The library path contains blanks but needs no quotes here, because each list entry must reach
  // the tool as one argument.
  ASSERT_TRUE(RunAndWait(log_, tool, {"/u", library}, std::nullopt));

  // Waited: the tool's record is complete when the call returns.
  EXPECT_THAT(Log(), ElementsAre("ShellExecuteExW result: succeded"));
  const auto runs = TestSupport::StandInRuns(record);
  // One start, one record; the assertion also guards the accesses to runs[0] below.
  ASSERT_EQ(runs.size(), 1U);
  EXPECT_THAT(runs[0], Contains("arg=/u"));
  EXPECT_THAT(runs[0], Contains("arg=" + library));
  EXPECT_THAT(runs[0], Contains("cwd=" + toolDir_ / kFolderName));
  // The tool must see the caller's PATH unchanged.
  EXPECT_THAT(runs[0], Contains("path=" + platform::EnvironmentValue("PATH")));
}

TEST_F(ToolLauncherTest, TheAnsiInterfaceStartsTheToolToo) {
  const std::string tool = InstallTool(toolDir_ / "lib");
  const std::string record = toolDir_ / "record.txt";
  TestSupport::ScopedEnv recordTo("STANDIN_RECORD", record);
  // The last argument selects the ANSI call for this one start, and the log line names the call
  // that was used.
  ASSERT_TRUE(RunAndWait(log_, tool, {"a b.dll"}, std::nullopt, platform::TextInterface::Ansi));
  EXPECT_THAT(Log(), ElementsAre("ShellExecuteExA result: succeded"));
  const auto runs = TestSupport::StandInRuns(record);
  ASSERT_EQ(runs.size(), 1U);
  EXPECT_THAT(runs[0], Contains("arg=a b.dll"));
  EXPECT_THAT(runs[0], Contains("cwd=" + toolDir_ / "lib"));
}

// A tool that failed is logged with its code; started is still started.
TEST_F(ToolLauncherTest, AnExitCodeOtherThanZeroIsLogged) {
  const std::string tool = InstallTool(toolDir_.Path());
  {
    // Each scope limits its exit code to one start, so the two runs cannot affect each other.
    TestSupport::ScopedEnv failing("STANDIN_EXIT", "5");
    EXPECT_TRUE(RunAndWait(log_, tool, {}, std::nullopt));
  }
  {
    TestSupport::ScopedEnv failing("STANDIN_EXIT", "0");
    EXPECT_TRUE(RunAndWait(log_, tool, {}, std::nullopt));
  }
  // Three lines for two starts: code 5 adds a line after the first, code 0 adds none after the
  // second. Both calls return true, since the result tells only whether the tool was started.
  EXPECT_THAT(Log(), ElementsAre("ShellExecuteExW result: succeded", "Tool exit code: 5",
                                 "ShellExecuteExW result: succeded"));
}

TEST_F(ToolLauncherTest, AToolThatOutlivesTheLimitGoesOnRunning) {
  const std::string tool = InstallTool(toolDir_.Path());
  const std::string done = toolDir_ / "done.txt";
  TestSupport::ScopedEnv slow("STANDIN_SLEEP_MS", "2500");
  TestSupport::ScopedEnv marker("STANDIN_DONE", done);
  // The limit runs out long before the 2500 ms sleep ends. Reaching it is no failure, and it must
  // not end the tool either, which the marker file proves later.
  EXPECT_TRUE(RunAndWait(log_, tool, {}, 100ms));
  EXPECT_FALSE(TestSupport::PathExists(done)) << "returned only after the tool had ended";
  EXPECT_TRUE(TestSupport::WaitForPath(done)) << "the tool did not go on after the limit";
}

TEST_F(ToolLauncherTest, AFileThatCannotBeStartedFails) {
  // Exists but is no program, so the search succeeds and the start fails; the log line tells the
  // two cases apart.
  const std::string notAProgram = toolDir_ / "notes.lumedrin-unknown";
  TestSupport::WriteBytes(notAProgram, "just text");
  EXPECT_FALSE(RunAndWait(log_, notAProgram, {}, std::nullopt));
  EXPECT_THAT(Log(), ElementsAre("ShellExecuteExW result: failed"));
}

}  // namespace
