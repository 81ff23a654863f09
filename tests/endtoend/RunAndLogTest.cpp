// The run and its log: what each command asks of the tool, deletes and
// writes, and how a run ends when its log or its folders fail it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "EndToEnd.h"
#include "TestSupport.h"
#include "platform/Platform.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using TestSupport::Concat;
using TestSupport::EndToEnd;
using TestSupport::Join;
using TestSupport::PathExists;
using TestSupport::RuntimeBelow;
using TestSupport::WaitForToolRuns;

template <typename Action>
std::chrono::steady_clock::duration TimeOf(Action action) {
  const auto begin = std::chrono::steady_clock::now();
  action();
  return std::chrono::steady_clock::now() - begin;
}

TEST_F(EndToEnd, RegisterHasTheToolRegisterTheNewestFile) {
  PointRegistryAtLibrary();
  InstallTool(library_);
  AddLibrary(library_, "Vellicor1.dll", 2019);
  const std::string newest = AddLibrary(library_, "Vellicor3.dll", 2024);
  AddLibrary(library_, "Vellicor2.dll", 2021);

  const auto result = Run({});

  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(result.StdOut, "");
  EXPECT_EQ(result.StdErr, "");
  EXPECT_THAT(RunLines(), ElementsAreArray(Concat(Head("Registering", Lf()),
                                                  {"Get latest curvefit dll: " + newest,
                                                   "Call registering:  \"" + newest + "\"",
                                                   "ShellExecuteExW result: succeded"})));
  const auto runs = ToolRuns();
  ASSERT_EQ(runs.size(), 1U);
  EXPECT_THAT(runs[0], ElementsAre("arg=" + newest, "cwd=" + library_,
                                   "path=" + platform::EnvironmentValue("PATH") +
                                       TestSupport::kSearchPathSeparator + runtime_));
  EXPECT_TRUE(PathExists(newest));
}

TEST_F(EndToEnd, UnregisterRetiresEveryOlderFileAndTheRuntimeFolder) {
  PointRegistryAtLibrary();
  InstallTool(library_);
  const std::string first = AddLibrary(library_, "Vellicor1.dll", 2019);
  const std::string newest = AddLibrary(library_, "Vellicor3.dll", 2024);
  const std::string second = AddLibrary(library_, "Vellicor2.dll", 2021);

  const auto result = Run({"/u"});

  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(result.StdOut + result.StdErr, "");
  const auto runs = ToolRuns();
  ASSERT_EQ(runs.size(), 2U);
  std::vector<std::string> expected =
      Concat(Head("Unregistering", Lf()), {"Get all old curvefit dlls."});
  std::vector<std::string> retired;
  for (const auto& run : runs) {
    ASSERT_EQ(run.size(), 4U);
    EXPECT_EQ(run[0], "arg=/u");
    const std::string file = run[1].substr(4);
    retired.push_back(file);
    EXPECT_EQ(run[2], "cwd=" + library_);
    expected = Concat(expected, {"File: " + file, "Call unregistering:  /u \"" + file + "\"",
                                 "ShellExecuteExW result: succeded", "File " + file + " deleted"});
  }
  expected.push_back("Directory " + Lf() + "Vellicor_mcr deleted");
  EXPECT_THAT(retired, UnorderedElementsAre(first, second));
  EXPECT_THAT(RunLines(), ElementsAreArray(expected));
  EXPECT_FALSE(PathExists(first));
  EXPECT_FALSE(PathExists(second));
  EXPECT_TRUE(PathExists(newest));
  EXPECT_TRUE(PathExists(Join(library_, "mwregsvr.exe")));
  EXPECT_FALSE(PathExists(Join(library_, "Vellicor_mcr")));
}

TEST_F(EndToEnd, OneFileIsRegisteredButNeverRetired) {
  PointRegistryAtLibrary();
  InstallTool(library_);
  const std::string only = AddLibrary(library_, "Vellicor.dll", 2020);

  EXPECT_EQ(Run({"/U"}).ExitCode, 0);
  EXPECT_THAT(RunLines(),
              ElementsAreArray(Concat(Head("Unregistering", Lf()),
                                      {"Get all old curvefit dlls.", "No old dll found! Exit!!"})));
  EXPECT_TRUE(PathExists(only));
  EXPECT_TRUE(PathExists(Join(library_, "Vellicor_mcr")));
  EXPECT_THAT(ToolRuns(), IsEmpty());

  EXPECT_EQ(Run({}).ExitCode, 0);
  ASSERT_EQ(ToolRuns().size(), 1U);
  EXPECT_EQ(ToolRuns()[0][0], "arg=" + only);
}

