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
    auto file = platform::AppendFile::Open(path_, true);
    if (!file) throw std::runtime_error(file.error().text);
    return std::move(*file);
  }
  // Another program appends text.
  void AppendElsewhere(const std::string& text) const {
    std::ofstream(path_, std::ios::app | std::ios::binary) << text;
  }
  bool LockIsFree() const { return TestSupport::ByteLockable(path_, kLockByte); }

  TestSupport::TempDir dir_;
  std::string path_ = dir_ / "Lumedrin.log";
};

TEST_F(AppendFileTest, SaysWhatOthersDidToTheFile) {
  TestSupport::WriteBytes(path_, "earlier\r\n");
  auto file = OpenLog();
  EXPECT_FALSE(file.Created());
  EXPECT_EQ(*file.LastByte(), '\n');
  ASSERT_TRUE(file.Append("one\r\n"));
  EXPECT_FALSE(file.Gone());
  EXPECT_FALSE(file.ChangedByOthers());

  AppendElsewhere("someone else's");
  EXPECT_FALSE(file.Gone());
  EXPECT_TRUE(file.ChangedByOthers());
  EXPECT_EQ(*file.LastByte(), 's');
  ASSERT_TRUE(file.Append("\r\ntwo\r\n"));
  EXPECT_FALSE(file.Gone());
  EXPECT_FALSE(file.ChangedByOthers());
  EXPECT_EQ(TestSupport::ReadBytes(path_), "earlier\r\none\r\nsomeone else's\r\ntwo\r\n");

  // Saved anew by another program: another file has the name now.
  TestSupport::WriteBytes(dir_ / "saved.tmp", "saved anew\r\n");
  TestSupport::MoveOver(dir_ / "saved.tmp", path_);
  EXPECT_TRUE(file.Gone());
}

// Deleted: POSIX and Windows say so through the open file; Wine deletes it
// only once this file lets go, and says nothing meanwhile.
TEST_F(AppendFileTest, SaysItIsGoneOnceDeletedWhereTheSystemTells) {
  auto file = OpenLog();
  EXPECT_TRUE(file.Created());
  EXPECT_FALSE(*file.LastByte());
  ASSERT_TRUE(file.Append("one\r\n"));
  ASSERT_EQ(std::remove(path_.c_str()), 0);
  EXPECT_EQ(file.Gone(), !TestSupport::UnderWine());
}

// The lock is taken by the first write and kept for the next, until Unlock:
// a run's lines come close together.
TEST_F(AppendFileTest, HoldsTheAppendersLockFromWriteToWriteUntilUnlock) {
  auto file = OpenLog();
  EXPECT_TRUE(LockIsFree());
  ASSERT_TRUE(file.Append("one\r\n"));
  EXPECT_FALSE(LockIsFree());
  ASSERT_TRUE(file.Append("two\r\n"));
  EXPECT_FALSE(LockIsFree());
  file.Unlock();
  EXPECT_TRUE(LockIsFree());
  ASSERT_TRUE(file.Append("three\r\n"));
  EXPECT_FALSE(LockIsFree());
  EXPECT_EQ(TestSupport::ReadBytes(path_), "one\r\ntwo\r\nthree\r\n");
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
  EXPECT_FALSE(LockIsFree()) << "tried once, and taken";
  EXPECT_FALSE(file.WaitsForLock());
  file.Unlock();
  EXPECT_TRUE(LockIsFree());
  EXPECT_EQ(TestSupport::ReadBytes(path_), "one\r\ntwo\r\n");
}

}  // namespace
