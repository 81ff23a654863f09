// Deleting on Windows where another program holds the file, and what a
// restart's schedule, which goes by a path, may reach: under Wine, the real
// file calls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "TestSupport.h"
#include "platform/Platform.h"
#include "platform/win32/Verdicts.h"

namespace {

using TestSupport::HeldFolder;
using TestSupport::Join;
using TestSupport::PathExists;

// Holds path open as share says, and lets go after 300 ms on a thread of its
// own, as a scanner that reads a file does.
class BriefHolder {
 public:
  BriefHolder(const std::string& path, TestSupport::HeldOpen::Share share)
      : held_(std::make_unique<TestSupport::HeldOpen>(path, share)),
        wasHeld_(held_->Held()),
        lettingGo_([this] {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          held_.reset();
        }) {}
  ~BriefHolder() { WaitUntilLetGo(); }
  BriefHolder(const BriefHolder&) = delete;
  BriefHolder& operator=(const BriefHolder&) = delete;
  bool Held() const { return wasHeld_; }
  void WaitUntilLetGo() {
    if (lettingGo_.joinable()) lettingGo_.join();
  }

 private:
  std::unique_ptr<TestSupport::HeldOpen> held_;
  bool wasHeld_;
  std::thread lettingGo_;
};

// A scanner or an indexer holds the file sharing everything, deleting
// included: Windows deletes it at once (POSIX semantics) or when the holder
// lets go; Wine keeps it at its name until then. Either way it goes by itself.
TEST(RemoveFile, AFileHeldByAProgramThatSharesDeletingGoesWhenItLetsGo) {
  TestSupport::TempDir dir;
  const std::string library = dir / "Vellicor1.dll";
  TestSupport::WriteBytes(library, "library");
  {
    const TestSupport::HeldOpen scanner(library, TestSupport::HeldOpen::Share::Everything);
    ASSERT_TRUE(scanner.Held());
    const auto removed = platform::RemoveFile(HeldFolder(dir.Path()), "Vellicor1.dll");
    ASSERT_TRUE(removed) << removed.error().text;
    EXPECT_EQ(*removed, platform::Removal::Now);
  }
  EXPECT_FALSE(PathExists(library));
}

// A holder that lets go after 300 ms (a scanner reading the file) is waited
// out: the open for deleting meets a sharing violation first, is asked again
// within the run's 2 s, and the file goes now, not at the restart.
TEST(RemoveFile, ABriefHoldIsWaitedOutAndTheFileGoesNow) {
  TestSupport::TempDir dir;
  const std::string library = dir / "Vellicor1.dll";
  TestSupport::WriteBytes(library, "library");
  BriefHolder holder(library, TestSupport::HeldOpen::Share::ReadWrite);
  ASSERT_TRUE(holder.Held());
  const auto removed = platform::RemoveFile(HeldFolder(dir.Path()), "Vellicor1.dll");
  holder.WaitUntilLetGo();
  ASSERT_TRUE(removed) << removed.error().text;
  EXPECT_EQ(*removed, platform::Removal::Now);
  EXPECT_FALSE(PathExists(library));
  const auto aside = platform::FilesLeftAside(HeldFolder(dir.Path()));
  ASSERT_TRUE(aside) << aside.error().text;
  EXPECT_THAT(*aside, ::testing::IsEmpty());
}

// The folder is renamed while the run holds it, and another put at its name
// that holds a file of the name the run would move a file in use aside to.
// The schedule's path leads into that other folder: nothing is scheduled,
// and the file in use is back at its own name. Wine cannot place an entry of
// a renamed folder (its handle keeps the old name): the file is left as a
// possible link before any schedule (the verdict's table covers the rest).
TEST(RemoveFile, NothingIsScheduledWhereThePathLeadsToAnotherFile) {
  TestSupport::TempDir dir;
  const std::string folder = dir / "lib";
  const std::string moved = dir / "moved";
  TestSupport::MakeDir(folder);
  const TestSupport::LoadedLibrary loaded(Join(folder, "Vellicor1.dll"));
  if (!loaded.Loaded()) GTEST_SKIP() << "no library could be loaded";
  const auto held = HeldFolder(folder);
  ASSERT_EQ(std::rename(folder.c_str(), moved.c_str()), 0);
  TestSupport::MakeDir(folder);
  const std::wstring aside = platform::AsideName(GetCurrentProcessId(), 0);
  const std::string other = Join(folder, std::string(aside.begin(), aside.end()));
  TestSupport::WriteBytes(other, "another program's file");

  const auto removed = platform::RemoveFile(held, "Vellicor1.dll");
  EXPECT_FALSE(removed) << "scheduled: " << (removed && *removed == platform::Removal::AtRestart);
  EXPECT_TRUE(PathExists(Join(moved, "Vellicor1.dll")));
  EXPECT_TRUE(PathExists(other));
}

// Makes a folder this process's current folder while it lives. Windows and
// Wine hold a process's current folder open without delete sharing, as
// another program started in the runtime folder would.
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::string& path) {
    GetCurrentDirectoryA(MAX_PATH, before_);
    moved_ = SetCurrentDirectoryA(path.c_str()) != 0;
  }
  ~CurrentFolder() { SetCurrentDirectoryA(before_); }
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;
  bool Moved() const { return moved_; }

 private:
  char before_[MAX_PATH] = {};
  bool moved_ = false;
};