TEST_F(EndToEnd, NoLibraryFileStopsTheRegisterPath) {
  PointRegistryAtLibrary();
  InstallTool(library_);
  EXPECT_EQ(Run({}).ExitCode, 0);
  EXPECT_THAT(RunLines(),
              ElementsAreArray(Concat(Head("Registering", Lf()),
                                      {"Get latest curvefit dll: ", "No dll found! Exit!!"})));
  EXPECT_THAT(ToolRuns(), IsEmpty());
}

TEST_F(EndToEnd, AMissingToolFailsBothPathsAndDeletesNothing) {
  PointRegistryAtLibrary();
  const std::string older = AddLibrary(library_, "Vellicor1.dll", 2019);
  const std::string newest = AddLibrary(library_, "Vellicor2.dll", 2024);
  const std::string tool = Lf() + "mwregsvr.exe";

  EXPECT_EQ(Run({}).ExitCode, 0);
  EXPECT_THAT(RunLines(),
              ElementsAreArray(Concat(
                  Head("Registering", Lf()),
                  {"Get latest curvefit dll: " + newest, "Call registering:  \"" + newest + "\"",
                   "ExecAndWait: File not found: " + tool, "Call registering failed!"})));

  ClearLog();
  EXPECT_EQ(Run({"/u"}).ExitCode, 0);
  EXPECT_THAT(RunLines(), ElementsAreArray(Concat(Head("Unregistering", Lf()),
                                                  {"Get all old curvefit dlls.", "File: " + older,
                                                   "Call unregistering:  /u \"" + older + "\"",
                                                   "ExecAndWait: File not found: " + tool,
                                                   "Call unregistering failed!"})));
  EXPECT_TRUE(PathExists(older));
  EXPECT_TRUE(PathExists(Join(library_, "Vellicor_mcr")));
}

TEST_F(EndToEnd, WithoutASettingEverythingResolvesInTheRuntimeFolder) {
  InstallTool(runtime_);
  const std::string older = AddLibrary(runtime_, "Vellicor1.dll", 2019);
  AddLibrary(runtime_, "Vellicor2.dll", 2024);
  TestSupport::MakeDir(Join(runtime_, "Vellicor_mcr"));

  EXPECT_EQ(Run({}).ExitCode, 0);
  EXPECT_THAT(RunLines(), ElementsAreArray(Concat(Head("Registering", ""),
                                                  {"Get latest curvefit dll: Vellicor2.dll",
                                                   "Call registering:  \"Vellicor2.dll\"",
                                                   "ShellExecuteExW result: succeded"})));
  ASSERT_EQ(ToolRuns().size(), 1U);
  EXPECT_THAT(ToolRuns()[0], ::testing::Contains("cwd=" + runtime_));

  ClearLog();
  EXPECT_EQ(Run({"/u"}).ExitCode, 0);
  EXPECT_THAT(RunLines(),
              ElementsAreArray(Concat(
                  Head("Unregistering", ""),
                  {"Get all old curvefit dlls.", "File: Vellicor1.dll",
                   "Call unregistering:  /u \"Vellicor1.dll\"", "ShellExecuteExW result: succeded",
                   "File Vellicor1.dll deleted", "Directory Vellicor_mcr deleted"})));
  EXPECT_FALSE(PathExists(older));
  EXPECT_FALSE(PathExists(Join(runtime_, "Vellicor_mcr")));
  // The runtime folder is shared by every test: leave it as found.
  EXPECT_TRUE(TestSupport::RemoveFile(Join(runtime_, "Vellicor2.dll")));
  EXPECT_TRUE(TestSupport::RemoveFile(Join(runtime_, "mwregsvr.exe")));
}

// A tool that ends with a failure code shows it in the log; the flow is as
// for any other end.
TEST_F(EndToEnd, AToolThatFailsIsLoggedWithItsExitCode) {
  PointRegistryAtLibrary();
  InstallTool(library_);
  const std::string older = AddLibrary(library_, "Vellicor1.dll", 2019);
  AddLibrary(library_, "Vellicor2.dll", 2024);

  const auto result = Run({"/u"}, {{"STANDIN_EXIT", "7"}});

  EXPECT_EQ(result.ExitCode, 0);
  const std::string runtimeFolder = Join(library_, "Vellicor_mcr");
  EXPECT_THAT(RunLines(),
              ElementsAreArray(Concat(
                  Head("Unregistering", Lf()),
                  {"Get all old curvefit dlls.", "File: " + older,
                   "Call unregistering:  /u \"" + older + "\"", "ShellExecuteExW result: succeded",
                   "Tool exit code: 7", "File " + older + " deleted",
                   "Directory " + runtimeFolder + " deleted"})));
  EXPECT_FALSE(PathExists(older));
  EXPECT_FALSE(PathExists(runtimeFolder));
}

