// The decisions the Windows layer takes on what the system says, under the
// answers Windows gives and under those Wine gives for the same situation.
#include <gtest/gtest.h>

#include "platform/win32/Verdicts.h"

namespace {

using platform::ChooseShellName;
using platform::ShellName;

constexpr DWORD kFile = FILE_ATTRIBUTE_ARCHIVE;
constexpr DWORD kFileLink = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT;
constexpr DWORD kFolderLink = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;

// The library folder C:\Lib, a junction to D:\Real where it is a link; the
// entry Vellicor1.dll, a link to D:\Other\x.dll where it is one.
struct LinkCase {
  const char* situation;
  DWORD attributes;       // the entry's, opened with FILE_FLAG_OPEN_REPARSE_POINT
  const wchar_t* entry;   // where that open resolved to
  const wchar_t* folder;  // where the folder, opened with its links resolved, lies
  bool link;
};

const LinkCase kLinkCases[] = {
    // Windows opens the link itself with the flag, and marks it a reparse point.
    {"Windows: neither is a link", kFile, L"\\\\?\\C:\\Lib\\Vellicor1.dll", L"\\\\?\\C:\\Lib",
     false},
    {"Windows: the folder is a link", kFile, L"\\\\?\\D:\\Real\\Vellicor1.dll", L"\\\\?\\D:\\Real",
     false},
    {"Windows: the entry is a link", kFileLink, L"\\\\?\\C:\\Lib\\Vellicor1.dll", L"\\\\?\\C:\\Lib",
     true},
    {"Windows: both are links", kFileLink, L"\\\\?\\D:\\Real\\Vellicor1.dll", L"\\\\?\\D:\\Real",
     true},
    {"Windows: the folder cannot be resolved", kFile, L"\\\\?\\C:\\Lib\\Vellicor1.dll", L"", false},
    {"Windows: the folder cannot be resolved, the entry is a link", kFileLink,
     L"\\\\?\\C:\\Lib\\Vellicor1.dll", L"", true},
    // Wine shows a link to a file as that file and opens its target whatever the flags.
    {"Wine: neither is a link", kFile, L"\\\\?\\C:\\Lib\\Vellicor1.dll", L"\\\\?\\C:\\Lib", false},
    {"Wine: the folder is a link", kFile, L"\\\\?\\D:\\Real\\Vellicor1.dll", L"\\\\?\\D:\\Real",
     false},
    {"Wine: the entry is a link", kFile, L"\\\\?\\D:\\Other\\x.dll", L"\\\\?\\C:\\Lib", true},
    {"Wine: both are links", kFile, L"\\\\?\\D:\\Other\\x.dll", L"\\\\?\\D:\\Real", true},
    {"Wine: a link to a folder shows as a reparse point", kFolderLink, L"\\\\?\\D:\\Other",
     L"\\\\?\\C:\\Lib", true},
    {"Wine: the folder cannot be resolved", kFile, L"\\\\?\\D:\\Other\\x.dll", L"", false},
    {"either: names differ only in case", kFile, L"\\\\?\\C:\\LIB\\VELLICOR1.DLL",
     L"\\\\?\\c:\\lib\\", false},
};

TEST(Verdicts, AnEntryIsALinkWhenTheSystemSaysSoOrItResolvesElsewhere) {
  for (const auto& c : kLinkCases) {
    EXPECT_EQ(platform::IsLink(c.attributes, c.entry, c.folder, L"Vellicor1.dll"), c.link)
        << c.situation;
  }
}

TEST(Verdicts, OnlyAFileInUseGoesAtTheNextRestart) {
  const struct {
    const char* situation;
    DWORD code;
    DWORD attributes;
    bool inUse;
  } cases[] = {
      {"Windows and Wine: held open without delete sharing", ERROR_SHARING_VIOLATION, kFile, true},
      {"Windows: a loaded image", ERROR_ACCESS_DENIED, kFile, true},
      {"a read-only library, protected by its owner", ERROR_ACCESS_DENIED,
       kFile | FILE_ATTRIBUTE_READONLY, false},
      {"a read-only library in use", ERROR_SHARING_VIOLATION, kFile | FILE_ATTRIBUTE_READONLY,
       false},
      {"Windows: a link", ERROR_SHARING_VIOLATION, kFileLink, false},
      {"a folder", ERROR_ACCESS_DENIED, FILE_ATTRIBUTE_DIRECTORY, false},
      {"gone meanwhile", ERROR_FILE_NOT_FOUND, kFile, false},
      {"attributes unknown", ERROR_SHARING_VIOLATION, INVALID_FILE_ATTRIBUTES, false},
      {"a failing disk", ERROR_CRC, kFile, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::InUse(c.code, c.attributes), c.inUse) << c.situation;
  }
}

TEST(Verdicts, TheKeptFileAndEveryFolderAboveItAreHeld) {
  const std::wstring kept = L"\\\\?\\C:\\Lib\\Vellicor_mcr\\logs\\Lumedrin.log";
  const struct {
    const wchar_t* resolved;
    bool holds;
  } cases[] = {
      {L"\\\\?\\C:\\Lib\\Vellicor_mcr\\logs\\Lumedrin.log", true},
      {L"\\\\?\\C:\\LIB\\VELLICOR_MCR\\LOGS\\LUMEDRIN.LOG", true},
      {L"\\\\?\\C:\\Lib\\Vellicor_mcr\\logs", true},
      {L"\\\\?\\C:\\Lib\\Vellicor_mcr", true},
      {L"\\\\?\\C:\\", true},
      {L"\\\\?\\C:\\Lib\\Vellicor_mc", false},
      {L"\\\\?\\C:\\Lib\\Vellicor_mcr\\logs\\Lumedrin.log.old", false},
      {L"\\\\?\\C:\\Lib\\Vellicor_mcr\\data", false},
      {L"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::Holds(c.resolved, kept), c.holds)
        << ::testing::PrintToString(std::wstring(c.resolved));
  }
  EXPECT_FALSE(platform::Holds(L"\\\\?\\C:\\Lib", L"")) << "no kept file holds nothing";
}

TEST(Verdicts, TheShellIsHandedOnlyAPathItCanTake) {
  const struct {
    std::size_t full;
    std::size_t shortName;
    ShellName chosen;
  } cases[] = {
      {10, 0, ShellName::Full},         {257, 0, ShellName::Full}, {258, 40, ShellName::Short},
      {1000, 257, ShellName::Short},    {300, 0, ShellName::None}, {1000, 258, ShellName::None},
      {MAX_PATH, 20, ShellName::Short},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseShellName(c.full, c.shortName), c.chosen) << c.full << " " << c.shortName;
  }
}

}  // namespace
