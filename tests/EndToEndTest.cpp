// The built program run as a user runs it: from a start folder, with a
// Program Files tree, a library folder, the stand-in tool and the registry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>

#include "TestSupport.h"
#include "platform/Platform.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using TestSupport::Join;
using TestSupport::PathExists;

const char kEvalApp[] = "SOFTWARE\\Corvanta\\Quarvel\\1\\EvalApp";
const bool kPosix = platform::kPathSeparator == '/';

// The runtime folder below a Program Files folder.
std::string RuntimeBelow(const std::string& programFiles) {
  return Join(Join(Join(Join(Join(programFiles, "MathWorks"), "MATLAB Component Runtime"), "v72"),
                   "runtime"),
              "win32");
}

// A library folder past the old path limit, where Wine's
// GetFinalPathNameByHandleW answers nothing: one level for each of four names.
std::string LongFolder(const std::string& base) {
  std::string folder = Join(base, "long");
  for (int i = 0; i < 4; ++i) folder = Join(folder, std::string(60, 'l') + std::to_string(i));
  return folder;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    TestSupport::MakeDir(start_);
    TestSupport::MakeDir(library_);
    TestSupport::MakeDir(Join(library_, "Vellicor_mcr"));
    TestSupport::WriteBytes(Join(Join(library_, "Vellicor_mcr"), "runtime.bin"), "data");
    TestSupport::MakeDir(runtime_);
  }

  std::string Lf() const { return library_ + platform::kPathSeparator; }
  void PointRegistryAtLibrary() { registry_.SetString(kEvalApp, "CurveFitDir", library_); }
  void InstallTool(const std::string& folder) {
    TestSupport::InstallStandIn(Join(folder, "mwregsvr.exe"));
  }
  std::string AddLibrary(const std::string& folder, const std::string& name, int year) {
    std::string path = Join(folder, name);
    TestSupport::WriteBytes(path, "library " + name);
    TestSupport::SetLocalWriteTime(path, year, 4, 1, 9, 30, 0);
    return path;
  }

  TestSupport::RunResult Run(const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env = {}) {
    auto all = registry_.ChildEnv();
    all["ProgramFiles"] = programFilesEnv_;
    all["STANDIN_RECORD"] = record_;
    for (const auto& [name, value] : env) all[name] = value;
    return TestSupport::RunProgram(TestSupport::ProgramPath(), args, start_, all);
  }

  // The run's lines after the section's blank and "Start logging: " lines.
  std::vector<std::string> RunLines() const {
    const auto lines = TestSupport::CrLfLines(TestSupport::ReadBytes(Join(start_, "Lumedrin.log")));
    EXPECT_GE(lines.size(), 2U);
    if (lines.size() < 2) return {};
    EXPECT_EQ(lines[0], "");
    EXPECT_THAT(lines[1], StartsWith("Start logging: "));
    return std::vector<std::string>(lines.begin() + 2, lines.end());
  }

  std::vector<std::string> Head(const std::string& mode, const std::string& libraryFolder) const {
    return {mode, "Set current dir: " + runtime_, "Read curve fit dir: " + libraryFolder};
  }

  std::vector<std::vector<std::string>> ToolRuns() const {
    return TestSupport::StandInRuns(record_);
  }

  // Registers, then retires, as a setup runs the program, each run ending
  // with 0; what the tool was asked to do, run by run.
  std::vector<std::vector<std::string>> RegisterThenRetire(
      const std::map<std::string, std::string>& env = {}) {
    EXPECT_EQ(Run({}, env).ExitCode, 0);
    EXPECT_EQ(Run({"/u"}, env).ExitCode, 0);
    return ToolRuns();
  }

  TestSupport::TempDir root_;
  TestSupport::TestRegistry registry_;
  std::string start_ = root_ / "start";
  std::string library_ = root_ / "Library Folder";
  std::string programFilesEnv_ = root_ / "Program Files";
  std::string record_ = root_ / "record.txt";
  // Windows names its own Program Files folder; POSIX takes the variable.
  std::string programFiles_ = kPosix ? programFilesEnv_ : "C:\\Program Files";
  std::string runtime_ = RuntimeBelow(programFiles_);
};

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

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

  TestSupport::WriteBytes(Join(start_, "Lumedrin.log"), "");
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

  TestSupport::WriteBytes(Join(start_, "Lumedrin.log"), "");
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

TEST_F(EndToEnd, AFileThatCannotBeDeletedIsLoggedAndTheRunGoesOn) {
  enum class Block { ReadOnly, InUse, GoneAlready };
  PointRegistryAtLibrary();
  InstallTool(library_);
  for (const Block block : {Block::ReadOnly, Block::InUse, Block::GoneAlready}) {
    SCOPED_TRACE(static_cast<int>(block));
    // POSIX deletes a read-only file, and one in use, from a folder it may write.
    if (kPosix && block != Block::GoneAlready) continue;
    TestSupport::WriteBytes(Join(start_, "Lumedrin.log"), "");
    TestSupport::MakeDir(Join(library_, "Vellicor_mcr"));
    const std::string blocked = AddLibrary(library_, "Vellicor1.dll", 2018);
    const std::string other = AddLibrary(library_, "Vellicor2.dll", 2019);
    const std::string newest = AddLibrary(library_, "Vellicor3.dll", 2024);
    std::map<std::string, std::string> env;
    std::optional<TestSupport::HeldOpen> inUse;
    if (block == Block::ReadOnly) {
      TestSupport::SetReadOnly(blocked, true);
    } else if (block == Block::InUse) {
      inUse.emplace(blocked, TestSupport::HeldOpen::Share::Nothing);
      ASSERT_TRUE(inUse->Held());
    } else {
      env["STANDIN_REMOVE"] = blocked;
    }

    EXPECT_EQ(Run({"/u"}, env).ExitCode, 0);
    const auto lines = RunLines();
    EXPECT_THAT(lines, ::testing::Contains("ERROR deleting file: " + blocked));
    EXPECT_THAT(lines, ::testing::Contains("File " + other + " deleted"));
    EXPECT_EQ(lines.back(), "Directory " + Lf() + "Vellicor_mcr deleted");
    EXPECT_EQ(PathExists(blocked), block != Block::GoneAlready);
    EXPECT_TRUE(PathExists(newest));

    inUse.reset();
    if (PathExists(blocked)) {
      EXPECT_TRUE(TestSupport::RemoveFile(blocked));
    }
    EXPECT_TRUE(TestSupport::RemoveFile(newest));
  }
}