// A newer folder named like a library once made every real library "old".
TEST_F(EndToEnd, AFolderNamedLikeALibraryNeverRetiresTheRealOnes) {
  PointRegistryAtLibrary();
  InstallTool(library_);
  const std::string older = AddLibrary(library_, "Vellicor1.dll", 2019);
  const std::string newest = AddLibrary(library_, "Vellicor2.dll", 2024);
  const std::string folder = Join(library_, "Vellicor_cache.dll");
  TestSupport::MakeDir(folder);
  TestSupport::SetLocalWriteTime(folder, 2025, 1, 1, 0, 0, 0);

  EXPECT_EQ(Run({"/u"}).ExitCode, 0);
  EXPECT_FALSE(PathExists(older));
  EXPECT_TRUE(PathExists(newest));
  EXPECT_TRUE(PathExists(folder));
  ASSERT_EQ(ToolRuns().size(), 1U);
  EXPECT_EQ(ToolRuns()[0][1], "arg=" + older);
}

// Past the MS-DOS years a stamp keeps its order: 2110 is the newest, 1970 the oldest.
TEST_F(EndToEnd, ALibraryFrom2110IsTheNewestAndOneFrom1970TheOldest) {
  PointRegistryAtLibrary();
  InstallTool(library_);
  const std::string oldest = AddLibrary(library_, "Vellicor_a.dll", 1970);
  const std::string future = AddLibrary(library_, "Vellicor_b.dll", 2110);
  const std::string recent = AddLibrary(library_, "Vellicor_c.dll", 2024);

  const auto runs = RegisterThenRetire();
  ASSERT_EQ(runs.size(), 3U);
  EXPECT_EQ(runs[0][0], "arg=" + future);
  EXPECT_EQ(runs[1][1], "arg=" + oldest);
  EXPECT_EQ(runs[2][1], "arg=" + recent);
  EXPECT_TRUE(PathExists(future));
  EXPECT_FALSE(PathExists(oldest));
  EXPECT_FALSE(PathExists(recent));
}

TEST_F(EndToEnd, AMissingRuntimeFolderIsLoggedAndTheRunGoesOn) {
  TestSupport::TempDir elsewhere;
  PointRegistryAtLibrary();
  InstallTool(library_);
  // Still logged as the folder the run meant, and the log stays in the start folder.
  const auto result = Run({}, {{"ProgramFiles", elsewhere.Path()}});
  EXPECT_EQ(result.ExitCode, 0);
  const auto lines = RunLines();
  ASSERT_GE(lines.size(), 2U);
  EXPECT_EQ(lines[1], "Set current dir: " + RuntimeBelow(ProgramFilesUsed(elsewhere.Path())));
}

TEST_F(EndToEnd, WithoutAProgramFilesFolderTheRuntimeFolderStartsAtTheRoot) {
  if (!OnPosix()) GTEST_SKIP() << "Program Files is always known here";
  const auto result = Run({}, {{"ProgramFiles", ""}});
  EXPECT_EQ(result.ExitCode, 0);
  const auto lines = RunLines();
  ASSERT_GE(lines.size(), 2U);
  EXPECT_EQ(lines[1], "Set current dir: /MathWorks/MATLAB Component Runtime/v72/runtime/win32");
}

TEST_F(EndToEnd, AnAbsentSearchPathBecomesTheRuntimeFolderAlone) {
  if (!OnPosix()) GTEST_SKIP() << "Wine itself needs PATH";
  PointRegistryAtLibrary();
  InstallTool(library_);
  AddLibrary(library_, "Vellicor1.dll", 2020);
  EXPECT_EQ(Run({}, {{"PATH", ""}}).ExitCode, 0);
  ASSERT_EQ(ToolRuns().size(), 1U);
  EXPECT_EQ(ToolRuns()[0].back(), "path=" + runtime_);
}

TEST_F(EndToEnd, AnUnwritableLogEndsTheRunWithTheReport) {
  PointRegistryAtLibrary();
  InstallTool(library_);
  AddLibrary(library_, "Vellicor1.dll", 2019);
  TestSupport::MakeDir(Join(start_, "Lumedrin.log"));

  const auto result = Run({});

  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_EQ(result.StdOut, "");
  const std::string exe = LUMEDRIN_EXE_NAME;
  EXPECT_THAT(result.StdErr, StartsWith("Exception FileCreateError in module " + exe + " at "));
  const auto at = result.StdErr.find(" at ");
  const auto firstEnd = result.StdErr.find(".\r\n");
  ASSERT_NE(at, std::string::npos);
  ASSERT_NE(firstEnd, std::string::npos);
  const std::string address = result.StdErr.substr(at + 4, firstEnd - at - 4);
  EXPECT_GE(address.size(), 8U);
  EXPECT_EQ(address.find_first_not_of("0123456789ABCDEF"), std::string::npos) << address;
  EXPECT_THAT(result.StdErr.substr(firstEnd + 3),
              StartsWith("Cannot create file \"" + Join(start_, "Lumedrin.log") + "\". "));
  EXPECT_THAT(result.StdErr, ::testing::EndsWith(".\r\n"));
  EXPECT_EQ(TestSupport::CrLfLines(result.StdErr).size(), 2U);
  EXPECT_FALSE(PathExists(record_));
}

