// The platform's file services, on the real disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "TestSupport.h"
#include "platform/Platform.h"

namespace {

using ::testing::ElementsAre;
using TestSupport::HeldFolder;
using TestSupport::Join;
using TestSupport::PathExists;

// The names listed; a listing that failed fails the test.
std::vector<std::string> Names(
    const platform::Expected<std::vector<platform::StampedFile>>& files) {
  EXPECT_TRUE(files) << files.error().text;
  if (!files) return {};
  std::vector<std::string> names(files->size());
  std::transform(files->begin(), files->end(), names.begin(),
                 [](const platform::StampedFile& file) { return file.name; });
  return names;
}

TEST(ListFiles, GivesTheLocalWriteTimeInTwoSecondSteps) {
  TestSupport::TempDir dir;
  const std::string path = dir / "Vellicor1.dll";
  TestSupport::WriteBytes(path, "x");
  TestSupport::SetLocalWriteTime(path, 2024, 3, 5, 8, 15, 21);
  const auto files = platform::ListFiles(TestSupport::HeldFolder(dir.Path()), "Vellicor", "dll");
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 1U);
  EXPECT_EQ(files->at(0).name, "Vellicor1.dll");
  EXPECT_EQ(files->at(0).stamp, 0x586541EAU);  // 2024-03-05 08:15:20
}

TEST(ListFiles, OnPosixListsInNameOrderWithoutRegardToCase) {
  if (platform::kPathSeparator != '/') GTEST_SKIP() << "Windows keeps the volume's order";
  TestSupport::TempDir dir;
  for (const char* name :
       {"vellicor_b.dll", "VellicorC.dll", "Vellicor_a.dll", "VELLICORa.DLL", "Vellicor.dll"}) {
    TestSupport::WriteBytes(dir / name, name);
  }
  // Upper-case folding, as an NTFS volume sorts: '_' comes after the letters.
  EXPECT_THAT(Names(platform::ListFiles(TestSupport::HeldFolder(dir.Path()), "Vellicor", "dll")),
              ElementsAre("Vellicor.dll", "VELLICORa.DLL", "VellicorC.dll", "Vellicor_a.dll",
                          "vellicor_b.dll"));
}

TEST(RemoveTree, RemovesEveryLevelAndNothingOutside) {
  TestSupport::TempDir dir;
  const std::string outside = dir / "outside";
  TestSupport::MakeDir(outside);
  TestSupport::WriteBytes(Join(outside, "keep.txt"), "keep");
  const std::string tree = dir / "Vellicor_mcr";
  TestSupport::MakeDir(Join(Join(tree, "a"), "b"));
  TestSupport::MakeDir(Join(tree, "c"));
  TestSupport::WriteBytes(Join(tree, "top.bin"), "x");
  TestSupport::WriteBytes(Join(Join(Join(tree, "a"), "b"), "deep.bin"), "x");
  TestSupport::SetReadOnly(Join(tree, "top.bin"), true);
  const bool linked = TestSupport::MakeLink(outside, Join(tree, "link"));

  const auto removed = TestSupport::RemoveTreeAt(tree);
  EXPECT_TRUE(PathExists(Join(outside, "keep.txt"))) << "linked: " << linked;
  EXPECT_FALSE(PathExists(Join(tree, "top.bin")));
  EXPECT_FALSE(PathExists(Join(tree, "a")));
  EXPECT_FALSE(PathExists(Join(tree, "c")));
  if (linked && TestSupport::UnderWine()) {
    // Wine opens what a link points to, never the link: it stays, and that is said.
    EXPECT_FALSE(removed);
    return;
  }
  EXPECT_TRUE(removed) << removed.error().text;
  EXPECT_FALSE(PathExists(tree));
  EXPECT_FALSE(TestSupport::RemoveTreeAt(tree)) << "a missing folder is not removed";
}

// The tree was once removed by recursion and crashed at a depth of 4,000 with a 1 MB stack.
TEST(RemoveTree, ADeepTreeNeedsNoDeepStack) {
  TestSupport::TempDir dir;
  const std::string tree = dir / "deep";
  if (!TestSupport::MakeDeepTree(tree, 5000)) GTEST_SKIP() << "no deep trees here";
  const int result = TestSupport::RunWithStackLimit(
      std::size_t{256} << 10, [&] { return static_cast<bool>(TestSupport::RemoveTreeAt(tree)); });
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(PathExists(tree));
}

