// Starting programs and waiting for them, with the stand-in tool as the program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "TestSupport.h"
#include "platform/Platform.h"

namespace {

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { TestSupport::InstallStandIn(tool_); }
  platform::Expected<platform::Process> Start() {
    return platform::StartProgram(tool_, {}, dir_.Path());
  }

  TestSupport::TempDir dir_;
  std::string tool_ = dir_ / "tool.exe";
  std::string done_ = dir_ / "done.txt";
};

TEST_F(ProcessTest, WaitingReturnsOnceTheProgramHasEnded) {
  TestSupport::ScopedEnv slow("STANDIN_SLEEP_MS", "300");
  TestSupport::ScopedEnv marker("STANDIN_DONE", done_);
  auto process = Start();
  ASSERT_TRUE(process);
  const auto exitCode = process->Wait();
  ASSERT_TRUE(exitCode);
  EXPECT_EQ(*exitCode, 0U);
  EXPECT_TRUE(TestSupport::PathExists(done_));
  EXPECT_TRUE(TestSupport::NoUnreapedChild());
}

TEST_F(ProcessTest, WaitingGivesTheProgramsExitCode) {
  for (const std::uint32_t code : {0U, 1U, 3U, 255U}) {
    TestSupport::ScopedEnv exit("STANDIN_EXIT", std::to_string(code));
    auto process = Start();
    ASSERT_TRUE(process);
    const auto exitCode = process->Wait();
    ASSERT_TRUE(exitCode) << exitCode.error().text;
    EXPECT_EQ(*exitCode, code);
  }
}

TEST_F(ProcessTest, OnPosixAProgramEndedByASignalShowsAs128PlusTheSignal) {
  if (platform::kPathSeparator != '/') GTEST_SKIP() << "POSIX signals";
  auto process = platform::StartProgram("/bin/sh", {"-c", "kill -TERM $$"}, dir_.Path());
  ASSERT_TRUE(process);
  const auto exitCode = process->Wait();
  ASSERT_TRUE(exitCode);
  EXPECT_EQ(*exitCode, 143U);  // SIGTERM is 15
}

TEST_F(ProcessTest, AFileThatIsNoProgramDoesNotStart) {
  const std::string text = dir_ / "notes.lumedrin-unknown";
  TestSupport::WriteBytes(text, "just text");
  EXPECT_FALSE(platform::StartProgram(text, {}, dir_.Path()));
  EXPECT_FALSE(platform::StartProgram(dir_ / "missing.exe", {}, dir_.Path()));
  EXPECT_TRUE(TestSupport::NoUnreapedChild());
}

// The child's change of folder fails after the start, where only the spawn
// itself can tell.
TEST_F(ProcessTest, OnPosixAMissingFolderStartsNothing) {
  if (platform::kPathSeparator != '/') GTEST_SKIP() << "the shell's start sets the folder itself";
  EXPECT_FALSE(platform::StartProgram(tool_, {}, dir_ / "missing folder"));
  EXPECT_TRUE(TestSupport::NoUnreapedChild());
}

// Windows enters a working folder that only its short (8.3) name reaches to
// start the program there. Should the folder it came from be gone by then,
// nothing more may run; the started program is waited for all the same, as
// a setup takes this program's end for the tool's.
TEST_F(ProcessTest, AStartThatCannotGoBackWaitsForTheProgramBeforeItThrows) {
  if (!TestSupport::UnderWine()) GTEST_SKIP() << "only the host moves a current folder away";
  std::string deep = dir_ / "deep";
  while (deep.size() < 300) deep = TestSupport::Join(deep, std::string(60, 'd'));
  TestSupport::MakeDir(deep);
  const std::string current = dir_ / "current";
  TestSupport::MakeDir(current);
  const TestSupport::InFolder in(current);
  ASSERT_TRUE(in.Entered());
  TestSupport::MoveOver(current, dir_ / "moved");
  TestSupport::ScopedEnv slow("STANDIN_SLEEP_MS", "1000");
  TestSupport::ScopedEnv marker("STANDIN_DONE", done_);
  EXPECT_THROW((void)platform::StartProgram(tool_, {}, deep), std::runtime_error);
  EXPECT_TRUE(TestSupport::PathExists(done_)) << "the program was left running";
}

}  // namespace
