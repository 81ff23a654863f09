// Files that cannot be deleted now: read-only, held open by another
// program, or the run's own log; and what goes at the next restart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "EndToEnd.h"
#include "TestSupport.h"
#include "platform/Platform.h"

namespace {

using ::testing::ElementsAre;
using TestSupport::EndToEnd;
using TestSupport::Join;
using TestSupport::kEvalApp;
using TestSupport::LongFolder;
using TestSupport::PathExists;

// Why the run's deletion of an older library fails: the file is read-only,
// another program holds it open without sharing its deletion, or the tool
// deleted it itself.
enum class Block { ReadOnly, InUse, GoneAlready };

class EndToEndBlockedFile : public EndToEnd, public ::testing::WithParamInterface<Block> {};

TEST_P(EndToEndBlockedFile, AFileThatCannotBeDeletedIsLoggedAndTheRunGoesOn) {
  const Block block = GetParam();
  if (block == Block::ReadOnly && OnPosix()) {
    GTEST_SKIP() << "POSIX deletes a read-only file from a folder it may write";
  }
  if (block == Block::InUse && OnPosix()) GTEST_SKIP() << "POSIX deletes a file in use at once";
  PointRegistryAtLibrary();
  InstallTool(library_);
  const std::string blocked = AddLibrary(library_, "Vellicor1.dll", 2018);
  const std::string other = AddLibrary(library_, "Vellicor2.dll", 2019);
  const std::string newest = AddLibrary(library_, "Vellicor3.dll", 2024);
  std::map<std::string, std::string> env;
  std::optional<TestSupport::HeldOpen> inUse;
  if (block == Block::ReadOnly) TestSupport::SetReadOnly(blocked, true);
  if (block == Block::InUse) {
    inUse.emplace(blocked, TestSupport::HeldOpen::Share::Nothing);
    ASSERT_TRUE(inUse->Held());
  }
  if (block == Block::GoneAlready) env["STANDIN_REMOVE"] = blocked;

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
}

std::string BlockName(const ::testing::TestParamInfo<Block>& row) {
  const char* const names[] = {"ReadOnly", "InUse", "GoneAlready"};
  return names[static_cast<int>(row.param)];
}

INSTANTIATE_TEST_SUITE_P(Blocks, EndToEndBlockedFile,
                         ::testing::Values(Block::ReadOnly, Block::InUse, Block::GoneAlready),
                         BlockName);

// An older library, or a file of the runtime folder, that another program
// holds open goes at the next restart; a read-only library never does.
TEST_F(EndToEnd, FilesInUseGoAtTheNextRestart) {
  if (OnPosix()) GTEST_SKIP() << "POSIX deletes a file in use at once";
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
    ASSERT_TRUE(scanner.Held() || OnPosix()) << "POSIX has no sharing modes to hold it with";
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

// Run from inside the runtime folder, /u keeps its own log and the folders
// that hold it, now and after a restart, and removes the rest: also when the
// run was started by the folder's short name past the old limit, so that its
// name as given is not the one the removal meets.
struct OwnLogCase {
  const char* Name;
  bool ByShortName;  // the library folder lies past the limit, and the run starts by its short name
};

class EndToEndOwnLog : public EndToEnd, public ::testing::WithParamInterface<OwnLogCase> {};

TEST_P(EndToEndOwnLog, TheRunsOwnLogInsideTheRuntimeFolderStays) {
  const OwnLogCase& c = GetParam();
  const std::string library = c.ByShortName ? LongFolder(root_ / "short") : root_ / "by name";
  const std::string runtimeFolder = Join(library, "Vellicor_mcr");
  const std::string logsFolder = Join(runtimeFolder, "logs");
  TestSupport::MakeDir(logsFolder);
  TestSupport::MakeDir(Join(runtimeFolder, "data"));
  TestSupport::WriteBytes(Join(Join(runtimeFolder, "data"), "x.bin"), "x");
  registry_.SetString(kEvalApp, "CurveFitDir", library);
  InstallTool(library);
  AddLibrary(library, "Vellicor1.dll", 2019);
  AddLibrary(library, "Vellicor2.dll", 2024);
  const std::string history = "\r\nStart logging: 1/2/25\r\nRegistering\r\n";
  TestSupport::WriteBytes(Join(logsFolder, "Lumedrin.log"), history);
  const std::string start = c.ByShortName ? TestSupport::ShortPath(logsFolder) : logsFolder;
  // Windows gives a long name a short one; POSIX has none, and starts by the long name.
  ASSERT_TRUE(!c.ByShortName || OnPosix() || start != logsFolder) << "no short names here";

  const auto result = RunFrom(start, {"/u"});

  EXPECT_EQ(result.ExitCode, 0) << result.StdErr;
  const std::string log = TestSupport::ReadBytes(Join(logsFolder, "Lumedrin.log"));
  EXPECT_EQ(log.substr(0, history.size()), history);
  const auto lines = TestSupport::CrLfLines(log);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "ERROR deleting Directory: " + runtimeFolder);
  EXPECT_THAT(TestSupport::FolderNames(runtimeFolder), ElementsAre("logs"));
  EXPECT_THAT(TestSupport::FolderNames(logsFolder), ElementsAre("Lumedrin.log"));

  if (!TestSupport::RunRestartOperations()) return;
  EXPECT_EQ(TestSupport::ReadBytes(Join(logsFolder, "Lumedrin.log")), log);
}

std::string OwnLogName(const ::testing::TestParamInfo<OwnLogCase>& row) { return row.param.Name; }

INSTANTIATE_TEST_SUITE_P(Starts, EndToEndOwnLog,
                         ::testing::Values(OwnLogCase{"ByItsName", false},
                                           OwnLogCase{"PastTheLimitByItsShortName", true}),
                         OwnLogName);

// A runtime file and an older library that a running program has loaded as
// DLLs cannot be deleted, but can be renamed: each is moved aside in its own
// folder and that name goes at the restart. Their names are free at once, and
// what is put at one before the restart (a new runtime's file) stays.
TEST_F(EndToEnd, LoadedFilesAreMovedAsideAndOnlyWhatTheRunLeftGoesAtTheRestart) {
  PointRegistryAtLibrary();
  InstallTool(library_);
  const std::string older = Join(library_, "Vellicor1.dll");
  // Newer than the loaded copy, whatever the day.
  const std::string newest = AddLibrary(library_, "Vellicor2.dll", 2100);
  const std::string runtimeFolder = Join(library_, "Vellicor_mcr");
  const std::string bin = Join(runtimeFolder, "bin");
  const std::string runtimeFile = Join(bin, "mclmcr.dll");
  TestSupport::MakeDir(bin);
  {
    const TestSupport::LoadedLibrary library(older);
    const TestSupport::LoadedLibrary runtime(runtimeFile);
    ASSERT_TRUE(OnPosix() || (library.Loaded() && runtime.Loaded()));
    if (OnPosix()) {
      TestSupport::WriteBytes(older, "library");
      TestSupport::WriteBytes(runtimeFile, "runtime");
    }

    EXPECT_EQ(Run({"/u"}).ExitCode, 0);

    EXPECT_FALSE(PathExists(older)) << "its name is free at once";
    EXPECT_FALSE(PathExists(runtimeFile)) << "its name is free at once";
  }
  if (!OnPosix()) {
    const auto lines = RunLines();
    const std::vector<std::string> olderLines{
        "ERROR deleting file: " + older, "File " + older + " will be deleted at the next restart"};
    EXPECT_NE(std::search(lines.begin(), lines.end(), olderLines.begin(), olderLines.end()),
              lines.end());
    ASSERT_GE(lines.size(), 2U);
    EXPECT_THAT(std::vector<std::string>(lines.end() - 2, lines.end()),
                ElementsAre("ERROR deleting Directory: " + runtimeFolder,
                            "Directory " + runtimeFolder + " will be deleted at the next restart"));
  }
  // A new runtime unpacks before the restart.
  TestSupport::MakeDir(runtimeFolder);
  TestSupport::MakeDir(bin);
  TestSupport::WriteBytes(runtimeFile, "a new runtime's file");

  if (!TestSupport::RunRestartOperations()) GTEST_SKIP() << "no restart without a real one";
  EXPECT_EQ(TestSupport::ReadBytes(runtimeFile), "a new runtime's file");
  EXPECT_THAT(TestSupport::FolderNames(bin), ElementsAre("mclmcr.dll"));
  EXPECT_THAT(TestSupport::FolderNames(library_),
              ElementsAre("Vellicor2.dll", "Vellicor_mcr", "mwregsvr.exe"));
}

// A read-only runtime file that a running program has loaded stays, and stays
// read-only: the classic delete clears the flag for its try, and sets it
// again when the delete fails. Protected as it is, it never goes at a restart.
TEST_F(EndToEnd, AReadOnlyFileThatCannotBeDeletedStaysReadOnly) {
  if (OnPosix()) GTEST_SKIP() << "POSIX deletes a file in use at once";
  PointRegistryAtLibrary();
  InstallTool(library_);
  AddLibrary(library_, "Vellicor1.dll", 2019);
  AddLibrary(library_, "Vellicor2.dll", 2024);
  const std::string runtimeFolder = Join(library_, "Vellicor_mcr");
  const std::string runtimeFile = Join(runtimeFolder, "mclmcr.dll");
  {
    const TestSupport::LoadedLibrary runtime(runtimeFile);
    ASSERT_TRUE(runtime.Loaded());
    TestSupport::SetReadOnly(runtimeFile, true);

    EXPECT_EQ(Run({"/u"}).ExitCode, 0);

    EXPECT_TRUE(TestSupport::IsReadOnly(runtimeFile));
  }
  const auto lines = RunLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "ERROR deleting Directory: " + runtimeFolder);
  TestSupport::SetReadOnly(runtimeFile, false);
}

// An older library that another program deleted while something still holds
// it open is being deleted already: it goes by itself, and that is no failure.
// Where the delete frees the name at once (POSIX, Windows 10's POSIX-semantics
// delete) it is no library any more; Wine still opens such a file.
TEST_F(EndToEnd, ALibraryBeingDeletedByAnotherProgramIsNoFailure) {
  PointRegistryAtLibrary();
  InstallTool(library_);
  const std::string older = AddLibrary(library_, "Vellicor1.dll", 2019);
  const std::string newest = AddLibrary(library_, "Vellicor2.dll", 2024);
  {
    const TestSupport::HeldOpen holder(older, TestSupport::HeldOpen::Share::Everything);
    ASSERT_TRUE(OnPosix() || holder.Held());
    ASSERT_TRUE(TestSupport::RemoveFile(older));

    EXPECT_EQ(Run({"/u", "/status"}).ExitCode, 0);
  }
  EXPECT_FALSE(PathExists(older));
  EXPECT_TRUE(PathExists(newest));
}

}  // namespace
