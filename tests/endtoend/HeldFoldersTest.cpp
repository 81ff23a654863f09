// The folders a run holds: whatever another program renames, or puts at a
// folder's name, while the tool runs, the run deletes and writes only in the
// folders it found, and says so where it stops.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EndToEnd.h"
#include "TestSupport.h"
#include "platform/Platform.h"

namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using TestSupport::Concat;
using TestSupport::EndToEnd;
using TestSupport::Join;
using TestSupport::PathExists;
using TestSupport::WaitForToolRuns;

class HeldFolders : public EndToEnd {
 protected:
  // Runs the program with args; once the tool runs, moves folder to moved
  // and puts a link to outside at its name, then lets the tool end.
  TestSupport::RunResult RunSwapping(const std::vector<std::string>& args,
                                     const std::string& folder, const std::string& moved) {
    auto env = ProgramEnv();
    env["STANDIN_RECORD"] = record_;
    env["STANDIN_STOP"] = stop_;
    env["STANDIN_SLEEP_MS"] = "60000";
    return TestSupport::RunProgramWhile(TestSupport::ProgramPath(), args, start_, env, [&] {
      EXPECT_TRUE(WaitForToolRuns(record_, 1));
      TestSupport::MoveOver(folder, moved);
      EXPECT_TRUE(TestSupport::MakeLink(outside_, folder));
      TestSupport::WriteBytes(stop_, "");
    });
  }
  // A folder like the library folder, with an older library and a runtime folder.
  void FillOutside() const {
    TestSupport::MakeDir(Join(outside_, "Vellicor_mcr"));
    TestSupport::WriteBytes(Join(Join(outside_, "Vellicor_mcr"), "runtime.bin"), "outside");
    TestSupport::WriteBytes(Join(outside_, "Vellicor1.dll"), "outside");
  }
  bool OutsideIsWhole() const {
    return TestSupport::ReadBytes(Join(outside_, "Vellicor1.dll")) == "outside" &&
           TestSupport::ReadBytes(Join(Join(outside_, "Vellicor_mcr"), "runtime.bin")) == "outside";
  }
  bool CanLink() {
    const std::string target = root_ / "probe-target";
    TestSupport::WriteBytes(target, "");
    return TestSupport::MakeLink(target, root_ / "probe");
  }

  const std::string outside_ = root_ / "outside";
  const std::string stop_ = root_ / "stop";
};

// The library folder moved, and a link to another folder put at its name,
// while the tool unregisters: the run deletes nothing, neither there nor in
// the moved folder, which the tool's path no longer names.
TEST_F(HeldFolders, ALibraryFolderSwappedForALinkEndsTheRunWithNothingDeleted) {
  if (!CanLink()) GTEST_SKIP() << "no symbolic links here";
  PointRegistryAtLibrary();
  InstallTool(library_);
  const std::string older = AddLibrary(library_, "Vellicor1.dll", 2019);
  AddLibrary(library_, "Vellicor2.dll", 2024);
  TestSupport::MakeDir(outside_);
  FillOutside();
  const std::string moved = root_ / "moved";

  const auto result = RunSwapping({"/u", "/status"}, library_, moved);

  EXPECT_EQ(result.ExitCode, 5) << result.StdErr;
  EXPECT_THAT(RunLines(),
              ElementsAreArray(Concat(
                  Head("Unregistering", Lf()),
                  {"Get all old curvefit dlls.", "File: " + older,
                   "Call unregistering:  /u \"" + older + "\"", "ShellExecuteExW result: succeded",
                   "ERROR folder moved, nothing more done: " + Lf(), "Exit status: 5"})));
  EXPECT_TRUE(OutsideIsWhole());
  EXPECT_TRUE(PathExists(Join(moved, "Vellicor1.dll")));
  EXPECT_TRUE(PathExists(Join(Join(moved, "Vellicor_mcr"), "runtime.bin")));
  EXPECT_EQ(ToolRuns().size(), 1U);
}