TEST_F(EndToEnd, AQuoteInAFileNameCannotAddArgumentsForTheTool) {
  PointRegistryAtLibrary();
  InstallTool(library_);
  // No backslash before the quote: a name holding one is no library.
  const std::string path = Join(library_, "Vellicor\" -extra x.dll");
  try {
    TestSupport::WriteBytes(path, "library");
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "file names cannot hold a quote here";
  }

  EXPECT_EQ(Run({}).ExitCode, 0);
  const auto runs = ToolRuns();
  ASSERT_EQ(runs.size(), 1U);
  EXPECT_EQ(runs[0][0], "arg=" + path);
  EXPECT_THAT(runs[0][1], StartsWith("cwd="));
  // The log shows the command line Windows would be given: the quote escaped
  // with a backslash, so the path stays one argument.
  EXPECT_THAT(RunLines(), ::testing::Contains("Call registering:  \"" + library_ +
                                              R"(/Vellicor\" -extra x.dll")"));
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

// The mode comes from the first argument alone; "/status", in any case, from
// either of the first two, and only then does the run end with its status
// and its status line. Here no library is found: 2 when registering, 0 when
// retiring (no older library is no failure).
TEST_F(EndToEnd, TheModeComesFromTheFirstArgumentAndTheStatusSwitchFromTheFirstTwo) {
  struct Case {
    std::vector<std::string> Args;
    const char* Mode;
    int Status;  // -1: no status asked for, the exit status is 0 and no line says it
  };
  const Case cases[] = {
      {{}, "Registering", -1},
      {{"/u"}, "Unregistering", -1},
      {{"/U"}, "Unregistering", -1},
      {{"/u", "x"}, "Unregistering", -1},
      {{"x", "/u"}, "Registering", -1},
      {{"-u"}, "Registering", -1},
      {{"/uninstall"}, "Registering", -1},
      {{"u"}, "Registering", -1},
      {{"/u "}, "Registering", -1},
      {{""}, "Registering", -1},
      {{"/status"}, "Registering", 2},
      {{"/STATUS", "/u"}, "Registering", 2},
      {{"/u", "/Status"}, "Unregistering", 0},
      {{"x", "/status"}, "Registering", 2},
      {{"x", "y", "/status"}, "Registering", -1},
      {{"/u", "x", "/status"}, "Unregistering", -1},
      {{"-status"}, "Registering", -1},
      {{"/status:yes"}, "Registering", -1},
  };
  PointRegistryAtLibrary();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    TestSupport::WriteBytes(Join(start_, "Lumedrin.log"), "");
    EXPECT_EQ(Run(c.Args).ExitCode, c.Status < 0 ? 0 : c.Status);
    const auto lines = RunLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], c.Mode);
    if (c.Status < 0) {
      EXPECT_THAT(lines.back(), ::testing::Not(StartsWith("Exit status")));
    } else {
      EXPECT_EQ(lines.back(), "Exit status: " + std::to_string(c.Status));
    }
  }
}

// With /status the run ends with a status that says how it went, the first
// failure in the run's order deciding, and its log's last line says it. Each
// case starts from a library folder with the tool, two libraries (2019, 2024)
// and the runtime folder, and changes what it needs.
TEST_F(EndToEnd, TheStatusSaysHowTheRunWent) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    std::function<void(Env&)> Arrange;
    int Status;
    bool WindowsOnly;
    ::testing::Matcher<std::string> Holds;  // a line the log holds besides the status line
  };
  const auto older = [this] { return Join(library_, "Vellicor1.dll"); };
  const auto tool = [this] { return Join(library_, "mwregsvr.exe"); };
  const auto runtimeFolder = [this] { return Join(library_, "Vellicor_mcr"); };
  const auto keep = [](Env&) {};
  const auto noLibrary = [&](Env&) {
    ASSERT_TRUE(TestSupport::RemoveFile(older()));
    ASSERT_TRUE(TestSupport::RemoveFile(Join(library_, "Vellicor2.dll")));
  };
  const auto noLibraryFolder = [&](Env&) {
    registry_.SetString(kEvalApp, "CurveFitDir", root_ / "missing");
  };
  const auto noTool = [&](Env&) { ASSERT_TRUE(TestSupport::RemoveFile(tool())); };
  const auto toolEndsWith = [](const char* code) {
    return [code](Env& env) { env["STANDIN_EXIT"] = code; };
  };
  std::optional<TestSupport::HeldOpen> inUse;
  const auto holdOlder = [&](Env&) {
    inUse.emplace(older(), TestSupport::HeldOpen::Share::Nothing);
    ASSERT_TRUE(inUse->Held());
  };
  const std::vector<std::string> reg{"/status"};
  const std::vector<std::string> unreg{"/u", "/status"};
  using ::testing::EndsWith;
  using ::testing::HasSubstr;
  const Case cases[] = {
      {"registered", reg, keep, 0, false, "ShellExecuteExW result: succeded"},
      {"retired", unreg, keep, 0, false, EndsWith("Vellicor_mcr deleted")},
      {"nothing older to retire", unreg,
       [&](Env&) { ASSERT_TRUE(TestSupport::RemoveFile(older())); }, 0, false,
       "No old dll found! Exit!!"},
      {"no library", reg, noLibrary, 2, false, "No dll found! Exit!!"},
      {"no library folder", reg, noLibraryFolder, 2, false, "No dll found! Exit!!"},
      {"no library folder to retire from", unreg, noLibraryFolder, 0, false,
       "No old dll found! Exit!!"},
      {"no tool", reg, noTool, 3, false, StartsWith("ExecAndWait: File not found: ")},
      {"no tool to retire with", unreg, noTool, 3, false, "Call unregistering failed!"},
      {"a tool that cannot start", reg,
       [&](Env&) { TestSupport::WriteBytes(tool(), "not a program"); }, 3, false,
       "ShellExecuteExW result: failed"},
      {"a tool that fails", reg, toolEndsWith("5"), 4, false, "Tool exit code: 5"},
      // The run goes on after the tool's failure, and still deletes what it can.
      {"a tool that fails to retire", unreg, toolEndsWith("7"), 4, false,
       EndsWith("Vellicor_mcr deleted")},
      // Nothing is left to delete: its error line stays, and that is all.
      {"an older library gone already", unreg, [&](Env& env) { env["STANDIN_REMOVE"] = older(); },
       0, false, StartsWith("ERROR deleting file: ")},
      {"no runtime folder", unreg,
       [&](Env&) {
         ASSERT_TRUE(TestSupport::RemoveFile(Join(runtimeFolder(), "runtime.bin")));
         ASSERT_TRUE(TestSupport::RemoveFolder(runtimeFolder()));
       },
       0, false, StartsWith("ERROR deleting Directory: ")},
      // The run's own log keeps the runtime folder, and no restart ends that.
      {"a runtime folder that keeps the log", unreg,
       [&](Env&) {
         start_ = Join(runtimeFolder(), "logs");
         TestSupport::MakeDir(start_);
       },
       5, false, StartsWith("ERROR deleting Directory: ")},
      {"a read-only older library", unreg, [&](Env&) { TestSupport::SetReadOnly(older(), true); },
       5, true, StartsWith("ERROR deleting file: ")},
      {"an older library in use", unreg, holdOlder, 3010, true,
       HasSubstr(" will be deleted at the next restart")},
      {"a tool that fails before a library in use", unreg,
       [&](Env& env) {
         holdOlder(env);
         env["STANDIN_EXIT"] = "6";
       },
       4, true, HasSubstr(" will be deleted at the next restart")},
      {"a log that cannot be written", reg,
       [&](Env&) { TestSupport::MakeDir(Join(start_, "Lumedrin.log")); }, 1, false, ::testing::_},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.Name);
    if (c.WindowsOnly && kPosix) continue;
    // Folders of its own: the cases run one after another in one test.
    start_ = root_ / ("start " + std::to_string(i));
    library_ = root_ / ("library " + std::to_string(i));
    record_ = root_ / ("record " + std::to_string(i));
    TestSupport::MakeDir(start_);
    TestSupport::MakeDir(runtimeFolder());
    TestSupport::WriteBytes(Join(runtimeFolder(), "runtime.bin"), "data");
    PointRegistryAtLibrary();
    InstallTool(library_);
    AddLibrary(library_, "Vellicor1.dll", 2019);
    AddLibrary(library_, "Vellicor2.dll", 2024);
    Env env;
    c.Arrange(env);

    const auto result = Run(c.Args, env);

    inUse.reset();
    if (PathExists(older())) TestSupport::SetReadOnly(older(), false);
    EXPECT_EQ(result.ExitCode, c.Status) << result.StdErr;
    if (c.Status == 1) {
      EXPECT_THAT(result.StdErr, StartsWith("Exception FileCreateError in module "));
      continue;
    }
    EXPECT_EQ(result.StdErr, "");
    const auto lines = RunLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Exit status: " + std::to_string(c.Status));
    EXPECT_THAT(lines, ::testing::Contains(c.Holds));
    // A folder that is not there is no folder that cannot be listed.
    EXPECT_THAT(lines, ::testing::Not(::testing::Contains(StartsWith("ERROR listing folder"))));
  }
  // What the cases in use left for the restart goes now, so no later test meets it.
  if (!kPosix) {
    EXPECT_TRUE(TestSupport::RunRestartOperations());
  }
}

