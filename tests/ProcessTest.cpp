// Starting programs and waiting for them, with the stand-in tool as the program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/Platform.h"

namespace {

using namespace std::chrono_literals;

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { TestSupport::InstallStandIn(tool_); }
  std::optional<platform::Process> Start() {
    return platform::StartProgram(tool_, {}, dir_.Path(), platform::StartInterface());
  }

  // Must stay declared before tool_ and done_, whose initialisers build their paths from it.
  TestSupport::TempDir dir_;
  std::string tool_ = dir_ / "tool.exe";
  std::string done_ = dir_ / "done.txt";
};

TEST_F(ProcessTest, WaitingWithoutALimitReturnsOnceTheProgramHasEnded) {
  // The 300 ms sleep makes a wait that returns too early visible: the marker file would not be
  // there yet.
  TestSupport::ScopedEnv slow("STANDIN_SLEEP_MS", "300");
  TestSupport::ScopedEnv marker("STANDIN_DONE", done_);
  auto process = Start();
  ASSERT_TRUE(process);
  EXPECT_TRUE(process->Wait(std::nullopt));
  EXPECT_TRUE(TestSupport::PathExists(done_));
  EXPECT_TRUE(process->Wait(0ms)) << "an ended program stays ended";
  EXPECT_TRUE(TestSupport::NoUnreapedChild());
}

TEST_F(ProcessTest, AProgramLeftRunningIsReapedWhenItEnds) {
  TestSupport::ScopedEnv slow("STANDIN_SLEEP_MS", "1500");
  TestSupport::ScopedEnv marker("STANDIN_DONE", done_);
  {
    // The inner scope destroys the Process while the program still runs: 50 ms of waiting against
    // 1500 ms of sleep. The marker must still appear afterwards, so dropping the object may
    // neither kill the program nor leave its ended child unreaped.
    auto process = Start();
    ASSERT_TRUE(process);
    EXPECT_FALSE(process->Wait(50ms));
  }
  EXPECT_FALSE(TestSupport::PathExists(done_));
  ASSERT_TRUE(TestSupport::WaitForPath(done_));
  EXPECT_TRUE(TestSupport::NoUnreapedChild());
}

TEST_F(ProcessTest, AFileThatIsNoProgramDoesNotStart) {
  const std::string text = dir_ / "notes.lumedrin-unknown";
  TestSupport::WriteBytes(text, "just text");
  EXPECT_FALSE(platform::StartProgram(text, {}, dir_.Path(), platform::StartInterface()));
  EXPECT_FALSE(
      platform::StartProgram(dir_ / "missing.exe", {}, dir_.Path(), platform::StartInterface()));
  EXPECT_TRUE(TestSupport::NoUnreapedChild());
}

}  // namespace
