// Links, the forms of a Windows path, and folders past the old path limit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "EndToEnd.h"
#include "TestSupport.h"
#include "platform/Platform.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using TestSupport::EndToEnd;
using TestSupport::Join;
using TestSupport::kEvalApp;
using TestSupport::LongFolder;
using TestSupport::PathExists;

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

// Removing the runtime folder deletes a link inside it as a link, or fails
// on it; the folder and file the links point to are never touched.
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
  EXPECT_EQ(lines.back(), EndOfRetiringFolderWithALink(runtimeFolder));
  EXPECT_EQ(PathExists(runtimeFolder), LinksAreLeft());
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

// A library folder and a start folder that are themselves links (a junction,
// say) are used where they lead: the files inside them are no links because
// a folder on their path is one.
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

  const auto runs = RegisterThenRetireFrom(linkedStart);
  ASSERT_EQ(runs.size(), 2U);
  EXPECT_EQ(runs[0][0], "arg=" + newest);
  EXPECT_THAT(runs[1], ElementsAre("arg=/u", "arg=" + older, ::testing::_, ::testing::_));
  EXPECT_FALSE(PathExists(Join(library_, "Vellicor1.dll")));
  EXPECT_TRUE(PathExists(Join(library_, "Vellicor2.dll")));
  EXPECT_FALSE(PathExists(Join(library_, "Vellicor_mcr")));
  const std::string log = TestSupport::ReadBytes(Join(start_, "Lumedrin.log"));
  EXPECT_THAT(log, ::testing::HasSubstr("\r\nFile " + older + " deleted\r\n"));
  EXPECT_THAT(log, ::testing::HasSubstr("\r\nDirectory " + Join(linkedLibrary, "Vellicor_mcr") +
                                        " deleted\r\n"));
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

// Where even the folder's short (8.3) name passes MAX_PATH, ShellExecuteExW
// cannot start the tool from it: the run logs the failure and never hands
// the shell the path.
TEST_F(EndToEnd, PastThePathLimitWithoutAShortNameThatFitsTheToolIsNotStarted) {
  if (OnPosix()) GTEST_SKIP() << "POSIX starts a program from a folder of any length";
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

// Every form of a Windows path names the folder its plain form names: the
// device form, and the long form with the folder's own separator doubled by
// the joined one, have their tool started and are cleaned whole; also where the
// joined paths reach 248 characters, from which on the file calls take them
// in the long form.
TEST_F(EndToEnd, EveryFormOfTheLibraryFolderNamesItsPlainFolder) {
  if (OnPosix()) GTEST_SKIP() << "Windows path forms";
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
      SCOPED_TRACE(setting);
      registry_.SetString(kEvalApp, "CurveFitDir", setting);
      ClearLog();

      EXPECT_EQ(Run({}).ExitCode, 0) << setting;
      auto lines = RunLines();
      ASSERT_GE(lines.size(), 4U);
      EXPECT_EQ(lines[3], "Get latest curvefit dll: " + setting + "\\Vellicor2.dll");
      // The shell reads neither form: it is handed the plain one.
      EXPECT_EQ(lines.back(), "ShellExecuteExW result: succeded") << setting;

      ClearLog();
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
  EXPECT_EQ(lines.back(), EndOfRetiringFolderWithALink(runtimeFolder));
}

// Past the limit the tool is started from its folder's short name, which the
// run enters for the start. A run that cannot go back to its own folder then
// stops with the report: no later step runs in the tool's folder, where
// relative names would name other files.
TEST_F(EndToEnd, ARunThatCannotGoBackToItsFolderStopsThere) {
  if (OnPosix()) GTEST_SKIP() << "POSIX never enters the tool's folder";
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

// A library folder of 200 characters whose libraries' 70-character names take
// their paths past the old limit of 260: each is listed, the newest handed to
// the tool, the older ones retired and deleted.
TEST_F(EndToEnd, LibrariesWhoseNamesPassThePathLimitAreRegisteredAndRetired) {
  std::string folder = root_ / "f";
  while (folder.size() + 1 < 200) {
    folder = Join(folder, std::string(std::min<std::size_t>(200 - folder.size() - 1, 60), 'f'));
  }
  ASSERT_GE(folder.size(), 199U);
  TestSupport::MakeDir(Join(Join(folder, "Vellicor_mcr"), "bin"));
  TestSupport::WriteBytes(Join(Join(Join(folder, "Vellicor_mcr"), "bin"), "runtime.bin"), "data");
  registry_.SetString(kEvalApp, "CurveFitDir", folder);
  InstallTool(folder);
  const auto name = [](char letter) { return "Vellicor_" + std::string(57, letter) + ".dll"; };
  const std::string first = AddLibrary(folder, name('a'), 2019);
  const std::string newest = AddLibrary(folder, name('b'), 2024);
  const std::string second = AddLibrary(folder, name('c'), 2021);
  ASSERT_GT(newest.size(), 260U);

  EXPECT_EQ(Run({}).ExitCode, 0);
  EXPECT_EQ(Run({"/u"}).ExitCode, 0);

  const auto runs = ToolRuns();
  ASSERT_EQ(runs.size(), 3U);
  EXPECT_EQ(runs[0][0], "arg=" + newest);
  EXPECT_THAT((std::vector<std::string>{runs[1][1], runs[2][1]}),
              UnorderedElementsAre("arg=" + first, "arg=" + second));
  const auto lines = RunLines();
  EXPECT_THAT(lines, ::testing::IsSupersetOf(
                         {"File " + first + " deleted", "File " + second + " deleted"}));
  EXPECT_FALSE(PathExists(first));
  EXPECT_FALSE(PathExists(second));
  EXPECT_TRUE(PathExists(newest));
  EXPECT_FALSE(PathExists(Join(folder, "Vellicor_mcr")));
}

}  // namespace
