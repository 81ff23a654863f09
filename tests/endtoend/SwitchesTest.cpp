// The switches an administrator reaches for: a time limit for the tool, the
// log where the caller says, the run on standard output, and the usage.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "EndToEnd.h"
#include "TestSupport.h"
#include "platform/Platform.h"

namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using TestSupport::Concat;
using TestSupport::EndToEnd;
using TestSupport::Join;
using TestSupport::PathExists;

// True when the file stops growing: whatever appended to it has ended.
bool StopsGrowing(const std::string& file) {
  std::size_t size = TestSupport::ReadBytes(file).size();
  for (int look = 0; look < 10; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const std::size_t now = TestSupport::ReadBytes(file).size();
    if (now == size) return true;
    size = now;
  }
  return false;
}

// A tool that never ends, and one that leaves a program of its own running:
// at the limit both are gone, the run says so and goes on as for a tool that
// failed, on to the next older library.
TEST_F(EndToEnd, AToolTimeLimitEndsTheToolAndWhatItStarted) {
  PointRegistryAtLibrary();
  InstallTool(library_);
  const std::string first = AddLibrary(library_, "Vellicor1.dll", 2019);
  const std::string second = AddLibrary(library_, "Vellicor2.dll", 2020);
  AddLibrary(library_, "Vellicor3.dll", 2024);
  const std::string tick = root_ / "tick.txt";

  // Long enough for the tool to start its own program, under emulated Wine too.
  const auto result = Run({"/u", "/timeout:8", "/status"},
                          {{"STANDIN_SLEEP_MS", "600000"}, {"STANDIN_TICK", tick}});

  EXPECT_EQ(result.ExitCode, 4) << result.StdErr;
  const auto toolRun = [](const std::string& file) {
    return std::vector<std::string>{"File: " + file, "Call unregistering:  /u \"" + file + "\"",
                                    "CreateProcessW result: succeded",
                                    "Tool ended at its time limit: 8 seconds",
                                    "File " + file + " deleted"};
  };
  EXPECT_THAT(RunLines(),
              ElementsAreArray(Concat(
                  Concat(Concat(Head("Unregistering", Lf()), {"Get all old curvefit dlls."}),
                         Concat(toolRun(first), toolRun(second))),
                  {"Directory " + Join(library_, "Vellicor_mcr") + " deleted", "Exit status: 4"})));
  ASSERT_TRUE(PathExists(tick)) << "the tool's own program never ran";
  EXPECT_TRUE(StopsGrowing(tick)) << "a program the tool started outlived the limit";
}

// Within its limit the tool ends as it would without one, its code kept.
TEST_F(EndToEnd, AToolWithinItsTimeLimitEndsAsItWould) {
  PointRegistryAtLibrary();
  InstallTool(library_);
  const std::string newest = AddLibrary(library_, "Vellicor1.dll", 2019);

  const auto result = Run({"/timeout:60", "/status"}, {{"STANDIN_EXIT", "3"}});

  EXPECT_EQ(result.ExitCode, 4) << result.StdErr;
  EXPECT_THAT(RunLines(),
              ElementsAreArray(Concat(
                  Head("Registering", Lf()),
                  {"Get latest curvefit dll: " + newest, "Call registering:  \"" + newest + "\"",
                   "CreateProcessW result: succeded", "Tool exit code: 3", "Exit status: 4"})));
}

// A relative name is found from the start folder; the default log is not
// made. A link at the name is refused as at the default log's.
TEST_F(EndToEnd, TheLogGoesWhereTheCallerSays) {
  PointRegistryAtLibrary();
  InstallTool(library_);
  const std::string newest = AddLibrary(library_, "Vellicor1.dll", 2019);
  const std::string logs = root_ / "logs";
  TestSupport::MakeDir(Join(start_, "sub"));
  TestSupport::MakeDir(logs);
  const auto lines =
      Concat(Head("Registering", Lf()),
             {"Get latest curvefit dll: " + newest, "Call registering:  \"" + newest + "\"",
              "ShellExecuteExW result: succeded", "Exit status: 0"});
  struct Case {
    std::string given;
    std::string file;
  };
  const std::string sub = std::string("sub") + platform::kPathSeparator + "setup.log";
  const Case cases[] = {{"here.log", Join(start_, "here.log")},
                        {sub, Join(Join(start_, "sub"), "setup.log")},
                        {Join(logs, "Lumedrin.log"), Join(logs, "Lumedrin.log")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    const auto result = Run({"/log:" + c.given, "/status"});
    EXPECT_EQ(result.ExitCode, 0) << result.StdErr;
    const auto written = TestSupport::CrLfLines(TestSupport::ReadBytes(c.file));
    ASSERT_GE(written.size(), 2U);
    EXPECT_THAT(written[1], StartsWith("Start logging: "));
    EXPECT_THAT(std::vector<std::string>(written.begin() + 2, written.end()),
                ElementsAreArray(lines));
  }
  EXPECT_FALSE(PathExists(Join(start_, "Lumedrin.log")));

  const std::string target = root_ / "elsewhere.txt";
  TestSupport::WriteBytes(target, "not a log\n");
  if (!TestSupport::MakeLink(target, Join(logs, "linked.log"))) return;
  const auto result = Run({"/log:" + Join(logs, "linked.log")});
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_THAT(result.StdErr,
              HasSubstr("Cannot create file \"" + Join(logs, "linked.log") + "\". "));
  EXPECT_EQ(TestSupport::ReadBytes(target), "not a log\n");
}

// Standard output gets exactly the lines the log got in this run, as the
// log's bytes; without the switch it gets nothing.
TEST_F(EndToEnd, TeeShowsTheRunsLinesOnStandardOutput) {
  PointRegistryAtLibrary();
  InstallTool(library_);
  AddLibrary(library_, "Vellicor1.dll", 2019);
  const std::string log = Join(start_, "Lumedrin.log");
  TestSupport::WriteBytes(log, "\r\nStart logging: earlier\r\nRegistering\r\n");
  const std::string earlier = TestSupport::ReadBytes(log);

  const auto result = Run({"/tee", "/status"});

  EXPECT_EQ(result.ExitCode, 0) << result.StdErr;
  EXPECT_EQ(earlier + result.StdOut, TestSupport::ReadBytes(log));
  EXPECT_THAT(result.StdOut, HasSubstr("\r\nExit status: 0\r\n"));
  EXPECT_EQ(Run({"/status"}).StdOut, "");
}

// The usage, and nothing else: no log, no tool, status 0. A value that
// cannot be taken ends the run before anything is started.
TEST_F(EndToEnd, TheUsageDoesNothingElseAndABadValueStartsNothing) {
  PointRegistryAtLibrary();
  InstallTool(library_);
  AddLibrary(library_, "Vellicor1.dll", 2019);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"/?"}, {"/u", "/help", "/status"}}) {
    const auto result = Run(args);
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_THAT(result.StdOut, HasSubstr("/timeout:<seconds>"));
    EXPECT_EQ(result.StdErr, "");
  }
  const auto bad = Run({"/u", "/timeout:0", "/status"});
  EXPECT_EQ(bad.ExitCode, 1);
  EXPECT_THAT(bad.StdErr, StartsWith("Exception UsageError in module "));
  EXPECT_THAT(bad.StdErr, HasSubstr("\"/timeout:0\""));
  EXPECT_FALSE(PathExists(Join(start_, "Lumedrin.log")));
  EXPECT_FALSE(PathExists(record_));
  EXPECT_TRUE(PathExists(Join(library_, "Vellicor_mcr")));
}

}  // namespace