TEST(RemoveTree, WhatCannotBeRemovedIsReportedAndTheRestGoes) {
  TestSupport::TempDir dir;
  const std::string tree = dir / "tree";
  const std::string locked = Join(tree, "locked");
  TestSupport::MakeDir(locked);
  TestSupport::WriteBytes(Join(locked, "stays.bin"), "x");
  TestSupport::WriteBytes(Join(tree, "goes.bin"), "x");
  TestSupport::OpenToEveryone(dir.Path());
  TestSupport::OpenToEveryone(tree);
  const int result = TestSupport::RunUnprivileged([&] { return !TestSupport::RemoveTreeAt(tree); });
  if (result < 0) GTEST_SKIP() << "needs a second user";
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(PathExists(Join(locked, "stays.bin")));
  EXPECT_FALSE(PathExists(Join(tree, "goes.bin")));
}

// Names the ANSI code page cannot write, and paths past the old limit, work
// for the listing, the delete and the tree removal.
TEST(Files, NamesOutsideTheCodePageAndLongPaths) {
  TestSupport::TempDir dir;
  std::string longFolder = dir / "long";
  for (int i = 0; i < 5; ++i)
    longFolder = Join(longFolder, std::string(60, 'b') + std::to_string(i));
  for (const std::string& folder : {Join(dir / "Квартал", "CurveFit"), longFolder}) {
    TestSupport::MakeDir(Join(Join(folder, "Vellicor_mcr"), "Ж"));
    TestSupport::WriteBytes(Join(Join(Join(folder, "Vellicor_mcr"), "Ж"), "данные.bin"), "x");
    const std::string library = Join(folder, "Vellicor_Ж.dll");
    TestSupport::WriteBytes(library, "library");

    EXPECT_THAT(Names(platform::ListFiles(TestSupport::HeldFolder(folder), "Vellicor", "dll")),
                ElementsAre("Vellicor_Ж.dll"))
        << folder.size();
    EXPECT_TRUE(TestSupport::RemoveFileAt(library)) << folder.size();
    EXPECT_FALSE(PathExists(library));
    EXPECT_TRUE(TestSupport::RemoveTreeAt(Join(folder, "Vellicor_mcr"))) << folder.size();
    EXPECT_FALSE(PathExists(Join(folder, "Vellicor_mcr")));
  }
}

TEST(ListFiles, ALinkNamedLikeALibraryIsNoLibraryFile) {
  TestSupport::TempDir dir;
  TestSupport::WriteBytes(dir / "Vellicor1.dll", "real");
  TestSupport::WriteBytes(dir / "elsewhere.bin", "elsewhere");
  if (!TestSupport::MakeLink(dir / "Vellicor1.dll", dir / "Vellicor_alias.dll")) {
    GTEST_SKIP() << "no symbolic links here";
  }
  ASSERT_TRUE(TestSupport::MakeLink(dir / "elsewhere.bin", dir / "Vellicor_other.dll"));
  TestSupport::MakeDir(dir / "Vellicor_folder.dll");
  EXPECT_THAT(Names(platform::ListFiles(TestSupport::HeldFolder(dir.Path()), "Vellicor", "dll")),
              ElementsAre("Vellicor1.dll"));
}

// Another file system mounted inside stays whole, and so does the folder it
// is mounted on, with the folders that hold it; the rest goes.
TEST(RemoveTree, NeverEntersAnotherFileSystemMountedInside) {
  TestSupport::TempDir dir;
  const std::string tree = dir / "Vellicor_mcr";
  const std::string mountPoint = Join(tree, "mounted");
  TestSupport::MakeDir(mountPoint);
  TestSupport::WriteBytes(Join(tree, "runtime.bin"), "x");
  const TestSupport::MountedFolder mounted(mountPoint);
  if (!mounted.Mounted()) GTEST_SKIP() << "no file system can be mounted here (POSIX, as root)";
  TestSupport::WriteBytes(Join(mountPoint, "elsewhere.bin"), "elsewhere");

  EXPECT_FALSE(TestSupport::RemoveTreeAt(tree));

  EXPECT_EQ(TestSupport::ReadBytes(Join(mountPoint, "elsewhere.bin")), "elsewhere");
  EXPECT_FALSE(PathExists(Join(tree, "runtime.bin")));
}

