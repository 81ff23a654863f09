#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/LibraryFiles.h"
#include "platform/Platform.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

class LibraryFilesTest : public ::testing::Test {
 protected:
  std::string Folder() const { return dir_.Path() + platform::kPathSeparator; }
  std::string Add(const std::string& name, int year, int month = 6, int day = 1, int hour = 12,
                  int minute = 0, int second = 0) {
    std::string path = dir_ / name;
    TestSupport::WriteBytes(path, name);
    TestSupport::SetLocalWriteTime(path, year, month, day, hour, minute, second);
    return path;
  }
  std::vector<platform::StampedFile> Listed() const {
    const auto held = platform::Folder::Open(Folder());
    if (!held) {
      ADD_FAILURE() << held.error().text;
      return {};
    }
    const auto listed = ListLibraries(*held, "Vellicor", "dll");
    EXPECT_TRUE(listed) << listed.error().text;
    return listed.value_or({});
  }
  std::string Newest() const { return NewestFile(Folder(), Listed()); }
  std::vector<std::string> Older() const {
    std::vector<std::string> paths;
    for (const auto& name : OlderFiles(Listed())) paths.push_back(Folder() + name);
    return paths;
  }

  TestSupport::TempDir dir_;
};

TEST_F(LibraryFilesTest, NewestByLastWriteAndTheRestAsOld) {
  const auto older = Add("Vellicor1.dll", 2019);
  const auto newest = Add("Vellicor3.dll", 2024, 3, 5, 8, 15, 20);
  const auto oldest = Add("Vellicor2.dll", 2011);
  Add("Other.dll", 2030);
  Add("Vellicor4.txt", 2030);
  EXPECT_EQ(Newest(), newest);
  EXPECT_THAT(Older(), UnorderedElementsAre(older, oldest));
}

// On the list as the system gives it, since Windows (and Wine) list in the
// volume's order, which no file set-up can name in advance.
TEST(NewestListed, EqualStampsGoToTheFirstListed) {
  const std::vector<platform::StampedFile> files = {{"VellicorB.dll", 0x50210000U},
                                                    {"Vellicor9.dll", 0x40210000U},
                                                    {"VellicorA.dll", 0x50210000U}};
  EXPECT_EQ(NewestListed(files)->name, "VellicorB.dll");
  const std::vector<platform::StampedFile> none;
  EXPECT_TRUE(NewestListed(none) == none.end());
}

TEST_F(LibraryFilesTest, OnPosixEqualStampsGoToTheFirstInNameOrder) {
  if (platform::kPathSeparator != '/') GTEST_SKIP() << "Windows lists in the volume's order";
  const auto first = Add("VellicorA.dll", 2020, 1, 1, 10, 0, 0);
  const auto second = Add("VellicorB.dll", 2020, 1, 1, 10, 0, 1);  // the same two-second step
  EXPECT_EQ(Newest(), first);
  EXPECT_THAT(Older(), ElementsAre(second));
}

TEST_F(LibraryFilesTest, AFileFrom2050IsTheNewest) {
  const auto future = Add("Vellicor2050.dll", 2050);
  const auto recent = Add("Vellicor2025.dll", 2025);
  EXPECT_EQ(Newest(), future);
  EXPECT_THAT(Older(), ElementsAre(recent));
}

// Stamps past the MS-DOS years keep their order: after 2107 the newest possible,
// before 1980 the oldest.
TEST_F(LibraryFilesTest, AFileFrom2110IsTheNewestAndOneFrom1970TheOldest) {
  const auto oldest = Add("Vellicor1970.dll", 1970, 4, 1);
  const auto future = Add("Vellicor2110.dll", 2110, 4, 1);
  const auto recent = Add("Vellicor2025.dll", 2025);
  EXPECT_EQ(Newest(), future);
  EXPECT_THAT(Older(), UnorderedElementsAre(oldest, recent));
  ASSERT_TRUE(TestSupport::RemoveFile(future));
  EXPECT_EQ(Newest(), recent);
}

// A listed name that would name another file once joined to its folder, or
// that holds a control character, is never a library.
TEST(IsLibraryName, NoSeparatorAndNoControlCharacter) {
  const std::pair<std::string, bool> cases[] = {
      {"Vellicor1.dll", true},
      {"Vellicor \xD0\x96 1.dll", true},
      {"Vellicor\xED\xA0\x80.dll", true},
      {"Vellicor\\x.dll", false},
      {"Vellicor/x.dll", false},
      {"Vellicor\\..\\..\\Windows\\x.dll", false},
      {"Vellicor\r\nFile x deleted.dll", false},
      {"Vellicor\tx.dll", false},
      {std::string("Vellicor\0x.dll", 14), false},
      {"Vellicor\x7F.dll", false},
      {"Vellicor\xC2\x85.dll", false},  // U+0085, next line
      {"Vellicor\xC2\xA0.dll", true},   // U+00A0, a blank that is no control
  };
  for (const auto& [name, library] : cases) {
    EXPECT_EQ(IsLibraryName(name), library) << testing::PrintToString(name);
  }
}

TEST_F(LibraryFilesTest, OneMatchIsNewestAndNothingIsOld) {
  const auto only = Add("Vellicor.dll", 2020);
  EXPECT_EQ(Newest(), only);
  EXPECT_THAT(Older(), IsEmpty());
}

// A folder that is not there is said to be missing, which the run takes
// for one that holds no library: only one that is there and cannot be
// listed is an error.
TEST_F(LibraryFilesTest, NoMatchAndNoFolderGiveEmptyResults) {
  Add("Vellicor.dll.bak", 2020);
  Add("xVellicor1.dll", 2020);
  EXPECT_EQ(Newest(), "");
  EXPECT_THAT(Older(), IsEmpty());
  EXPECT_THAT(OlderFiles({}), IsEmpty());
  // Nothing there, a file in the folder's place, a name no folder can have.
  const std::string file = Add("Vellicor2.dll", 2020);
  for (const std::string& missing : {dir_ / "missing", file, dir_ / "line\r\nend"}) {
    const std::string folder = missing + platform::kPathSeparator;
    const auto held = platform::Folder::Open(folder);
    ASSERT_FALSE(held) << folder;
    EXPECT_TRUE(platform::IsMissing(held.error())) << folder << ": " << held.error().text;
  }
}

TEST_F(LibraryFilesTest, NamesMatchWithoutRegardToCase) {
  const auto upper = Add("VELLICOR7.DLL", 2022);
  EXPECT_EQ(Newest(), upper);
}

TEST_F(LibraryFilesTest, AnEmptyFolderTextSearchesTheCurrentFolder) {
  Add("Vellicor1.dll", 2020);
  Add("Vellicor2.dll", 2021);
  std::vector<platform::StampedFile> listed;
  {
    const TestSupport::InFolder inside(dir_.Path());
    ASSERT_TRUE(inside.Entered());
    const auto held = platform::Folder::Open("");
    ASSERT_TRUE(held) << held.error().text;
    listed = ListLibraries(*held, "Vellicor", "dll").value_or({});
  }
  EXPECT_EQ(NewestFile("", listed), "Vellicor2.dll");
  EXPECT_THAT(OlderFiles(listed), ElementsAre("Vellicor1.dll"));
}

}  // namespace