// A library folder that is there but cannot be listed says so, with the
// system's reason, right after its setting; the run goes on as with no
// library, and asked for its status ends with 2 in either mode. Under Wine
// access lists are not enforced, so only a second user can show it.
TEST_F(EndToEnd, ALibraryFolderThatCannotBeListedIsLoggedAndEndsWithStatusTwo) {
  PointRegistryAtLibrary();
  InstallTool(library_);
  AddLibrary(library_, "Vellicor1.dll", 2019);
  AddLibrary(library_, "Vellicor2.dll", 2024);
  TestSupport::OpenToEveryone(root_.Path());
  TestSupport::OpenToEveryone(start_);
  TestSupport::MakePrivate(library_);
  struct Case {
    std::vector<std::string> Args;
    int Status;
  };
  const Case cases[] = {{{"/status"}, 2}, {{"/u", "/status"}, 2}, {{}, 0}};
  const int result = TestSupport::RunUnprivileged([&] {
    return std::all_of(std::begin(cases), std::end(cases),
                       [&](const Case& c) { return Run(c.Args).ExitCode == c.Status; });
  });
  if (result < 0) GTEST_SKIP() << "needs a second user, and access lists that are enforced";
  EXPECT_EQ(result, 0) << "an exit status was not as expected";

  TestSupport::OpenToEveryone(library_);
  const auto lines = TestSupport::CrLfLines(TestSupport::ReadBytes(Join(start_, "Lumedrin.log")));
  const std::string listing = "ERROR listing folder: " + Lf() + " Permission denied";
  const std::vector<std::string> sections[] = {
      Concat(Head("Registering", Lf()),
             {listing, "Get latest curvefit dll: ", "No dll found! Exit!!", "Exit status: 2"}),
      Concat(Head("Unregistering", Lf()),
             {listing, "Get all old curvefit dlls.", "No old dll found! Exit!!", "Exit status: 2"}),
      Concat(Head("Registering", Lf()),
             {listing, "Get latest curvefit dll: ", "No dll found! Exit!!"})};
  std::vector<::testing::Matcher<std::string>> expected;
  for (const auto& section : sections) {
    expected.emplace_back("");
    expected.emplace_back(StartsWith("Start logging: "));
    expected.insert(expected.end(), section.begin(), section.end());
  }
  EXPECT_THAT(lines, ElementsAreArray(expected));
  EXPECT_THAT(ToolRuns(), IsEmpty());
  EXPECT_TRUE(PathExists(Join(library_, "Vellicor1.dll")));
  EXPECT_TRUE(PathExists(Join(library_, "Vellicor_mcr")));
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
  EXPECT_EQ(lines[1],
            "Set current dir: " + RuntimeBelow(kPosix ? elsewhere.Path() : programFiles_));
}

TEST_F(EndToEnd, WithoutAProgramFilesFolderTheRuntimeFolderStartsAtTheRoot) {
  if (!kPosix) GTEST_SKIP() << "Program Files is always known here";
  const auto result = Run({}, {{"ProgramFiles", ""}});
  EXPECT_EQ(result.ExitCode, 0);
  const auto lines = RunLines();
  ASSERT_GE(lines.size(), 2U);
  EXPECT_EQ(lines[1], "Set current dir: /MathWorks/MATLAB Component Runtime/v72/runtime/win32");
}

