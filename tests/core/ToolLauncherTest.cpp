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

// A blank and a letter outside ASCII that the ANSI code page holds.
const std::string kFolderName = "Lib Ordner " + TestSupport::Utf8Text(L"\u00e9");

// The log goes to a folder of its own; the tool lies in another.
class ToolLauncherTest : public ::testing::Test {
 protected:
  // Reads the log from disk, so it gives the lines of every run the test has made so far, not just
  // the last.
  std::vector<std::string> Log() const { return CrLfLines(ReadBytes(logDir_ / "Lumedrin.log")); }
  std::string InstallTool(const std::string& folder, const std::string& name = "mwregsvr.exe") {
    TestSupport::MakeDir(folder);
    std::string path = TestSupport::Join(folder, name);
    TestSupport::InstallStandIn(path);
    return path;
  }

  TestSupport::TempDir logDir_;
  TestSupport::TempDir toolDir_;
  // Declared after logDir_, whose path it needs, and so destroyed before that folder.
  RunLog log_ = RunLog::InFolder(TestSupport::HeldFolder(logDir_.Path()), logDir_.Path());
};

TEST(FileFolder, CutsAtTheLastSeparator) {
  const std::string d(1, platform::kPathSeparator);
  EXPECT_EQ(FileFolder("lib" + d + "mwregsvr.exe"), "lib");
  EXPECT_EQ(FileFolder("a" + d + "lib" + d + "x.exe"), "a" + d + "lib");
  EXPECT_EQ(FileFolder("mwregsvr.exe"), "");
  EXPECT_EQ(FileFolder(d + "mwregsvr.exe"), "");
  // One separator before the file name is dropped, but a doubled one is kept whole.
  EXPECT_EQ(FileFolder("lib" + d + d + "x.exe"), "lib" + d + d);
  EXPECT_EQ(FileFolder(""), "");
  if (std::string(platform::kFolderEnds).find(':') != std::string::npos) {
    EXPECT_EQ(FileFolder("C:\\Lib\\mwregsvr.exe"), "C:\\Lib");
    // The backslash stays here, because C: alone means the current folder of that drive, not its
    // root.
    EXPECT_EQ(FileFolder("C:\\mwregsvr.exe"), "C:\\");
    EXPECT_EQ(FileFolder("C:mwregsvr.exe"), "C:");
  }
}

using Start = ToolRun::Start;

TEST_F(ToolLauncherTest, AnEmptyFileNameStartsNothingAndLogsNothing) {
  EXPECT_EQ(RunAndWait(log_, "", {"x"}).start, Start::NotFound);
  // Also shows that setting up log_ makes no file; that waits for the first line.
  EXPECT_FALSE(TestSupport::PathExists(logDir_ / "Lumedrin.log"));
}

TEST_F(ToolLauncherTest, AMissingFileOrAFolderIsNotFound) {
  EXPECT_EQ(RunAndWait(log_, "no-such-tool.exe", {}).start, Start::NotFound);
  const std::string folder = toolDir_ / "folder.exe";
  TestSupport::MakeDir(folder);
  EXPECT_EQ(RunAndWait(log_, folder, {}).start, Start::NotFound);
  EXPECT_THAT(Log(), ElementsAre("ExecAndWait: File not found: no-such-tool.exe",
                                 "ExecAndWait: File not found: " + folder));
}

TEST_F(ToolLauncherTest, StartsTheToolInItsFolderAndWaitsForIt) {
  const std::string tool = InstallTool(toolDir_ / kFolderName);
  const std::string record = toolDir_ / "record.txt";
  TestSupport::ScopedEnv recordTo("STANDIN_RECORD", record);
  // The pause gives a call that does not wait the chance to return before the tool is done.
  TestSupport::ScopedEnv slow("STANDIN_SLEEP_MS", "300");
  const std::string library = toolDir_ / kFolderName + platform::kPathSeparator + "Vellicor " +
                              TestSupport::Utf8Text(L"\u00e9") + ".dll";

  const ToolRun run = RunAndWait(log_, tool, {"/u", library});
  ASSERT_EQ(run.start, Start::Started);
  EXPECT_EQ(run.exitCode, 0U);

  // Waited: the tool's record is complete when the call returns.
  EXPECT_THAT(Log(), ElementsAre("ShellExecuteExW result: succeded"));
  const auto runs = TestSupport::StandInRuns(record);
  ASSERT_EQ(runs.size(), 1U);
  EXPECT_THAT(runs[0], Contains("arg=/u"));
  // Folder and file name both hold a blank, so this matches only if the path reached the tool as
  // one argument.
  EXPECT_THAT(runs[0], Contains("arg=" + library));
  EXPECT_THAT(runs[0], Contains("cwd=" + toolDir_ / kFolderName));
  EXPECT_THAT(runs[0], Contains("path=" + platform::EnvironmentValue("PATH")));
}

TEST_F(ToolLauncherTest, AFileThatCannotBeStartedFails) {
  const std::string notAProgram = toolDir_ / "notes.lumedrin-unknown";
  TestSupport::WriteBytes(notAProgram, "just text");
  const ToolRun run = RunAndWait(log_, notAProgram, {});
  EXPECT_EQ(run.start, Start::NotStarted);
  // No exit code at all, which keeps a tool that did not start apart from one that ended with 0.
  EXPECT_EQ(run.exitCode, std::nullopt);
  EXPECT_THAT(Log(), ElementsAre("ShellExecuteExW result: failed"));
}

// The exit code is logged when it is not 0, and given back whatever it is.
TEST_F(ToolLauncherTest, TheToolsExitCodeIsLoggedAndGivenBack) {
  const std::string tool = InstallTool(toolDir_.Path());
  // 255 is the largest exit status POSIX hands on, as it keeps only the low eight bits.
  for (const std::uint32_t code : {0U, 5U, 255U}) {
    TestSupport::ScopedEnv exitWith("STANDIN_EXIT", std::to_string(code));
    const ToolRun run = RunAndWait(log_, tool, {});
    EXPECT_EQ(run.start, Start::Started);
    EXPECT_EQ(run.exitCode, code);
  }
  // The three runs share one log: code 0 adds one line, 5 and 255 add two each.
  EXPECT_THAT(Log(), ElementsAre("ShellExecuteExW result: succeded",
                                 "ShellExecuteExW result: succeded", "Tool exit code: 5",
                                 "ShellExecuteExW result: succeded", "Tool exit code: 255"));
}

}  // namespace