// Wine shows a host FIFO as a file, and opens it as one.
TEST(ListFiles, APipeNamedLikeALibraryIsNoLibraryFile) {
  TestSupport::TempDir dir;
  TestSupport::WriteBytes(dir / "Vellicor1.dll", "real");
  if (!TestSupport::MakeFifo(dir / "Vellicor_pipe.dll")) GTEST_SKIP() << "no FIFOs here";
  EXPECT_THAT(Names(platform::ListFiles(HeldFolder(dir.Path()), "Vellicor", "dll")),
              ElementsAre("Vellicor1.dll"));
}

// A delete is done only when the name goes. Wine accepts the delete of a
// file in a folder that the host keeps from changing, then keeps the file at
// its last close without a word; POSIX refuses it at once.
TEST(RemoveFile, ADeleteTheFileSystemRefusesIsAFailure) {
  TestSupport::TempDir dir;
  std::string folder = dir / "immutable";
  TestSupport::MakeDir(folder);
  TestSupport::WriteBytes(Join(folder, "Vellicor1.dll"), "library");
  TestSupport::MakeDir(Join(folder, "Vellicor_mcr"));
  TestSupport::WriteBytes(Join(Join(folder, "Vellicor_mcr"), "data.bin"), "x");
  const bool flagged = TestSupport::SetUndeletable(folder, true);
  // Where no test can set the flag (Wine through qemu-user, in a user
  // namespace), the test run made such a folder beside the test programs.
  if (!flagged) folder = Join(TestSupport::ExecutableDir(), "undeletable");
  if (!PathExists(Join(folder, "Vellicor1.dll"))) GTEST_SKIP() << "no immutable folders here";
  const auto held = HeldFolder(folder);
  const auto removed = platform::RemoveFile(held, "Vellicor1.dll");
  const auto treeRemoved = platform::RemoveTree(held, "Vellicor_mcr");
  if (flagged) TestSupport::SetUndeletable(folder, false);
  EXPECT_FALSE(removed);
  EXPECT_TRUE(PathExists(Join(folder, "Vellicor1.dll")));
  EXPECT_FALSE(treeRemoved);
  EXPECT_TRUE(PathExists(Join(folder, "Vellicor_mcr")));
}

TEST(Folder, TellsWhetherItsNameStillLeadsToIt) {
  TestSupport::TempDir dir;
  TestSupport::MakeDir(dir / "lib");
  const auto held = HeldFolder(dir / "lib");
  EXPECT_TRUE(held.StillAtItsName());
  ASSERT_EQ(std::rename((dir / "lib").c_str(), (dir / "moved").c_str()), 0);
  EXPECT_FALSE(held.StillAtItsName()) << "nothing at its name";
  TestSupport::MakeDir(dir / "lib");
  EXPECT_FALSE(held.StillAtItsName()) << "another folder at its name";
  // Reached through its handle, wherever it went.
  TestSupport::WriteBytes(dir / "moved" + platform::kPathSeparator + "Vellicor1.dll", "x");
  EXPECT_TRUE(platform::Exists(held, "Vellicor1.dll"));
  EXPECT_FALSE(platform::Exists(held, "Vellicor2.dll"));
  // Wine goes on naming the folder's handle by its old path, so no entry
  // opened through it can be placed, and it unlinks a deleted file by that
  // old path (measured, Wine 8): the file stays, and that is said.
  const auto removed = platform::RemoveFile(held, "Vellicor1.dll");
  EXPECT_EQ(static_cast<bool>(removed), !PathExists(Join(dir / "moved", "Vellicor1.dll")));
  if (!TestSupport::UnderWine()) {
    EXPECT_TRUE(removed) << removed.error().text;
  }
}

}  // namespace