TEST_F(EndToEnd, AnAbsentSearchPathBecomesTheRuntimeFolderAlone) {
  if (!kPosix) GTEST_SKIP() << "Wine itself needs PATH";
  PointRegistryAtLibrary();
  InstallTool(library_);
  AddLibrary(library_, "Vellicor1.dll", 2020);
  EXPECT_EQ(Run({}, {{"PATH", ""}}).ExitCode, 0);
  ASSERT_EQ(ToolRuns().size(), 1U);
  EXPECT_EQ(ToolRuns()[0].back(), "path=" + runtime_);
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

// The log's name is never followed as a link: the run ends as for an unwritable log.
TEST_F(EndToEnd, ALinkAtTheLogsNameEndsTheRunAndTouchesNothing) {
  PointRegistryAtLibrary();
  InstallTool(library_);
  AddLibrary(library_, "Vellicor1.dll", 2019);
  const std::string target = root_ / "elsewhere.txt";
  TestSupport::WriteBytes(target, "not a log\n");
  if (!TestSupport::MakeLink(target, Join(start_, "Lumedrin.log"))) {
    GTEST_SKIP() << "no symbolic links here";
  }

  const auto result = Run({});

  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_THAT(result.StdErr, StartsWith("Exception FileCreateError in module "));
  EXPECT_THAT(result.StdErr, ::testing::HasSubstr("Cannot create file \"" +
                                                  Join(start_, "Lumedrin.log") + "\". "));
  EXPECT_EQ(TestSupport::ReadBytes(target), "not a log\n");
  EXPECT_FALSE(PathExists(record_));
}

// Runs at the same time once erased each other's lines.
// Each run's lines are appended in single writes: none is lost or torn,
// whatever line ends the log had before.
TEST_F(EndToEnd, RunsAtTheSameTimeKeepEveryLine) {
  PointRegistryAtLibrary();
  auto env = registry_.ChildEnv();
  env["ProgramFiles"] = programFilesEnv_;
  constexpr std::size_t kRuns = 8;
  constexpr std::size_t kRounds = 3;
  for (const char* lineEnd : {"\r\n", "\n"}) {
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

// Another program that locks the log, the byte that appends lock or every
// byte, once held every run for as long as it liked. The run waits a moment,
// then writes without the lock; where the system refuses the write (Windows
// locks bind writes too), the run ends with the report as for a full disk.
// Not a measure of speed: a locked run may take longer than a free one by a
// margin far below a held run's, however slow the machine.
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
      EXPECT_FALSE(kPosix) << "POSIX locks bind only those who ask for them";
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

// Another program's lock is waited for once a run, not once a line: the
// run's forty-odd lines, a wait each, would pass the margin many times over.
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

// The file size limit's signal once ended the run with nothing said.
TEST_F(EndToEnd, ALogThatCannotGrowEndsTheRunWithTheReportAndStaysAsItWas) {
  PointRegistryAtLibrary();
  InstallTool(library_);
  AddLibrary(library_, "Vellicor1.dll", 2019);
  std::string earlier;
  for (int i = 0; i < 100; ++i) earlier += "\r\nStart logging: run " + std::to_string(i) + "\r\n";
  TestSupport::WriteBytes(Join(start_, "Lumedrin.log"), earlier);
  auto env = registry_.ChildEnv();
  env["ProgramFiles"] = programFilesEnv_;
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
  auto env = registry_.ChildEnv();
  env["ProgramFiles"] = programFilesEnv_;
  env["STANDIN_RECORD"] = record_;
  const auto result = TestSupport::RunProgramInRemovedFolder(TestSupport::ProgramPath(), {}, env);
  if (result.ExitCode == -1) GTEST_SKIP() << "a folder in use cannot be removed here";

  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_EQ(result.StdOut, "");
  EXPECT_THAT(result.StdErr, StartsWith("Exception StartFolderError in module "));
  EXPECT_FALSE(PathExists(record_));
  EXPECT_FALSE(PathExists(Join(runtime_, "Lumedrin.log")));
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

// Names the ANSI code page cannot write: the tool gets them whole; the log,
// written in that code page, shows what the system's conversion makes of them.
TEST_F(EndToEnd, NamesOutsideTheCodePageAreRegisteredAndRetired) {
  const std::string library = Join(root_ / "Квартал", "CurveFit");
  TestSupport::MakeDir(Join(library, "Vellicor_mcr"));
  registry_.SetString(kEvalApp, "CurveFitDir", library);
  InstallTool(library);
  const std::string older = AddLibrary(library, "Vellicor_Ж1.dll", 2019);
  const std::string newest = AddLibrary(library, "Vellicor_Ж2.dll", 2024);

  const auto runs = RegisterThenRetire();
  ASSERT_EQ(runs.size(), 2U);
  EXPECT_EQ(runs[0][0], "arg=" + newest);
  EXPECT_EQ(runs[0][1], "cwd=" + library);
  EXPECT_THAT(runs[1], ::testing::IsSupersetOf(std::vector<std::string>{"arg=/u", "arg=" + older}));
  EXPECT_FALSE(PathExists(older));
  EXPECT_TRUE(PathExists(newest));
  EXPECT_FALSE(PathExists(Join(library, "Vellicor_mcr")));
  const std::string shown = kPosix ? library : Join(root_ / "???????", "CurveFit");
  const std::string letter = kPosix ? "Ж" : "?";
  const std::string log = TestSupport::ReadBytes(Join(start_, "Lumedrin.log"));
  EXPECT_THAT(
      log, ::testing::HasSubstr("\r\nGet latest curvefit dll: " + shown + platform::kPathSeparator +
                                "Vellicor_" + letter + "2.dll\r\n"));
  EXPECT_THAT(log, ::testing::HasSubstr("\r\nDirectory " + shown + platform::kPathSeparator +
                                        "Vellicor_mcr deleted\r\n"));
}

// A library folder longer than the old path limit is searched as any other,
// and its tool started by its short name, with the library's long path.
TEST_F(EndToEnd, ALibraryFolderPastThePathLimitHasItsToolStarted) {
  std::string library = root_ / "long";
  for (int i = 0; i < 5; ++i) library = Join(library, std::string(60, 'a') + std::to_string(i));
  ASSERT_GT(library.size(), 300U);
  TestSupport::MakeDir(library);
  registry_.SetString(kEvalApp, "CurveFitDir", library);
  InstallTool(library);
  AddLibrary(library, "Vellicor1.dll", 2019);
  const std::string newest = AddLibrary(library, "Vellicor2.dll", 2024);

  EXPECT_EQ(Run({}).ExitCode, 0);

  const auto lines = RunLines();
  ASSERT_GE(lines.size(), 5U);
  EXPECT_EQ(lines[3], "Get latest curvefit dll: " + newest);
  EXPECT_EQ(lines[4], "Call registering:  \"" + newest + "\"");
  EXPECT_EQ(lines.back(), "ShellExecuteExW result: succeded");
  const auto runs = ToolRuns();
  ASSERT_EQ(runs.size(), 1U);
  EXPECT_EQ(runs[0][0], "arg=" + newest);
}

// Where not even the short name fits, the shell is never handed the path.
TEST_F(EndToEnd, PastThePathLimitWithoutAShortNameThatFitsTheToolIsNotStarted) {
  if (kPosix) GTEST_SKIP() << "POSIX starts a program from a folder of any length";
  std::string library = root_ / "deep";
  // Each name's short form takes nine characters: 40 of them pass the limit.
  for (int i = 0; i < 40; ++i) library = Join(library, std::string(20, 'd') + std::to_string(i));
  TestSupport::MakeDir(library);
  registry_.SetString(kEvalApp, "CurveFitDir", library);
  InstallTool(library);
  const std::string newest = AddLibrary(library, "Vellicor2.dll", 2024);

  EXPECT_EQ(Run({}).ExitCode, 0);

  const auto lines = RunLines();
  ASSERT_GE(lines.size(), 2U);
  EXPECT_THAT(std::vector<std::string>(lines.end() - 2, lines.end()),
              ElementsAre("ShellExecuteExW result: failed", "Call registering failed!"));
  EXPECT_THAT(ToolRuns(), IsEmpty());
}

// A link inside the runtime folder goes itself, or the removal fails; what it
// points to is never touched.
TEST_F(EndToEnd, ALinkInsideTheRuntimeFolderIsNeverFollowed) {
  PointRegistryAtLibrary();
  InstallTool(library_);
  AddLibrary(library_, "Vellicor1.dll", 2019);
  AddLibrary(library_, "Vellicor2.dll", 2024);
  const std::string outside = root_ / "outside";
  TestSupport::MakeDir(Join(outside, "inner"));
  TestSupport::WriteBytes(Join(outside, "keep.txt"), "keep");
  const std::string runtimeFolder = Join(library_, "Vellicor_mcr");
  if (!TestSupport::MakeLink(outside, Join(runtimeFolder, "linked"))) {
    GTEST_SKIP() << "no symbolic links here";
  }
  ASSERT_TRUE(TestSupport::MakeLink(Join(outside, "keep.txt"), Join(runtimeFolder, "file")));

  EXPECT_EQ(Run({"/u"}).ExitCode, 0);

  EXPECT_EQ(TestSupport::ReadBytes(Join(outside, "keep.txt")), "keep");
  EXPECT_TRUE(PathExists(Join(outside, "inner")));
  EXPECT_FALSE(PathExists(Join(runtimeFolder, "runtime.bin")));
  const auto lines = RunLines();
  ASSERT_FALSE(lines.empty());
  if (TestSupport::UnderWine()) {
    // Wine opens what a link points to, never the link: it can only be left.
    EXPECT_EQ(lines.back(), "ERROR deleting Directory: " + runtimeFolder);
  } else {
    EXPECT_EQ(lines.back(), "Directory " + runtimeFolder + " deleted");
    EXPECT_FALSE(PathExists(runtimeFolder));
  }
}

TEST_F(EndToEnd, ALinkNamedLikeALibraryIsNoLibrary) {
  PointRegistryAtLibrary();
  InstallTool(library_);
  const std::string older = AddLibrary(library_, "Vellicor1.dll", 2019);
  const std::string newest = AddLibrary(library_, "Vellicor2.dll", 2024);
  const std::string elsewhere = AddLibrary(root_.Path(), "Vellicor9.dll", 2025);
  if (!TestSupport::MakeLink(elsewhere, Join(library_, "Vellicor_link.dll"))) {
    GTEST_SKIP() << "no symbolic links here";
  }
  ASSERT_TRUE(TestSupport::MakeLink(newest, Join(library_, "Vellicor_same.dll")));

  const auto runs = RegisterThenRetire();
  ASSERT_EQ(runs.size(), 2U);
  EXPECT_EQ(runs[0][0], "arg=" + newest);
  EXPECT_THAT(runs[1], ::testing::IsSupersetOf(std::vector<std::string>{"arg=/u", "arg=" + older}));
  EXPECT_FALSE(PathExists(older));
  EXPECT_TRUE(PathExists(newest));
  EXPECT_TRUE(PathExists(elsewhere));
  EXPECT_TRUE(PathExists(Join(library_, "Vellicor_link.dll")));
}

// A library folder and a start folder that are links (a junction, say) are
// taken where they lead: their entries are not links for that.
TEST_F(EndToEnd, TheLibraryFolderAndTheStartFolderMayBeLinks) {
  const std::string linkedLibrary = root_ / "Library Link";
  const std::string linkedStart = root_ / "Start Link";
  if (!TestSupport::MakeLink(library_, linkedLibrary)) GTEST_SKIP() << "no symbolic links here";
  ASSERT_TRUE(TestSupport::MakeLink(start_, linkedStart));
  registry_.SetString(kEvalApp, "CurveFitDir", linkedLibrary);
  InstallTool(library_);
  const std::string older = Join(linkedLibrary, "Vellicor1.dll");
  AddLibrary(library_, "Vellicor1.dll", 2019);
  const std::string newest = Join(linkedLibrary, "Vellicor2.dll");
  AddLibrary(library_, "Vellicor2.dll", 2024);

  const std::string realStart = start_;
  start_ = linkedStart;

  const auto runs = RegisterThenRetire();
  ASSERT_EQ(runs.size(), 2U);
  EXPECT_EQ(runs[0][0], "arg=" + newest);
  EXPECT_THAT(runs[1], ElementsAre("arg=/u", "arg=" + older, ::testing::_, ::testing::_));
  EXPECT_FALSE(PathExists(Join(library_, "Vellicor1.dll")));
  EXPECT_TRUE(PathExists(Join(library_, "Vellicor2.dll")));
  EXPECT_FALSE(PathExists(Join(library_, "Vellicor_mcr")));
  const std::string log = TestSupport::ReadBytes(Join(realStart, "Lumedrin.log"));
  EXPECT_THAT(log, ::testing::HasSubstr("\r\nFile " + older + " deleted\r\n"));
  EXPECT_THAT(log, ::testing::HasSubstr("\r\nDirectory " + Join(linkedLibrary, "Vellicor_mcr") +
                                        " deleted\r\n"));
}

// An older library, or a file of the runtime folder, that another program
// holds open goes at the next restart; a read-only library never does.
TEST_F(EndToEnd, FilesInUseGoAtTheNextRestart) {
  if (kPosix) GTEST_SKIP() << "POSIX deletes a file in use at once";
  PointRegistryAtLibrary();
  InstallTool(library_);
  const std::string inUse = AddLibrary(library_, "Vellicor1.dll", 2019);
  const std::string readOnly = AddLibrary(library_, "Vellicor2.dll", 2020);
  const std::string newest = AddLibrary(library_, "Vellicor3.dll", 2024);
  TestSupport::SetReadOnly(readOnly, true);
  const std::string runtimeFolder = Join(library_, "Vellicor_mcr");
  TestSupport::MakeDir(Join(runtimeFolder, "bin"));
  TestSupport::WriteBytes(Join(Join(runtimeFolder, "bin"), "held.bin"), "held");
  TestSupport::WriteBytes(Join(Join(runtimeFolder, "bin"), "free.bin"), "free");
  {
    const TestSupport::HeldOpen library(inUse, TestSupport::HeldOpen::Share::ReadWrite);
    const TestSupport::HeldOpen runtime(Join(Join(runtimeFolder, "bin"), "held.bin"),
                                        TestSupport::HeldOpen::Share::Nothing);
    ASSERT_TRUE(library.Held() && runtime.Held());

    EXPECT_EQ(Run({"/u"}).ExitCode, 0);
  }

  const auto lines = RunLines();
  const std::vector<std::string> inUseLines{
      "ERROR deleting file: " + inUse, "File " + inUse + " will be deleted at the next restart"};
  EXPECT_NE(std::search(lines.begin(), lines.end(), inUseLines.begin(), inUseLines.end()),
            lines.end());
  EXPECT_THAT(lines, ::testing::Contains("ERROR deleting file: " + readOnly));
  EXPECT_THAT(lines, ::testing::Not(::testing::Contains("File " + readOnly +
                                                        " will be deleted at the next restart")));
  ASSERT_GE(lines.size(), 2U);
  EXPECT_THAT(std::vector<std::string>(lines.end() - 2, lines.end()),
              ElementsAre("ERROR deleting Directory: " + runtimeFolder,
                          "Directory " + runtimeFolder + " will be deleted at the next restart"));
  EXPECT_FALSE(PathExists(Join(Join(runtimeFolder, "bin"), "free.bin")));

  if (!TestSupport::RunRestartOperations()) GTEST_SKIP() << "no restart without a real one";
  EXPECT_FALSE(PathExists(inUse));
  EXPECT_FALSE(PathExists(runtimeFolder));
  EXPECT_TRUE(PathExists(readOnly));
  EXPECT_TRUE(PathExists(newest));
  TestSupport::SetReadOnly(readOnly, false);
}

// Run from inside the runtime folder, /u keeps its own log and the folders
// that hold it, now and after a restart, and removes the rest: also when the
// run was started by the folder's short name past the old limit, so that its
// name as given is not the one the removal meets.
TEST_F(EndToEnd, TheRunsOwnLogInsideTheRuntimeFolderStays) {
  const struct {
    const char* situation;
    std::string library;
    bool byShortName;
  } cases[] = {{"started by its name", root_ / "by name", false},
               {"past the limit, started by its short name", LongFolder(root_ / "short"), true}};
  std::vector<std::pair<std::string, std::string>> logs;  // each log and what it held
  for (const auto& c : cases) {
    SCOPED_TRACE(c.situation);
    const std::string runtimeFolder = Join(c.library, "Vellicor_mcr");
    const std::string logsFolder = Join(runtimeFolder, "logs");
    TestSupport::MakeDir(logsFolder);
    TestSupport::MakeDir(Join(runtimeFolder, "data"));
    TestSupport::WriteBytes(Join(Join(runtimeFolder, "data"), "x.bin"), "x");
    registry_.SetString(kEvalApp, "CurveFitDir", c.library);
    InstallTool(c.library);
    AddLibrary(c.library, "Vellicor1.dll", 2019);
    AddLibrary(c.library, "Vellicor2.dll", 2024);
    const std::string history = "\r\nStart logging: 1/2/25\r\nRegistering\r\n";
    TestSupport::WriteBytes(Join(logsFolder, "Lumedrin.log"), history);
    start_ = c.byShortName ? TestSupport::ShortPath(logsFolder) : logsFolder;
    if (c.byShortName && !kPosix) {
      ASSERT_NE(start_, logsFolder) << "no short names here";
    }

    const auto result = Run({"/u"});

    EXPECT_EQ(result.ExitCode, 0) << result.StdErr;
    const std::string log = TestSupport::ReadBytes(Join(logsFolder, "Lumedrin.log"));
    EXPECT_EQ(log.substr(0, history.size()), history);
    const auto lines = TestSupport::CrLfLines(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "ERROR deleting Directory: " + runtimeFolder);
    EXPECT_THAT(TestSupport::FolderNames(runtimeFolder), ElementsAre("logs"));
    EXPECT_THAT(TestSupport::FolderNames(logsFolder), ElementsAre("Lumedrin.log"));
    logs.emplace_back(Join(logsFolder, "Lumedrin.log"), log);
  }

  if (!TestSupport::RunRestartOperations()) return;
  for (const auto& [path, log] : logs) EXPECT_EQ(TestSupport::ReadBytes(path), log) << path;
}

}  // namespace

namespace {

// A registry file that sets CurveFitDir to units, as REG_EXPAND_SZ (any UTF-16
// text, an unpaired surrogate included), in the form `reg export` writes.
std::string CurveFitDirExport(const std::u16string& units) {
  std::string hex;
  for (const char16_t unit : units) {
    for (const unsigned byte : {unit & 0xFFU, unsigned{unit} >> 8}) {
      hex += "0123456789abcdef"[byte >> 4];
      hex += "0123456789abcdef"[byte & 15];
      hex += ',';
    }
  }
  const std::u16string text =
      u"Windows Registry Editor Version 5.00\r\n\r\n"
      u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvanta\\Quarvel\\1\\EvalApp]\r\n"
      u"\"CurveFitDir\"=hex(2):" +
      std::u16string(hex.begin(), hex.end()) + u"00,00\r\n\r\n";
  std::string file = "\xFF\xFE";
  for (const char16_t unit : text) {
    file += static_cast<char>(unit & 0xFF);
    file += static_cast<char>(unit >> 8);
  }
  return file;
}

// "C:\Lib" + U+D800 names no folder but itself: never "C:\Lib" + U+FFFD, which
// the conversion once made of it. Windows (Wine) holds no such name, so there
// the run finds nothing; POSIX holds it, and the run cleans it.
TEST_F(EndToEnd, AnUnpairedSurrogateInTheSettingRedirectsNothing) {
  const std::string base = root_ / "Lib";
  ASSERT_EQ(base.find_first_not_of(
                " \\/:-_.0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"),
            std::string::npos);
  const std::string decoy = base + "\xEF\xBF\xBD";  // U+FFFD
  const std::string named = base + "\xED\xA0\x80";  // U+D800, as WTF-8
  std::vector<std::string> decoyFiles;
  std::vector<std::string> folders{decoy};
  if (kPosix) folders.push_back(named);
  for (const auto& folder : folders) {
    TestSupport::MakeDir(Join(folder, "Vellicor_mcr"));
    InstallTool(folder);
    AddLibrary(folder, "Vellicor1.dll", 2019);
    AddLibrary(folder, "Vellicor2.dll", 2024);
  }
  const auto decoyNames = TestSupport::FolderNames(decoy);
  registry_.CreateKey(kEvalApp);  // removed again with the test's registry
  const std::string exported = root_ / "setting.reg";
  TestSupport::WriteBytes(
      exported, CurveFitDirExport(std::u16string(base.begin(), base.end()) + char16_t{0xD800}));
  std::map<std::string, std::string> env;
  if (kPosix) {
    env["LUMEDRIN_REGISTRY"] = exported;
  } else {
    ASSERT_TRUE(TestSupport::ImportRegistryFile(exported));
  }

  const auto runs = RegisterThenRetire(env);

  // The log shows the surrogate as the code page can: "?" in Windows-1252.
  const std::string shown = (kPosix ? named : base + "?") + platform::kPathSeparator;
  const auto lines = RunLines();
  ASSERT_GE(lines.size(), 3U);
  EXPECT_EQ(lines[2], "Read curve fit dir: " + shown);
  EXPECT_EQ(TestSupport::FolderNames(decoy), decoyNames);
  for (const auto& run : runs) {
    for (const auto& line : run) EXPECT_EQ(line.find(decoy), std::string::npos) << line;
  }
  if (kPosix) {
    ASSERT_EQ(runs.size(), 2U);
    EXPECT_EQ(runs[0][0], "arg=" + Join(named, "Vellicor2.dll"));
    EXPECT_THAT(TestSupport::FolderNames(named), ElementsAre("Vellicor2.dll", "mwregsvr.exe"));
    EXPECT_EQ(lines.back(), "Directory " + shown + "Vellicor_mcr deleted");
  } else {
    EXPECT_THAT(runs, IsEmpty());
    EXPECT_EQ(lines.back(), "No old dll found! Exit!!");
  }
}

// A setting's line ends are written as blanks: the lines it holds are never
// the program's.
TEST_F(EndToEnd, LineEndsInTheSettingForgeNoLine) {
  const std::string forged =
      Join(Join(kPosix ? root_.Path() : "C:\\Windows", "system32"), "kernel32.dll");
  registry_.SetString(kEvalApp, "CurveFitDir", library_ + "\r\nFile " + forged + " deleted\n", 2);
  InstallTool(library_);
  AddLibrary(library_, "Vellicor1.dll", 2019);

  EXPECT_EQ(Run({"/u"}).ExitCode, 0);

  const std::string shown = library_ + "  File " + forged + " deleted " + platform::kPathSeparator;
  EXPECT_THAT(RunLines(),
              ElementsAreArray(Concat(Head("Unregistering", shown),
                                      {"Get all old curvefit dlls.", "No old dll found! Exit!!"})));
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

// A name holding a backslash (a POSIX name may) is no library: joined to its
// folder on Windows it would name Vellicor\x.dll below a folder Vellicor.
TEST_F(EndToEnd, ANameHoldingAPathSeparatorIsNoLibrary) {
  if (!kPosix) GTEST_SKIP() << "no name holds a backslash here";
  PointRegistryAtLibrary();
  InstallTool(library_);
  const std::string older = AddLibrary(library_, "Vellicor1.dll", 2019);
  const std::string real = AddLibrary(library_, "Vellicor2.dll", 2024);
  const std::string odd = AddLibrary(library_, "Vellicor\\x.dll", 2025);
  const std::string oddOlder = AddLibrary(library_, "Vellicor\\y.dll", 2011);
  TestSupport::MakeDir(Join(library_, "Vellicor"));
  const std::string named = AddLibrary(Join(library_, "Vellicor"), "x.dll", 2011);

  const auto runs = RegisterThenRetire();
  ASSERT_EQ(runs.size(), 2U);
  EXPECT_EQ(runs[0][0], "arg=" + real);
  EXPECT_EQ(runs[1][1], "arg=" + older);
  EXPECT_FALSE(PathExists(older));
  for (const auto& kept : {real, odd, oddOlder, named}) EXPECT_TRUE(PathExists(kept)) << kept;
  EXPECT_EQ(TestSupport::ReadBytes(named), "library x.dll");
}

// Every form of a Windows path names the folder its plain form names: the
// device form, and the long form with the folder's own separator doubled by
// the joined one, have their tool started and are cleaned whole; also where the
// joined paths reach 248 characters, from which on the file calls take them
// in the long form.
TEST_F(EndToEnd, EveryFormOfTheLibraryFolderNamesItsPlainFolder) {
  if (kPosix) GTEST_SKIP() << "Windows path forms";
  // Short enough for the tool to start from: 4 + 240 + "\mwregsvr.exe" < MAX_PATH.
  const std::string deep = Join(root_.Path(), std::string(240 - root_.Path().size() - 8, 'd'));
  for (const std::string& base : {root_.Path(), deep}) {
    for (const std::string prefix : {"\\\\.\\", "\\\\?\\"}) {
      const std::string plain = Join(base, prefix == "\\\\.\\" ? "device" : "longer");
      TestSupport::MakeDir(Join(plain, "Vellicor_mcr"));
      TestSupport::WriteBytes(Join(Join(plain, "Vellicor_mcr"), "runtime.bin"), "data");
      InstallTool(plain);
      const std::string older = AddLibrary(plain, "Vellicor1.dll", 2019);
      const std::string newest = AddLibrary(plain, "Vellicor2.dll", 2024);
      const std::string setting = prefix + plain + (prefix == "\\\\?\\" ? "\\" : "");
      registry_.SetString(kEvalApp, "CurveFitDir", setting);
      TestSupport::WriteBytes(Join(start_, "Lumedrin.log"), "");

      EXPECT_EQ(Run({}).ExitCode, 0) << setting;
      auto lines = RunLines();
      ASSERT_GE(lines.size(), 4U);
      EXPECT_EQ(lines[3], "Get latest curvefit dll: " + setting + "\\Vellicor2.dll");
      // The shell reads neither form: it is handed the plain one.
      EXPECT_EQ(lines.back(), "ShellExecuteExW result: succeded") << setting;

      TestSupport::WriteBytes(Join(start_, "Lumedrin.log"), "");
      EXPECT_EQ(Run({"/u"}).ExitCode, 0) << setting;

      EXPECT_FALSE(PathExists(older)) << setting;
      EXPECT_TRUE(PathExists(newest)) << setting;
      EXPECT_FALSE(PathExists(Join(plain, "Vellicor_mcr"))) << setting;
      lines = RunLines();
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), "Directory " + setting + "\\Vellicor_mcr deleted");
    }
  }
}

// Past the limit too, a link named like a library and a link inside the
// runtime folder are found out: what they point to is never deleted.
TEST_F(EndToEnd, LinksInALibraryFolderPastThePathLimitAreNeverFollowed) {
  const std::string library = LongFolder(root_.Path());
  ASSERT_GT(library.size(), 267U);
  const std::string runtimeFolder = Join(library, "Vellicor_mcr");
  TestSupport::MakeDir(runtimeFolder);
  TestSupport::WriteBytes(Join(runtimeFolder, "runtime.bin"), "data");
  registry_.SetString(kEvalApp, "CurveFitDir", library);
  InstallTool(library);
  const std::string older = AddLibrary(library, "Vellicor1.dll", 2019);
  const std::string newest = AddLibrary(library, "Vellicor2.dll", 2024);
  const std::string precious = AddLibrary(root_.Path(), "precious.txt", 2010);
  const std::string kept = AddLibrary(root_.Path(), "kept.txt", 2010);
  if (!TestSupport::MakeLink(precious, Join(library, "Vellicor0.dll"))) {
    GTEST_SKIP() << "no symbolic links here";
  }
  ASSERT_TRUE(TestSupport::MakeLink(kept, Join(runtimeFolder, "file")));

  EXPECT_EQ(Run({"/u"}).ExitCode, 0);

  EXPECT_EQ(TestSupport::ReadBytes(precious), "library precious.txt");
  EXPECT_EQ(TestSupport::ReadBytes(kept), "library kept.txt");
  EXPECT_TRUE(PathExists(Join(library, "Vellicor0.dll")));
  EXPECT_FALSE(PathExists(older));
  EXPECT_TRUE(PathExists(newest));
  const auto runs = ToolRuns();
  ASSERT_EQ(runs.size(), 1U);
  EXPECT_EQ(runs[0][1], "arg=" + older);
  const auto lines = RunLines();
  for (const auto& line : lines) EXPECT_EQ(line.find("Vellicor0.dll"), std::string::npos) << line;
  ASSERT_FALSE(lines.empty());
  if (TestSupport::UnderWine()) {
    // Wine opens what a link points to, never the link: it can only be left.
    EXPECT_EQ(lines.back(), "ERROR deleting Directory: " + runtimeFolder);
  } else {
    EXPECT_EQ(lines.back(), "Directory " + runtimeFolder + " deleted");
  }
}

// A virus scanner or an indexer holds a file of the runtime folder with every
// sharing flag. Where the system deletes with POSIX semantics the name goes at
// once, and the folder with it. Where it does not (Wine, FAT, older Windows),
// the file goes when the scanner lets go: the folder then goes at the restart.
TEST_F(EndToEnd, AFileThatAScannerHoldsLetsItsFolderGo) {
  PointRegistryAtLibrary();
  InstallTool(library_);
  AddLibrary(library_, "Vellicor1.dll", 2019);
  AddLibrary(library_, "Vellicor2.dll", 2024);
  const std::string runtimeFolder = Join(library_, "Vellicor_mcr");
  const std::string scanned = Join(Join(runtimeFolder, "bin"), "scanned.bin");
  TestSupport::MakeDir(Join(runtimeFolder, "bin"));
  TestSupport::WriteBytes(scanned, "scanned");
  {
    const TestSupport::HeldOpen scanner(scanned, TestSupport::HeldOpen::Share::Everything);
    ASSERT_TRUE(kPosix || scanner.Held());
    EXPECT_EQ(Run({"/u"}).ExitCode, 0);
  }

  const auto lines = RunLines();
  ASSERT_GE(lines.size(), 2U);
  if (lines.back() == "Directory " + runtimeFolder + " deleted") {
    EXPECT_FALSE(TestSupport::UnderWine()) << "Wine has no POSIX-semantics delete";
    EXPECT_FALSE(PathExists(runtimeFolder));
    return;
  }
  EXPECT_THAT(std::vector<std::string>(lines.end() - 2, lines.end()),
              ElementsAre("ERROR deleting Directory: " + runtimeFolder,
                          "Directory " + runtimeFolder + " will be deleted at the next restart"));
  EXPECT_FALSE(PathExists(scanned)) << "gone once the scanner let go";
  if (!TestSupport::RunRestartOperations()) GTEST_SKIP() << "no restart without a real one";
  EXPECT_FALSE(PathExists(runtimeFolder));
}

// Past the limit the tool is started from its folder's short name, which the
// run enters for the start. A run that cannot go back to its own folder then
// stops with the report: no later step runs in the tool's folder, where
// relative names would name other files.
TEST_F(EndToEnd, ARunThatCannotGoBackToItsFolderStopsThere) {
  if (kPosix) GTEST_SKIP() << "POSIX never enters the tool's folder";
  const std::string library = LongFolder(root_.Path());
  TestSupport::MakeDir(Join(library, "Vellicor_mcr"));
  registry_.SetString(kEvalApp, "CurveFitDir", library);
  InstallTool(library);
  const std::string first = AddLibrary(library, "Vellicor1.dll", 2018);
  const std::string second = AddLibrary(library, "Vellicor2.dll", 2019);
  AddLibrary(library, "Vellicor3.dll", 2024);
  // The tool moves the run's current folder (the runtime folder) away. Only
  // Wine lets a folder above another program's current folder move.
  const std::string version =
      Join(Join(Join(programFiles_, "MathWorks"), "MATLAB Component Runtime"), "v72");
  const std::string moved = root_ / "v72-moved";

  const auto result = Run({"/u"}, {{"STANDIN_MOVE", version}, {"STANDIN_MOVE_TO", moved}});
  const bool wasMoved = PathExists(moved);
  if (wasMoved) {
    ASSERT_EQ(std::rename(moved.c_str(), version.c_str()), 0);
  }
  if (!wasMoved) GTEST_SKIP() << "the folder above a current folder cannot move here";

  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_THAT(result.StdErr, StartsWith("Exception std::runtime_error in module "));
  EXPECT_THAT(result.StdErr, ::testing::HasSubstr("\r\nCannot go back to the current folder. "));
  const auto lines = RunLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Call unregistering:  /u \"" + second + "\"");
  EXPECT_FALSE(PathExists(first));
  EXPECT_TRUE(PathExists(second));
  EXPECT_TRUE(PathExists(Join(library, "Vellicor_mcr")));
}

// A program that opens the log to read it, sharing only reads (a viewer, a
// copy tool), while the tool runs: the run holds its log from its first line
// to its last, so such a reader cannot take it from under the next line.
TEST_F(EndToEnd, AReaderOfTheLogNeverStopsTheRun) {
  if (kPosix) GTEST_SKIP() << "POSIX has no sharing modes: a reader never keeps a writer out";
  PointRegistryAtLibrary();
  InstallTool(library_);
  const std::string older = AddLibrary(library_, "Vellicor1.dll", 2019);
  AddLibrary(library_, "Vellicor2.dll", 2024);
  const std::string log = Join(start_, "Lumedrin.log");
  const std::string running = root_ / "tool-running";
  auto env = registry_.ChildEnv();
  env["ProgramFiles"] = programFilesEnv_;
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

}  // namespace