// A folder that another program holds is in use like a file: its files go
// now, it and the folders above it at the next restart, and nothing fails.
TEST(RemoveTree, AFolderInUseGoesAtTheNextRestart) {
  TestSupport::TempDir dir;
  const std::string runtime = dir / "Vellicor_mcr";
  const std::string bin = Join(runtime, "bin");
  TestSupport::MakeDir(runtime);
  TestSupport::MakeDir(bin);
  TestSupport::WriteBytes(Join(bin, "Vellicor.dll"), "runtime");
  TestSupport::WriteBytes(Join(runtime, "readme.txt"), "text");
  platform::Expected<platform::Removal> removed = platform::Removal::Now;
  {
    const CurrentFolder held(bin);
    ASSERT_TRUE(held.Moved());
    removed = platform::RemoveTree(HeldFolder(dir.Path()), "Vellicor_mcr", {});
  }
  ASSERT_TRUE(removed) << removed.error().text;
  EXPECT_EQ(*removed, platform::Removal::AtRestart);
  EXPECT_FALSE(PathExists(Join(bin, "Vellicor.dll")));
  EXPECT_FALSE(PathExists(Join(runtime, "readme.txt")));
  EXPECT_TRUE(PathExists(bin));
}

// A scanner that holds a file sharing deletes keeps its folder from being
// empty (the classic delete leaves the file listed until it lets go). One
// that lets go after 300 ms is waited out: the folder goes now, not at the
// restart.
TEST(RemoveTree, AFolderAScannerEmptiesWithinTheWaitGoesNow) {
  TestSupport::TempDir dir;
  const std::string runtime = dir / "Vellicor_mcr";
  const std::string scanned = Join(runtime, "scanned.bin");
  TestSupport::MakeDir(runtime);
  TestSupport::WriteBytes(scanned, "scanned");
  BriefHolder scanner(scanned, TestSupport::HeldOpen::Share::Everything);
  ASSERT_TRUE(scanner.Held());
  const auto removed = platform::RemoveTree(HeldFolder(dir.Path()), "Vellicor_mcr", {});
  scanner.WaitUntilLetGo();
  ASSERT_TRUE(removed) << removed.error().text;
  EXPECT_EQ(*removed, platform::Removal::Now);
  EXPECT_FALSE(PathExists(runtime));
}

TEST(FilesLeftAside, AreTheRegularFilesNamedAsARunMovesThemAside) {
  TestSupport::TempDir dir;
  for (const char* name : {"~Lumedrin-12-0.deleted", "~LUMEDRIN-7-31.DELETED", "Vellicor1.dll",
                           "~Lumedrin-12-0.dll", "~Lumedrin-x-0.deleted"}) {
    TestSupport::WriteBytes(dir / name, "x");
  }
  TestSupport::MakeDir(dir / "~Lumedrin-3-0.deleted");
  const bool fifo = TestSupport::MakeFifo(dir / "~Lumedrin-4-0.deleted");
  const auto left = platform::FilesLeftAside(HeldFolder(dir.Path()));
  ASSERT_TRUE(left) << left.error().text;
  EXPECT_THAT(*left,
              ::testing::UnorderedElementsAre("~Lumedrin-12-0.deleted", "~LUMEDRIN-7-31.DELETED"))
      << "with a FIFO: " << fifo;
}

}  // namespace