// The file size limit's signal once ended the run with nothing said.
TEST_F(EndToEnd, ALogThatCannotGrowEndsTheRunWithTheReportAndStaysAsItWas) {
  PointRegistryAtLibrary();
  InstallTool(library_);
  AddLibrary(library_, "Vellicor1.dll", 2019);
  std::string earlier;
  for (int i = 0; i < 100; ++i) earlier += "\r\nStart logging: run " + std::to_string(i) + "\r\n";
  TestSupport::WriteBytes(Join(start_, "Lumedrin.log"), earlier);
  auto env = ProgramEnv();
  env["STANDIN_RECORD"] = record_;
  const auto result = TestSupport::RunProgramWithFileSizeLimit(
      earlier.size() + 10, TestSupport::ProgramPath(), {}, start_, env);
  if (result.ExitCode == -1) GTEST_SKIP() << "no file size limit here";

  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_THAT(result.StdErr, StartsWith("Exception FileCreateError in module "));
  EXPECT_EQ(TestSupport::ReadBytes(Join(start_, "Lumedrin.log")), earlier);
  EXPECT_FALSE(PathExists(record_));
}

// A run that cannot know its start folder writes nothing anywhere and starts nothing.
TEST_F(EndToEnd, AStartFolderThatIsGoneEndsTheRunWithTheReport) {
  PointRegistryAtLibrary();
  InstallTool(library_);
  AddLibrary(library_, "Vellicor1.dll", 2019);
  auto env = ProgramEnv();
  env["STANDIN_RECORD"] = record_;
  const auto result = TestSupport::RunProgramInRemovedFolder(TestSupport::ProgramPath(), {}, env);
  if (result.ExitCode == -1) GTEST_SKIP() << "a folder in use cannot be removed here";

  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_EQ(result.StdOut, "");
  EXPECT_THAT(result.StdErr, StartsWith("Exception StartFolderError in module "));
  EXPECT_FALSE(PathExists(record_));
  EXPECT_FALSE(PathExists(Join(runtime_, "Lumedrin.log")));
}

// A caller may leave signals ignored, and an exec keeps them so: a daemon or
// a service manager's child SIGCHLD, which once made the wait for the tool
// fail and a tool that succeeded end the run with 4; nohup SIGHUP, which the
// tool keeps. The tool gets SIGCHLD and SIGXFSZ (which the run ignores for
// itself) at their defaults. /proc/self/status shows the tool's ignored
// signals as a mask whose bit n-1 stands for signal n (on Linux SIGHUP is 1,
// SIGCHLD 17, SIGXFSZ 25).
TEST_F(EndToEnd, SignalsTheCallerIgnoresKeepTheWaitAndOnlyTheirOwnReachTheTool) {
  PointRegistryAtLibrary();
  InstallTool(library_);
  AddLibrary(library_, "Vellicor1.dll", 2019);
  constexpr std::uint64_t kHangUp = 1;
  constexpr std::uint64_t kChild = std::uint64_t{1} << 16;
  constexpr std::uint64_t kFileSize = std::uint64_t{1} << 24;
  struct Case {
    const char* Name;
    std::vector<std::string> Ignored;
    std::uint64_t IgnoredByTool;  // of SIGHUP, SIGCHLD and SIGXFSZ
  };
  const Case cases[] = {{"a daemon", {"SIGCHLD"}, 0},
                        {"nohup", {"SIGHUP"}, kHangUp},
                        {"a daemon under nohup", {"SIGHUP", "SIGCHLD"}, kHangUp}};
  auto env = ProgramEnv();
  env["STANDIN_RECORD"] = record_;
  env["STANDIN_SHOW"] = "/proc/self/status";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ClearLog();
    TestSupport::WriteBytes(record_, "");
    const auto result = TestSupport::RunProgramIgnoringSignals(
        c.Ignored, TestSupport::ProgramPath(), {"/status"}, start_, env);
    if (result.ExitCode == -1) GTEST_SKIP() << "no signals to ignore here";

    EXPECT_EQ(result.ExitCode, 0) << result.StdErr;
    const auto lines = RunLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Exit status: 0");
    const auto runs = ToolRuns();
    ASSERT_EQ(runs.size(), 1U);
    const std::string prefix = "shown=SigIgn:\t";
    const auto shown = std::find_if(runs[0].begin(), runs[0].end(), [&](const std::string& line) {
      return line.rfind(prefix, 0) == 0;
    });
    if (shown == runs[0].end()) GTEST_SKIP() << "no /proc/self/status to show the tool's signals";
    const std::uint64_t mask = std::stoull(shown->substr(prefix.size()), nullptr, 16);
    EXPECT_EQ(mask & (kHangUp | kChild | kFileSize), c.IgnoredByTool) << *shown;
  }
}

