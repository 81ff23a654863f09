/*
 * Checks the array maximum helpers, the ordering of packed file stamps and the file search that
 * splits matches into one newest file and the older rest. The search tests build real files with
 * chosen local write times in a temporary folder, then compare the full paths returned. Stamps are
 * packed DOS values, so their two-second resolution and their use of the sign bit from 2044 on
 * shape several cases.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "support/LibraryFiles.h"
#include "support/MatheModul.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

TEST(MatheModul, IndexOfMaxGivesTheFirstIndexOfTheLargest) {
  struct Case {
    TIArray Values;
    std::int32_t Index;
  };
  // An empty array gives -1, and a tie goes to the lower index: {5, 9, 9} yields 1, not 2.
  const Case cases[] = {
      {{}, -1},       {{7}, 0},          {{5, 9, 9}, 1},
      {{9, 5, 9}, 0}, {{-3, -1, -2}, 1}, {{INT32_MIN, INT32_MAX}, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IndexOfMax(c.Values), c.Index) << testing::PrintToString(c.Values);
  }
}

TEST(MatheModul, MaxOfArrayLooksOnlyUpToTheLastIndex) {
  // The second argument is an inclusive last index, so with 2 the 8 at index 3 is ignored.
  EXPECT_EQ(MaxOfArray({1, 4, 2, 8}, 2), 4);
  EXPECT_EQ(MaxOfArray({1, 4, 2, 8}, 3), 8);
  EXPECT_EQ(MaxOfArray({6}, 0), 6);
  EXPECT_THROW(MaxOfArray({}, -1), std::out_of_range);
}

TEST(StampOrderKey, OrdersStampsAsUnsignedValues) {
  const std::int32_t in2043 = Platform::PackDosDateTime(2043, 12, 31, 23, 59, 58);
  const std::int32_t in2044 = Platform::PackDosDateTime(2044, 1, 1, 0, 0, 0);
  const std::int32_t in1980 = Platform::PackDosDateTime(1980, 1, 1, 0, 0, 0);
  // The year is stored as an offset from 1980 in the top seven bits. 2044 gives 64, which sets the
  // sign bit, so a plain signed comparison would rank 2044 before 1980.
  ASSERT_LT(in2044, 0);
  EXPECT_LT(StampOrderKey(in1980), StampOrderKey(in2043));
  EXPECT_LT(StampOrderKey(in2043), StampOrderKey(in2044));
  EXPECT_LT(StampOrderKey(0), StampOrderKey(in1980));
}

class LibraryFilesTest : public ::testing::Test {
 protected:
  // Ends in the delimiter because callers append the file name or pattern directly.
  std::string Folder() const { return dir_.Path() + Platform::kPathDelimiter; }
  std::string Add(const std::string& name, int year, int month = 6, int day = 1, int hour = 12,
                  int minute = 0, int second = 0) {
    std::string path = dir_ / name;
    TestSupport::WriteBytes(path, name);
    // The time must be set after the write, since writing the content updates the last write time.
    TestSupport::SetLocalWriteTime(path, year, month, day, hour, minute, second);
    return path;
  }

  TestSupport::TempDir dir_;
};

TEST_F(LibraryFilesTest, NewestByLastWriteAndTheRestAsOld) {
  const auto older = Add("Vellicor1.dll", 2019);
  const auto newest = Add("Vellicor3.dll", 2024, 3, 5, 8, 15, 20);
  const auto oldest = Add("Vellicor2.dll", 2011);
  // Both decoys are dated 2030, later than the real matches, so a slip in the prefix or extension
  // filter would change the newest file.
  Add("Other.dll", 2030);
  Add("Vellicor4.txt", 2030);
  EXPECT_EQ(GetNewestFile(Folder(), "Vellicor", "dll"), newest);
  EXPECT_THAT(GetOlderFiles(Folder(), "Vellicor", "dll"), UnorderedElementsAre(older, oldest));
}

TEST_F(LibraryFilesTest, StampIsTheLocalWriteTimeInTwoSecondSteps) {
  Add("Vellicor1.dll", 2024, 3, 5, 8, 15, 21);
  const auto entries = Platform::FindEntries(Folder() + "Vellicor*.dll");
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(entries[0].Name, "Vellicor1.dll");
  // Seconds are stored halved: 21 becomes 10, which reads back as 20.
  EXPECT_EQ(entries[0].Time, Platform::PackDosDateTime(2024, 3, 5, 8, 15, 20));
}

TEST_F(LibraryFilesTest, EqualStampsGoToTheFirstFound) {
  Add("VellicorA.dll", 2020, 1, 1, 10, 0, 0);
  Add("VellicorB.dll", 2020, 1, 1, 10, 0, 1);  // the same two-second step
  const auto entries = Platform::FindEntries(Folder() + "Vellicor*.dll");
  // Stops the test here on a wrong count, as the lines below index both entries.
  ASSERT_EQ(entries.size(), 2U);
  ASSERT_EQ(entries[0].Time, entries[1].Time);
  // The expected winner is taken from the actual search order, so the test does not assume that A
  // is found before B.
  EXPECT_EQ(GetNewestFile(Folder(), "Vellicor", "dll"), Folder() + entries[0].Name);
  EXPECT_THAT(GetOlderFiles(Folder(), "Vellicor", "dll"), ElementsAre(Folder() + entries[1].Name));
}

TEST_F(LibraryFilesTest, AFileFrom2050IsTheNewest) {
  // 2050 is offset 70, so its packed stamp is negative and wins only if compared as unsigned.
  const auto future = Add("Vellicor2050.dll", 2050);
  const auto recent = Add("Vellicor2025.dll", 2025);
  EXPECT_EQ(GetNewestFile(Folder(), "Vellicor", "dll"), future);
  EXPECT_THAT(GetOlderFiles(Folder(), "Vellicor", "dll"), ElementsAre(recent));
}

TEST_F(LibraryFilesTest, OneMatchIsNewestAndNothingIsOld) {
  const auto only = Add("Vellicor.dll", 2020);
  EXPECT_EQ(GetNewestFile(Folder(), "Vellicor", "dll"), only);
  EXPECT_THAT(GetOlderFiles(Folder(), "Vellicor", "dll"), IsEmpty());
}

TEST_F(LibraryFilesTest, NoMatchAndNoFolderGiveEmptyResults) {
  // The two near misses break the pattern at opposite ends: one has text after the extension, the
  // other before the prefix.
  Add("Vellicor.dll.bak", 2020);
  Add("xVellicor1.dll", 2020);
  EXPECT_EQ(GetNewestFile(Folder(), "Vellicor", "dll"), "");
  EXPECT_THAT(GetOlderFiles(Folder(), "Vellicor", "dll"), IsEmpty());
  const std::string missing = (dir_ / "missing") + Platform::kPathDelimiter;
  EXPECT_EQ(GetNewestFile(missing, "Vellicor", "dll"), "");
  EXPECT_THAT(GetOlderFiles(missing, "Vellicor", "dll"), IsEmpty());
}

TEST_F(LibraryFilesTest, NamesMatchWithoutRegardToCase) {
  const auto upper = Add("VELLICOR7.DLL", 2022);
  EXPECT_EQ(GetNewestFile(Folder(), "Vellicor", "dll"), upper);
}

TEST_F(LibraryFilesTest, AFolderNamedLikeALibraryTakesPart) {
  const auto file = Add("Vellicor1.dll", 2020);
  const std::string folder = dir_ / "Vellicor2.dll";
  TestSupport::MakeDir(folder);
  // Dated later than the file, so the folder has to come out as newest if directories are not
  // filtered out.
  TestSupport::SetLocalWriteTime(folder, 2023, 1, 1, 0, 0, 0);
  EXPECT_EQ(GetNewestFile(Folder(), "Vellicor", "dll"), folder);
  EXPECT_THAT(GetOlderFiles(Folder(), "Vellicor", "dll"), ElementsAre(file));
}

TEST_F(LibraryFilesTest, AnEmptyFolderTextSearchesTheCurrentDirectory) {
  Add("Vellicor1.dll", 2020);
  Add("Vellicor2.dll", 2021);
  const std::string start = Platform::GetCurrentDir();
  ASSERT_TRUE(Platform::SetCurrentDir(dir_.Path()));
  const std::string newest = GetNewestFile("", "Vellicor", "dll");
  const auto older = GetOlderFiles("", "Vellicor", "dll");
  // Both results are already held, so the process-wide current directory is restored before the
  // checks.
  Platform::SetCurrentDir(start);
  // With empty folder text nothing is put before the name, so bare names come back.
  EXPECT_EQ(newest, "Vellicor2.dll");
  EXPECT_THAT(older, ElementsAre("Vellicor1.dll"));
}

}  // namespace