// The start folder moved, and a link to another folder put at its name,
// while the tool registers: the run's later lines go to its own log, in the
// folder it started in, wherever that went.
TEST_F(HeldFolders, AStartFolderSwappedForALinkKeepsTheRunsLines) {
  if (!CanLink()) GTEST_SKIP() << "no symbolic links here";
  PointRegistryAtLibrary();
  InstallTool(library_);
  const std::string newest = AddLibrary(library_, "Vellicor1.dll", 2019);
  TestSupport::MakeDir(outside_);
  const std::string moved = root_ / "moved start";

  const auto result = RunSwapping({"/status"}, start_, moved);

  EXPECT_EQ(result.ExitCode, 0) << result.StdErr;
  EXPECT_FALSE(PathExists(Join(outside_, "Lumedrin.log")));
  EXPECT_THAT(RunLinesIn(moved),
              ElementsAreArray(Concat(
                  Head("Registering", Lf()),
                  {"Get latest curvefit dll: " + newest, "Call registering:  \"" + newest + "\"",
                   "ShellExecuteExW result: succeded", "Exit status: 0"})));
}

// What a run left under its own aside name, ended between moving a file in
// use aside and scheduling it, goes with the next retire run.
TEST_F(HeldFolders, WhatAnEarlierRunLeftAsideGoesWithTheNextRetireRun) {
  if (OnPosix()) GTEST_SKIP() << "POSIX deletes a file in use at once: nothing is moved aside";
  PointRegistryAtLibrary();
  InstallTool(library_);
  AddLibrary(library_, "Vellicor1.dll", 2019);
  const std::string left = Join(library_, "~Lumedrin-4242-0.deleted");
  TestSupport::WriteBytes(left, "left");

  const auto result = Run({"/u", "/status"});

  EXPECT_EQ(result.ExitCode, 0) << result.StdErr;
  EXPECT_FALSE(PathExists(left));
  EXPECT_THAT(RunLines(),
              ElementsAreArray(Concat(Head("Unregistering", Lf()),
                                      {"File " + left + " deleted", "Get all old curvefit dlls.",
                                       "No old dll found! Exit!!", "Exit status: 0"})));
}

// The log must be a regular file of its own: a FIFO would take the lines
// (and block once full), a hard link would put them into another file.
TEST_F(HeldFolders, ALogThatIsAPipeOrAnotherFilesNameEndsTheRunAndTouchesNothing) {
  PointRegistryAtLibrary();
  InstallTool(library_);
  AddLibrary(library_, "Vellicor1.dll", 2019);
  const std::string log = Join(start_, "Lumedrin.log");
  const std::string other = root_ / "other.txt";
  TestSupport::WriteBytes(other, "another file\n");
  struct Case {
    const char* name;
    bool (*make)(const std::string& other, const std::string& log);
  };
  const Case cases[] = {{"a FIFO", [](const std::string&,
                                      const std::string& at) { return TestSupport::MakeFifo(at); }},
                        {"a hard link", [](const std::string& target, const std::string& at) {
                           return TestSupport::MakeHardLink(target, at);
                         }}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.make(other, log)) {
      ADD_FAILURE() << "cannot make " << c.name << " here";
      continue;
    }
    const auto result = Run({"/status"});
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_THAT(result.StdErr, HasSubstr("Cannot create file \"" + log + "\". "));
    EXPECT_EQ(TestSupport::ReadBytes(other), "another file\n");
    EXPECT_FALSE(PathExists(record_));
    EXPECT_TRUE(TestSupport::RemoveFile(log));
  }
}

// A FIFO named like a library is no library: the run registers the file.
TEST_F(HeldFolders, AFifoNamedLikeALibraryIsNoLibrary) {
  PointRegistryAtLibrary();
  InstallTool(library_);
  const std::string library = AddLibrary(library_, "Vellicor1.dll", 2019);
  if (!TestSupport::MakeFifo(Join(library_, "Vellicor2.dll"))) GTEST_SKIP() << "no FIFO here";

  const auto result = Run({"/status"});

  EXPECT_EQ(result.ExitCode, 0) << result.StdErr;
  const auto runs = ToolRuns();
  ASSERT_EQ(runs.size(), 1U);
  EXPECT_EQ(runs[0][0], "arg=" + library);
}

}  // namespace