// Runs at the same time once erased each other's lines.
// Each run's lines are appended in single writes: none is lost or torn,
// whatever line ends the log had before.
TEST_F(EndToEnd, RunsAtTheSameTimeKeepEveryLine) {
  PointRegistryAtLibrary();
  auto env = ProgramEnv();
  constexpr std::size_t kRuns = 8;
  constexpr std::size_t kRounds = 3;
  for (const char* lineEnd : {"\r\n", "\n"}) {
    SCOPED_TRACE(lineEnd[0] == '\r' ? "earlier lines end in CR LF" : "earlier lines end in LF");
    std::string earlier;
    for (int i = 0; i < 2000; ++i) earlier += "an earlier line " + std::to_string(i) + lineEnd;
    TestSupport::WriteBytes(Join(start_, "Lumedrin.log"), earlier);
    for (std::size_t round = 0; round < kRounds; ++round) {
      const auto results =
          TestSupport::RunProgramsAtOnce(kRuns, TestSupport::ProgramPath(), {}, start_, env);
      if (results.empty()) GTEST_SKIP() << "no concurrent runs here";
      for (const auto& result : results) EXPECT_EQ(result.ExitCode, 0) << result.StdErr;
    }
    const std::string text = TestSupport::ReadBytes(Join(start_, "Lumedrin.log"));
    ASSERT_EQ(text.rfind(earlier, 0), 0U) << "the earlier lines changed";
    const auto lines = TestSupport::CrLfLines(text.substr(earlier.size()));
    const std::vector<std::string> perRun =
        Concat(Head("Registering", Lf()), {"Get latest curvefit dll: ", "No dll found! Exit!!"});
    EXPECT_EQ(lines.size(), kRuns * kRounds * (perRun.size() + 2))
        << "earlier lines end in " << (lineEnd[0] == '\r' ? "CR LF" : "LF");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), ""), kRuns * kRounds);
    for (const auto& line : perRun) {
      EXPECT_EQ(std::count(lines.begin(), lines.end(), line), kRuns * kRounds) << line;
    }
  }
}

