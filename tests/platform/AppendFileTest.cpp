// The append file, one contract on both builds: what it says of the file, its
// lock, and how it takes turns with other programs.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "TestSupport.h"
#include "platform/Platform.h"

namespace {

// The byte far past any end that appenders lock around their writes.
constexpr std::uint64_t kLockByte = std::uint64_t{1} << 62;

class AppendFileTest : public ::testing::Test {
 protected:
  platform::AppendFile OpenLog() {
    auto file = platform::AppendFile::Open(folder_, "Lumedrin.log", true);
    if (!file) throw std::runtime_error(file.error().text);
    return std::move(*file);
  }
  // Another program appends text.
  void AppendElsewhere(const std::string& text) const {
    std::ofstream(path_, std::ios::app | std::ios::binary) << text;
  }
  bool LockIsFree() const { return TestSupport::ByteLockable(path_, kLockByte); }

  static constexpr char kName[] = "Lumedrin.log";
  TestSupport::TempDir dir_;
  std::string path_ = dir_ / "Lumedrin.log";
  platform::Folder folder_ = TestSupport::HeldFolder(dir_.Path());
};

using Fate = platform::AppendFile::Fate;

// What the joint is given, and so what goes before the data: the last byte
// at the end the write lands at, whoever wrote it.
std::string ShowLastByte(std::optional<char> last) {
  return last ? std::string("[") + *last + "]" : std::string("[none]");
}

TEST_F(AppendFileTest, AJointSeesTheLastByteWhereTheWriteLands) {
  auto file = OpenLog();
  EXPECT_TRUE(file.Created());
  ASSERT_TRUE(file.Append("one\r\n", ShowLastByte));
  AppendElsewhere("someone else's");
  ASSERT_TRUE(file.Append("two\r\n"));
  ASSERT_TRUE(file.Append("three\r\n", ShowLastByte));
  EXPECT_EQ(file.Look(folder_, "Lumedrin.log"), Fate::Here);
  EXPECT_EQ(TestSupport::ReadBytes(path_), "[none]one\r\nsomeone else'stwo\r\n[\n]three\r\n");
}

// Moved: the file has a name still, wherever it went, and the log's name has
// another file or none. Saved over: the file has no name left.
TEST_F(AppendFileTest, TellsAMovedFileFromOneSavedOver) {
  const std::string moved = dir_ / "Lumedrin.old";
  {
    auto file = OpenLog();
    TestSupport::MoveOver(path_, moved);
    EXPECT_EQ(file.Look(folder_, "Lumedrin.log"), Fate::Moved);
    TestSupport::WriteBytes(path_, "rotated\r\n");
    EXPECT_EQ(file.Look(folder_, "Lumedrin.log"), Fate::Moved);
    ASSERT_TRUE(file.Append("one\r\n"));
  }
  EXPECT_EQ(TestSupport::ReadBytes(moved), "one\r\n");
  auto file = OpenLog();
  TestSupport::WriteBytes(dir_ / "saved.tmp", "saved anew\r\n");
  TestSupport::MoveOver(dir_ / "saved.tmp", path_);
  EXPECT_EQ(file.Look(folder_, "Lumedrin.log"), Fate::Deleted);
}

// Deleted: POSIX and Windows say so through the open file; Wine deletes it
// only once every handle lets go, and tells nothing meanwhile.
TEST_F(AppendFileTest, SaysItIsDeletedWhereTheSystemTells) {
  auto file = OpenLog();
  ASSERT_TRUE(file.Append("one\r\n"));
  ASSERT_EQ(std::remove(path_.c_str()), 0);
  EXPECT_EQ(file.Look(folder_, "Lumedrin.log"),
            TestSupport::UnderWine() ? Fate::Here : Fate::Deleted);
}

// The lock is held for each write alone: between two lines, whatever the run
// does, another run may write.
TEST_F(AppendFileTest, HoldsTheAppendersLockOnlyWhileItWrites) {
  auto file = OpenLog();
  EXPECT_TRUE(LockIsFree());
  ASSERT_TRUE(file.Append("one\r\n"));
  EXPECT_TRUE(LockIsFree());
  ASSERT_TRUE(file.Append("two\r\n"));
  EXPECT_TRUE(LockIsFree());
  EXPECT_EQ(TestSupport::ReadBytes(path_), "one\r\ntwo\r\n");
}

// Another program that holds the lock is waited for a second at most, once:
// a later line that finds the lock free does not make the file wait again.
TEST_F(AppendFileTest, ALockWaitedForInVainIsNeverWaitedForAgain) {
  auto file = OpenLog();
  EXPECT_TRUE(file.WaitsForLock());
  {
    const TestSupport::HeldLock other(path_, kLockByte, 1);
    ASSERT_TRUE(other.Held());
    ASSERT_TRUE(file.Append("one\r\n"));
    EXPECT_FALSE(file.WaitsForLock());
  }
  ASSERT_TRUE(file.Append("two\r\n"));
  EXPECT_TRUE(LockIsFree());
  EXPECT_FALSE(file.WaitsForLock());
  EXPECT_EQ(TestSupport::ReadBytes(path_), "one\r\ntwo\r\n");
}

// The log is a regular file of its own: a pipe at its name (Wine opens a
// host FIFO as a file, and a write blocks once the pipe is full) and a file
// with a second name elsewhere are refused, as a link is, and left alone.
TEST_F(AppendFileTest, RefusesAPipeOrAFileWithAnotherName) {
  struct Case {
    const char* what;
    bool (*make)(const std::string& log, const std::string& elsewhere);
  };
  const Case cases[] = {
      {"a FIFO",
       [](const std::string& log, const std::string&) { return TestSupport::MakeFifo(log); }},
      {"a hard link",
       [](const std::string& log, const std::string& elsewhere) {
         TestSupport::WriteBytes(elsewhere, "elsewhere\r\n");
         return TestSupport::MakeHardLink(elsewhere, log);
       }},
  };
  for (const auto& row : cases) {
    const TestSupport::TempDir dir;
    const std::string log = dir / kName;
    const std::string elsewhere = dir / "elsewhere.txt";
    if (!row.make(log, elsewhere)) {
      std::printf("%s cannot be made here\n", row.what);
      continue;
    }
    const auto file = platform::AppendFile::Open(TestSupport::HeldFolder(dir.Path()), kName, true);
    EXPECT_FALSE(file) << row.what;
    if (TestSupport::PathExists(elsewhere)) {
      EXPECT_EQ(TestSupport::ReadBytes(elsewhere), "elsewhere\r\n") << row.what;
    }
  }
}

}  // namespace