// Another program may lock the log: the byte far past its end that appending
// programs lock, or every byte. Such a lock once held up every run for as
// long as the other program kept it. The run now waits a moment, then writes
// without the lock; where the system refuses the write (a Windows byte-range
// lock binds writes too), the run ends with the report, as on a full disk.
// Not a measure of speed: the margin lies far below a held-up run's wait,
// however slow the machine.
TEST_F(EndToEnd, ALockedLogHoldsNoRunForLong) {
  struct Case {
    const char* Name;
    std::uint64_t Offset, Length;
  };
  const Case cases[] = {{"past any end", std::uint64_t{1} << 62, 1}, {"every byte", 0, 0}};
  PointRegistryAtLibrary();
  InstallTool(library_);
  AddLibrary(library_, "Vellicor1.dll", 2019);
  const std::string log = Join(start_, "Lumedrin.log");
  const auto free = TimeOf([&] { EXPECT_EQ(Run({}).ExitCode, 0); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TestSupport::WriteBytes(log, "earlier\r\n");
    TestSupport::HeldLock lock(log, c.Offset, c.Length);
    ASSERT_TRUE(lock.Held());
    TestSupport::RunResult result;
    const auto locked = TimeOf([&] { result = Run({}); });
    EXPECT_LT(locked - free, std::chrono::seconds(15));
    if (result.ExitCode == 1) {
      EXPECT_FALSE(OnPosix()) << "POSIX locks bind only those who ask for them";
      EXPECT_THAT(result.StdErr, StartsWith("Exception FileCreateError in module "));
      EXPECT_EQ(TestSupport::ReadBytes(log), "earlier\r\n");
      continue;
    }
    EXPECT_EQ(result.ExitCode, 0) << result.StdErr;
    const std::string text = TestSupport::ReadBytes(log);
    EXPECT_THAT(text, StartsWith("earlier\r\n\r\nStart logging: "));
    EXPECT_THAT(text, ::testing::EndsWith("\r\nShellExecuteExW result: succeded\r\n"));
  }
}

// The run waits for another program's lock once, not before each line: a
// wait before each of the run's forty-odd lines would pass the margin many
// times over.
TEST_F(EndToEnd, ALockHeldForGoodIsWaitedForOnceARun) {
  PointRegistryAtLibrary();
  InstallTool(library_);
  const auto addLibraries = [&] {
    for (int i = 0; i < 8; ++i)
      AddLibrary(library_, "Vellicor" + std::to_string(i) + ".dll", 2010 + i);
  };
  addLibraries();
  const auto free = TimeOf([&] { EXPECT_EQ(Run({"/u"}).ExitCode, 0); });
  ASSERT_EQ(ToolRuns().size(), 7U);
  addLibraries();
  const std::string log = Join(start_, "Lumedrin.log");
  TestSupport::WriteBytes(log, "earlier\r\n");
  TestSupport::HeldLock lock(log, std::uint64_t{1} << 62, 1);
  ASSERT_TRUE(lock.Held());

  TestSupport::RunResult result;
  const auto locked = TimeOf([&] { result = Run({"/u"}); });

  EXPECT_LT(locked - free, std::chrono::seconds(15));
  EXPECT_EQ(result.ExitCode, 0) << result.StdErr;
  EXPECT_EQ(ToolRuns().size(), 14U);
  EXPECT_THAT(TestSupport::ReadBytes(log), ::testing::HasSubstr("Vellicor6.dll deleted\r\n"));
}

// A program that opens the log to read it, sharing only reads (a viewer, a
// copy tool), while the tool runs: the run holds its log from its first line
// to its last, so such a reader cannot take it from under the next line.
TEST_F(EndToEnd, AReaderOfTheLogNeverStopsTheRun) {
  if (OnPosix()) GTEST_SKIP() << "POSIX has no sharing modes: a reader never keeps a writer out";
  PointRegistryAtLibrary();
  InstallTool(library_);
  const std::string older = AddLibrary(library_, "Vellicor1.dll", 2019);
  AddLibrary(library_, "Vellicor2.dll", 2024);
  const std::string log = Join(start_, "Lumedrin.log");
  const std::string running = root_ / "tool-running";
  auto env = ProgramEnv();
  env["STANDIN_RECORD"] = running;
  env["STANDIN_SLEEP_MS"] = "2000";
  std::optional<TestSupport::HeldOpen> reader;

  const auto result =
      TestSupport::RunProgramWhile(TestSupport::ProgramPath(), {"/u"}, start_, env, [&] {
        ASSERT_TRUE(TestSupport::WaitForPath(running));
        // Held past the tool's end: a run that had let go of its log meanwhile
        // could not write its next line for as long as the reader reads.
        reader.emplace(log, TestSupport::HeldOpen::Share::Read);
        std::this_thread::sleep_for(std::chrono::seconds(3));
      });
  const bool readerGotIn = reader && reader->Held();
  reader.reset();

  EXPECT_EQ(result.ExitCode, 0) << result.StdErr;
  EXPECT_FALSE(readerGotIn) << "the run let go of its log while the tool ran";
  EXPECT_THAT(RunLines(), ::testing::Contains("File " + older + " deleted"));
}

// A log deleted while the tool runs gets the run's lines again at its name,
// whenever the system lets the deletion show: at once (POSIX, Windows), or
// only once the run lets go of it (Wine).
TEST_F(EndToEnd, ALogDeletedWhileTheToolRunsGetsTheRunsLinesAgain) {
  PointRegistryAtLibrary();
  InstallTool(library_);
  const std::string older = AddLibrary(library_, "Vellicor1.dll", 2019);
  AddLibrary(library_, "Vellicor2.dll", 2024);
  const std::string log = Join(start_, "Lumedrin.log");
  TestSupport::WriteBytes(log, "\r\nStart logging: earlier\r\nRegistering\r\n");

  EXPECT_EQ(Run({"/u"}, {{"STANDIN_REMOVE", log}}).ExitCode, 0);

  const auto lines = RunLines();
  ASSERT_GE(lines.size(), 2U);
  EXPECT_EQ(lines[0], "Unregistering");
  EXPECT_THAT(lines, ::testing::Contains("File " + older + " deleted"));
  EXPECT_EQ(lines.back(), "Directory " + Join(library_, "Vellicor_mcr") + " deleted");
}

// The log under other programs: runs at the same time, and a log deleted,
// moved or replaced while the tool runs.

// The sections of a log that holds only whole sections of the program's own:
// each a blank line, "Start logging: " and the lines after it.
std::vector<std::vector<std::string>> Sections(const std::string& text) {
  std::vector<std::vector<std::string>> sections;
  for (const auto& line : TestSupport::CrLfLines(text)) {
    if (line.empty()) {
      sections.emplace_back();
    } else if (!sections.empty()) {
      sections.back().push_back(line);
    }
  }
  for (auto& section : sections) {
    EXPECT_THAT(section, ::testing::Contains(StartsWith("Start logging: ")));
    if (!section.empty()) section.erase(section.begin());
  }
  return sections;
}

// Two runs wait on their tools while another program deletes the log: each
// run writes its own earlier lines again into the log at the name, whichever
// of the two made that file.
TEST_F(EndToEnd, TwoRunsKeepTheirWholeSectionsWhenTheLogIsDeleted) {
  if (TestSupport::UnderWine()) {
    GTEST_SKIP() << "Wine deletes a file that runs hold only when the last lets go, and tells "
                    "none of them before: the run that lets go first cannot know";
  }
  PointRegistryAtLibrary();
  InstallTool(library_);
  const std::string newest = AddLibrary(library_, "Vellicor1.dll", 2019);
  const std::string log = Join(start_, "Lumedrin.log");
  const std::string stop = root_ / "stop";
  auto env = ProgramEnv();
  env["STANDIN_RECORD"] = record_;
  env["STANDIN_STOP"] = stop;
  env["STANDIN_SLEEP_MS"] = "60000";
  const std::string program = TestSupport::ProgramPath();
  TestSupport::RunResult second;
  const auto first = TestSupport::RunProgramWhile(program, {}, start_, env, [&] {
    second = TestSupport::RunProgramWhile(program, {}, start_, env, [&] {
      EXPECT_TRUE(WaitForToolRuns(record_, 2));
      EXPECT_TRUE(TestSupport::RemoveFile(log));
      TestSupport::WriteBytes(stop, "");
    });
  });
  EXPECT_EQ(first.ExitCode, 0) << first.StdErr;
  EXPECT_EQ(second.ExitCode, 0) << second.StdErr;
  const auto section = Concat(Head("Registering", Lf()), {"Get latest curvefit dll: " + newest,
                                                          "Call registering:  \"" + newest + "\"",
                                                          "ShellExecuteExW result: succeded"});
  EXPECT_THAT(Sections(TestSupport::ReadBytes(log)), ElementsAre(section, section));
}

// A log moved away while the tool runs keeps the lines it has; the later
// ones go to the log at the name: the new file another program put there, or
// one the run makes. No line is in one file twice.
TEST_F(EndToEnd, AMovedLogKeepsItsLinesAndTheLaterOnesGoToTheName) {
  PointRegistryAtLibrary();
  InstallTool(library_);
  const std::string older = AddLibrary(library_, "Vellicor1.dll", 2019);
  AddLibrary(library_, "Vellicor2.dll", 2024);
  const std::string log = Join(start_, "Lumedrin.log");
  const std::string moved = Join(start_, "Lumedrin.1.log");
  const std::string stop = root_ / "stop";
  const std::string history = "\r\nStart logging: earlier\r\nRegistering\r\n";
  const std::vector<std::string> before =
      Concat(Head("Unregistering", Lf()),
             {"Get all old curvefit dlls.", "File: " + older,
              "Call unregistering:  /u \"" + older + "\"", "ShellExecuteExW result: succeded"});
  const std::vector<std::string> after = {
      "File " + older + " deleted", "Directory " + Join(library_, "Vellicor_mcr") + " deleted"};
  for (const char* rotated : {"", "rotated\r\n"}) {
    SCOPED_TRACE(*rotated ? "a new log put at the name" : "nothing put at the name");
    TestSupport::WriteBytes(log, history);
    TestSupport::MakeDir(Join(library_, "Vellicor_mcr"));
    if (!PathExists(older)) AddLibrary(library_, "Vellicor1.dll", 2019);
    auto env = ProgramEnv();
    env["STANDIN_RECORD"] = record_;
    env["STANDIN_STOP"] = stop;
    env["STANDIN_SLEEP_MS"] = "60000";
    const std::size_t runsBefore = ToolRuns().size();
    const auto moveAway = [&] {
      EXPECT_TRUE(WaitForToolRuns(record_, runsBefore + 1));
      TestSupport::MoveOver(log, moved);
      if (*rotated) TestSupport::WriteBytes(log, rotated);
      TestSupport::WriteBytes(stop, "");
    };
    const auto result =
        TestSupport::RunProgramWhile(TestSupport::ProgramPath(), {"/u"}, start_, env, moveAway);
    EXPECT_EQ(result.ExitCode, 0) << result.StdErr;
    const std::string old = TestSupport::ReadBytes(moved);
    ASSERT_THAT(old, StartsWith(history));
    EXPECT_THAT(Sections(old.substr(history.size())), ElementsAre(before));
    EXPECT_EQ(TestSupport::ReadBytes(log), rotated + after[0] + "\r\n" + after[1] + "\r\n");
    EXPECT_TRUE(TestSupport::RemoveFile(stop));
    EXPECT_TRUE(TestSupport::RemoveFile(moved));
  }
}

// A log line that fails once the tool started (a full disk) ends the run,
// but only once the tool has ended: a setup that goes on after the run must
// not find the tool still at work.
TEST_F(EndToEnd, ALogThatFailsAfterTheToolStartedStillWaitsForTheTool) {
  PointRegistryAtLibrary();
  InstallTool(library_);
  AddLibrary(library_, "Vellicor1.dll", 2019);
  const std::string log = Join(start_, "Lumedrin.log");
  ASSERT_EQ(Run({}).ExitCode, 0);
  const std::string text = TestSupport::ReadBytes(log);
  const std::size_t started = text.find("ShellExecuteExW result: ");
  ASSERT_NE(started, std::string::npos);
  ASSERT_TRUE(TestSupport::RemoveFile(log));

  const std::string done = root_ / "done";
  auto env = ProgramEnv();
  env["STANDIN_SLEEP_MS"] = "1500";
  env["STANDIN_DONE"] = done;
  // Room for every line before the tool's start, whatever the time stamp's width.
  const auto result = TestSupport::RunProgramWithFileSizeLimit(
      started + 4, TestSupport::ProgramPath(), {}, start_, env);
  if (result.ExitCode == -1) GTEST_SKIP() << "no file size limit here";

  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_THAT(result.StdErr, StartsWith("Exception FileCreateError in module "));
  EXPECT_TRUE(PathExists(done)) << "the run ended before its tool";
  EXPECT_THAT(TestSupport::ReadBytes(log),
              ::testing::EndsWith("\r\nCall registering:  \"" + Join(library_, "Vellicor1.dll") +
                                  "\"\r\n"));
}

// Eight runs at once, three rounds, on a new log and on a log edited by hand
// (LF line ends and an open last line); RunsAtTheSameTimeKeepEveryLine runs
// them on a long history. Every run's every line is there, whole, and
// nothing earlier changed.
TEST_F(EndToEnd, RunsAtTheSameTimeKeepEveryLineOfEverySection) {
  PointRegistryAtLibrary();
  auto env = ProgramEnv();
  struct Case {
    const char* Name;
    std::string Earlier;
    std::string Added;  // the line end a run puts after an open last line
  };
  const Case cases[] = {{"a new log", "", ""},
                        {"edited by hand", "edited\nby hand\nno line end", "\r\n"},
                        {"a trailing CR", "edited\r\nlast\r", "\n"}};
  // Fewer under Wine, where each run is dearer.
  const std::size_t kRuns = TestSupport::UnderWine() ? 8 : 12;
  constexpr std::size_t kRounds = 3;
  const auto section =
      Concat(Head("Registering", Lf()), {"Get latest curvefit dll: ", "No dll found! Exit!!"});
  const std::string log = Join(start_, "Lumedrin.log");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Earlier.empty()) {
      if (PathExists(log)) {
        ASSERT_TRUE(TestSupport::RemoveFile(log));
      }
    } else {
      TestSupport::WriteBytes(log, c.Earlier);
    }
    for (std::size_t round = 0; round < kRounds; ++round) {
      const auto results =
          TestSupport::RunProgramsAtOnce(kRuns, TestSupport::ProgramPath(), {}, start_, env);
      if (results.empty()) GTEST_SKIP() << "no concurrent runs here";
      for (const auto& result : results) EXPECT_EQ(result.ExitCode, 0) << result.StdErr;
    }
    const std::string text = TestSupport::ReadBytes(log);
    ASSERT_EQ(text.rfind(c.Earlier + c.Added, 0), 0U) << "the earlier lines changed";
    // Lines of runs at the same time may alternate; each stays whole.
    const auto lines = TestSupport::CrLfLines(text.substr(c.Earlier.size() + c.Added.size()));
    const std::size_t all = kRuns * kRounds;
    EXPECT_EQ(lines.size(), all * (section.size() + 2));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), ""), all);
    EXPECT_EQ(std::count_if(
                  lines.begin(), lines.end(),
                  [](const std::string& line) { return line.rfind("Start logging: ", 0) == 0; }),
              all);
    for (const auto& line : section) {
      EXPECT_EQ(std::count(lines.begin(), lines.end(), line), all) << line;
    }
  }
}

}  // namespace
