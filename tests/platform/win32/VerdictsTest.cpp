// The decisions the Windows layer takes on what the system says, under the
// answers Windows gives and under those Wine gives for the same situation.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/Verdicts.h"

#include <winioctl.h>

namespace {

using platform::ChooseShellName;
using platform::ShellName;

// The archive bit marks neither a folder nor a reparse point, so a row with kFile alone describes
// an ordinary file; the other two constants are or-ed in or used in its place.
constexpr DWORD kFile = FILE_ATTRIBUTE_ARCHIVE;
constexpr DWORD kReparse = FILE_ATTRIBUTE_REPARSE_POINT;
constexpr DWORD kFolder = FILE_ATTRIBUTE_DIRECTORY;
constexpr DWORD kCloudFile = 0x9000601A;  // IO_REPARSE_TAG_CLOUD_6, OneDrive's files on demand
const std::wstring kLib = L"\\??\\C:\\Lib";
const std::wstring kEntry = L"\\??\\C:\\Lib\\Vellicor1.dll";
const std::wstring kReal = L"\\??\\D:\\Real";
const std::wstring kOther = L"\\??\\D:\\Other\\x.dll";

// The library folder C:\Lib, a junction to D:\Real where it is a link; the
// entry Vellicor1.dll, a link to D:\Other\x.dll where it is one. Each row says
// whose answers it holds, and where they come from.
struct LinkCase {
  const char* situation;
  DWORD attributes;  // the listing's and the entry's, opened with FILE_FLAG_OPEN_REPARSE_POINT
  // 0 stands for no tag reported. Together with the reparse attribute it is Wine's answer for a
  // link to a folder, so a missing tag alone does not prove that an entry is no link.
  DWORD tag;
  // nullopt means that the entry could not be resolved. Each row with a nullopt here or in folder
  // expects a link, because an entry whose target is unknown must not be followed.
  std::optional<std::wstring> entry;   // where that open resolved to
  std::optional<std::wstring> folder;  // where the folder, its links resolved, lies
  bool link;
};

const LinkCase kLinkCases[] = {
    // Windows opens a link itself with the flag, and marks it with a reparse
    // tag (winnt.h); IsReparseTagNameSurrogate names the tags that lead elsewhere.
    {"Windows: neither is a link", kFile, 0, kEntry, kLib, false},
    {"Windows: the folder is a junction", kFile, 0, kReal + L"\\Vellicor1.dll", kReal, false},
    {"Windows: a symbolic link (IO_REPARSE_TAG_SYMLINK)", kFile | kReparse, IO_REPARSE_TAG_SYMLINK,
     kEntry, kLib, true},
    {"Windows: a junction (IO_REPARSE_TAG_MOUNT_POINT)", kFolder | kReparse,
     IO_REPARSE_TAG_MOUNT_POINT, kEntry, kLib, true},
    {"Windows: both are links", kFile | kReparse, IO_REPARSE_TAG_SYMLINK,
     kReal + L"\\Vellicor1.dll", kReal, true},
    {"Windows: a file compressed by Compact OS (IO_REPARSE_TAG_WOF)", kFile | kReparse,
     IO_REPARSE_TAG_WOF, kEntry, kLib, false},
    {"Windows: a OneDrive file on demand (IO_REPARSE_TAG_CLOUD_6)", kFile | kReparse, kCloudFile,
     kEntry, kLib, false},
    {"Windows: a synced folder (IO_REPARSE_TAG_CLOUD)", kFolder | kReparse, IO_REPARSE_TAG_CLOUD,
     kEntry, kLib, false},
    {"Windows: a deduplicated file (IO_REPARSE_TAG_DEDUP)", kFile | kReparse, IO_REPARSE_TAG_DEDUP,
     kEntry, kLib, false},
    {"Windows: an unknown tag with the name-surrogate bit", kFile | kReparse, 0x2000BEEF, kEntry,
     kLib, true},
    {"Windows: an unknown tag without it", kFile | kReparse, 0x8000BEEF, kEntry, kLib, false},
    // Wine 8: a link to a file looks like that file, a link to a folder is
    // listed as a reparse point with tag 0, and both open their target (under
    // Wine, ListFiles.ALinkNamedLikeALibraryIsNoLibraryFile and
    // EndToEnd.ALinkInsideTheRuntimeFolderIsNeverFollowed run into both).
    {"Wine: neither is a link", kFile, 0, kEntry, kLib, false},
    {"Wine: the folder is a link", kFile, 0, kReal + L"\\Vellicor1.dll", kReal, false},
    {"Wine: a link to a file", kFile, 0, kOther, kLib, true},
    {"Wine: both are links", kFile, 0, kOther, kReal, true},
    {"Wine: a link to a folder, listed as a reparse point", kFolder | kReparse, 0,
     L"\\??\\D:\\Other", kLib, true},
    // Where no means says where an entry leads, it is never followed.
    {"Wine: past MAX_PATH, the entry cannot be resolved", kFile, 0, std::nullopt, kLib, true},
    {"Wine: the folder cannot be resolved", kFile, 0, kOther, std::nullopt, true},
    {"Windows: neither can be resolved (a volume with no drive letter)", kFile, 0, std::nullopt,
     std::nullopt, true},
    {"Windows: a compressed file that cannot be resolved", kFile | kReparse, IO_REPARSE_TAG_WOF,
     std::nullopt, kLib, true},
    {"Windows: a symbolic link whose folder cannot be resolved", kFile | kReparse,
     IO_REPARSE_TAG_SYMLINK, kEntry, std::nullopt, true},
    {"either: names differ only in case", kFile, 0, L"\\??\\C:\\LIB\\VELLICOR1.DLL",
     L"\\??\\c:\\lib", false},
    {"either: the folder is a volume's root", kFile, 0, L"\\??\\C:\\Vellicor1.dll", L"\\??\\C:\\",
     false},
};

// The facts are filled in by hand, so both systems' answers are checked on whichever one runs the
// test.
TEST(Verdicts, AnEntryIsALinkWhenItsTagLeadsElsewhereOrItResolvesElsewhereOrNowhere) {
  for (const auto& c : kLinkCases) {
    platform::EntryFacts facts;
    facts.attributes = c.attributes;
    facts.reparseTag = c.tag;
    facts.resolvedEntry = c.entry;
    facts.resolvedFolder = c.folder;
    // The name passed is the one asked for, not one read from the resolved path. IsLink can
    // therefore notice that a link led to a file of another name.
    EXPECT_EQ(platform::IsLink(facts, L"Vellicor1.dll"), c.link) << c.situation;
  }
}

// A wrong true here would put off to the restart what should be reported as a failure, such as a
// file protected by its owner; a wrong false would make a file that is merely loaded fail the
// removal.
TEST(Verdicts, OnlyAFileOrAnEmptiedFolderInUseGoesAtTheNextRestart) {
  using platform::Refusal;
  const struct {
    const char* situation;
    DWORD code;
    DWORD attributes;
    // The step that was refused changes what a code means. ERROR_ACCESS_DENIED on a plain file is
    // a loaded image at AtDelete but an access list at AtOpen. ERROR_SHARING_VIOLATION on a folder
    // counts only at AtEmptiedFolder, since before that its contents have not been dealt with. The
    // read-only bit rules out a file but not an emptied folder.
    Refusal where;
    bool inUse;
  } cases[] = {
      {"Windows and Wine: held open without delete sharing", ERROR_SHARING_VIOLATION, kFile,
       Refusal::AtOpen, true},
      {"Windows: a loaded image, opened, then STATUS_CANNOT_DELETE read as access denied",
       ERROR_ACCESS_DENIED, kFile, Refusal::AtDelete, true},
      {"Windows: an access list that denies the delete (the open fails)", ERROR_ACCESS_DENIED,
       kFile, Refusal::AtOpen, false},
      {"Windows: a compressed file (WOF) in use", ERROR_SHARING_VIOLATION, kFile | kReparse,
       Refusal::AtOpen, true},
      {"a read-only library, protected by its owner", ERROR_ACCESS_DENIED,
       kFile | FILE_ATTRIBUTE_READONLY, Refusal::AtDelete, false},
      {"a read-only library in use", ERROR_SHARING_VIOLATION, kFile | FILE_ATTRIBUTE_READONLY,
       Refusal::AtOpen, false},
      {"a folder refused before it was listed", ERROR_SHARING_VIOLATION, kFolder, Refusal::AtOpen,
       false},
      {"Windows and Wine: an emptied folder that is another program's current folder",
       ERROR_SHARING_VIOLATION, kFolder, Refusal::AtEmptiedFolder, true},
      {"an emptied read-only folder (the shell's customisation flag) held", ERROR_SHARING_VIOLATION,
       kFolder | FILE_ATTRIBUTE_READONLY, Refusal::AtEmptiedFolder, true},
      {"Windows: an emptied folder whose access list denies the delete", ERROR_ACCESS_DENIED,
       kFolder, Refusal::AtEmptiedFolder, false},
      {"a file where an emptied folder was", ERROR_SHARING_VIOLATION, kFile,
       Refusal::AtEmptiedFolder, false},
      {"gone meanwhile", ERROR_FILE_NOT_FOUND, kFile, Refusal::AtOpen, false},
      {"attributes unknown", ERROR_SHARING_VIOLATION, INVALID_FILE_ATTRIBUTES, Refusal::AtOpen,
       false},
      {"a failing disk", ERROR_CRC, kFile, Refusal::AtDelete, false},
  };
  // INVALID_FILE_ATTRIBUTES has all bits set, so it would pass for a read-only folder if its bits
  // were tested one by one; its row expects that unknown attributes are never taken as in use.
  for (const auto& c : cases) {
    EXPECT_EQ(platform::InUse(c.code, c.attributes, c.where), c.inUse) << c.situation;
  }
}

// DeletePending reads two values because Win32 folds several NT statuses into ERROR_ACCESS_DENIED,
// and only the status tells a pending delete from an access list.
TEST(Verdicts, AnEntryBeingDeletedGoesByItself) {
  // NTSTATUS is a signed LONG and failure codes have the top bit set, so the literal needs the
  // cast to compare equal to what the system stores.
  constexpr LONG kDeletePending = static_cast<LONG>(0xC0000056);
  constexpr LONG kAccessDenied = static_cast<LONG>(0xC0000022);
  const struct {
    const char* situation;
    DWORD code;
    // The thread's last status is not cleared by each call, so it counts only beside
    // ERROR_ACCESS_DENIED, the code it explains. Beside ERROR_SHARING_VIOLATION the same status is
    // stale and is ignored, while ERROR_DELETE_PENDING needs no status at all.
    LONG status;
    bool pending;
  } cases[] = {
      {"Windows: opened while pending (STATUS_DELETE_PENDING read as access denied)",
       ERROR_ACCESS_DENIED, kDeletePending, true},
      {"Windows: an access list", ERROR_ACCESS_DENIED, kAccessDenied, false},
      {"a call that says so itself", ERROR_DELETE_PENDING, 0, true},
      {"Wine: a status left from an earlier call", ERROR_SHARING_VIOLATION, kDeletePending, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::DeletePending(c.code, c.status), c.pending) << c.situation;
  }
}

// The codes that allow the fallback say that the request itself is not understood.
// ERROR_ACCESS_DENIED and ERROR_DIR_NOT_EMPTY are answers about the entry, so they must reach the
// caller as they are, to be judged by it.
TEST(Verdicts, TheClassicDeleteStandsInOnlyWhereThePosixOneIsRefused) {
  const struct {
    const char* situation;
    DWORD code;
    bool fallBack;
  } cases[] = {
      {"Wine 8 (measured)", ERROR_INVALID_PARAMETER, true},
      {"FAT, which has no POSIX semantics", ERROR_NOT_SUPPORTED, true},
      {"Windows before 10 1709, which has no such class", ERROR_INVALID_FUNCTION, true},
      {"Windows: a loaded image", ERROR_ACCESS_DENIED, false},
      {"a folder that is not empty", ERROR_DIR_NOT_EMPTY, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::RefusesPosixDelete(c.code), c.fallBack) << c.situation;
  }
}

TEST(Verdicts, TheShellReadsAPlainFormOrNone) {
  const struct {
    const wchar_t* path;
    // nullopt means that no plain form exists, and is kept apart from an empty string, which could
    // be mistaken for a path.
    std::optional<std::wstring> plain;
  } cases[] = {
      {L"\\\\?\\C:\\Lib\\mwregsvr.exe", L"C:\\Lib\\mwregsvr.exe"},
      {L"\\\\?\\C:\\", L"C:\\"},
      {L"\\\\?\\UNC\\server\\share\\Lib", L"\\\\server\\share\\Lib"},
      {L"C:\\Lib", L"C:\\Lib"},
      {L"\\\\server\\share\\Lib", L"\\\\server\\share\\Lib"},
      // No drive letter names these: never a relative path made of them.
      {L"\\\\?\\Volume{0b2c2d5a-0000-0000-0000-100000000000}\\Lib", std::nullopt},
      {L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\Lib", std::nullopt},
      {L"\\\\?\\C:", std::nullopt},
      {L"\\\\.\\pipe\\x", std::nullopt},
      {L"Lib\\mwregsvr.exe", std::nullopt},
      {L"\\Lib", std::nullopt},
      {L"C:Lib", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::PlainForm(c.path), c.plain)
        << ::testing::PrintToString(std::wstring(c.path));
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
    // The order of the arguments matters: the first is the entry about to be touched, the second
    // the file to keep. Swapped, a folder above the kept file would no longer be found to hold it.
    EXPECT_EQ(platform::Holds(c.resolved, kept), c.holds)
        << ::testing::PrintToString(std::wstring(c.resolved));
  }
  EXPECT_FALSE(platform::Holds(L"\\\\?\\C:\\Lib", L"")) << "no kept file holds nothing";
}

// The full name is preferred, then the short one, and each fits up to a length of 257, a little
// below MAX_PATH (260). So 257 gives Full, 258 with a short name of 40 gives Short, and 1000 with
// one of 258 gives None.
TEST(Verdicts, TheShellIsHandedOnlyAPathItCanTake) {
  const struct {
    std::size_t full;
    // 0 means that there is no short name. It must not pass for one that fits: 300 with 0 gives
    // None, not Short.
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

// An error mistaken for the end would pass a partial listing off as a whole one, so any code not
// known to mean the end has to count as a failure.
TEST(Verdicts, AListingEndsOnlyWhereTheSystemSaysItHoldsNoMore) {
  const struct {
    const char* situation;
    DWORD code;
    // True for the first call on a handle. ERROR_FILE_NOT_FOUND means an empty listing only there;
    // on a later call it means that the folder went away. ERROR_NO_MORE_FILES ends the listing at
    // either.
    bool first;
    bool ended;
  } cases[] = {
      {"either: no more entries (STATUS_NO_MORE_FILES)", ERROR_NO_MORE_FILES, false, true},
      {"either: no more entries at the first call", ERROR_NO_MORE_FILES, true, true},
      {"Windows: a volume's empty root holds nothing (STATUS_NO_SUCH_FILE)", ERROR_FILE_NOT_FOUND,
       true, true},
      {"Windows: the folder gone between two calls", ERROR_FILE_NOT_FOUND, false, false},
      {"Windows: a network folder whose server went away (STATUS_NETWORK_NAME_DELETED)",
       ERROR_NETNAME_DELETED, false, false},
      {"Windows: an unexpected network error", ERROR_UNEXP_NET_ERR, false, false},
      {"Windows: a removed disk (STATUS_DEVICE_NOT_READY)", ERROR_NOT_READY, false, false},
      {"Windows: a disk that fails to read", ERROR_CRC, false, false},
      {"Windows: no memory for the next part", ERROR_NOT_ENOUGH_MEMORY, false, false},
      {"a handle that cannot be listed", ERROR_INVALID_PARAMETER, true, false},
      {"access denied", ERROR_ACCESS_DENIED, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::ListingEnded(c.code, c.first), c.ended) << c.situation;
  }
}

// Both the attribute and the tag must agree: a WOF tag without the reparse attribute counts for
// nothing. The synced folder is no link in kLinkCases either, yet is not served here, so this
// verdict is not simply the opposite of IsLink for reparse points.
TEST(Verdicts, OnlyAReparsePointThatIsNoLinkIsServedByAFilter) {
  const struct {
    const char* situation;
    DWORD attributes;
    DWORD tag;
    bool served;
  } cases[] = {
      {"a plain file", kFile, 0, false},
      {"Windows: a file compressed by Compact OS (IO_REPARSE_TAG_WOF)", kFile | kReparse,
       IO_REPARSE_TAG_WOF, true},
      {"Windows: a deduplicated file (IO_REPARSE_TAG_DEDUP)", kFile | kReparse,
       IO_REPARSE_TAG_DEDUP, true},
      {"Windows: a OneDrive file on demand (IO_REPARSE_TAG_CLOUD_6)", kFile | kReparse, kCloudFile,
       true},
      {"Windows: a symbolic link (IO_REPARSE_TAG_SYMLINK)", kFile | kReparse,
       IO_REPARSE_TAG_SYMLINK, false},
      {"Windows: a junction (IO_REPARSE_TAG_MOUNT_POINT)", kFolder | kReparse,
       IO_REPARSE_TAG_MOUNT_POINT, false},
      {"Windows: a synced folder (IO_REPARSE_TAG_CLOUD)", kFolder | kReparse, IO_REPARSE_TAG_CLOUD,
       false},
      {"a tag without the reparse attribute", kFile, IO_REPARSE_TAG_WOF, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::ServedByFilter(c.attributes, c.tag), c.served) << c.situation;
  }
}

TEST(Verdicts, AFileMovedAsideTakesANameNoLibraryOrRuntimeFileCanHave) {
  // The process IDs include both ends of a DWORD, so that the name is checked at its shortest and
  // at its longest number.
  for (const DWORD process : {DWORD{0}, DWORD{4}, DWORD{0xFFFFFFFF}}) {
    for (const unsigned attempt : {0U, 1U, 99U}) {
      const std::wstring name = platform::AsideName(process, attempt);
      const std::string row = std::to_string(process) + " " + std::to_string(attempt);
      // Only the first eight characters are compared, the length of "Vellicor", and TRUE ignores
      // case as Windows file names do.
      EXPECT_EQ(CompareStringOrdinal(name.c_str(), 8, L"Vellicor", 8, TRUE) == CSTR_EQUAL, false)
          << row;
      // The length is tested first, because the pointer to the last four characters would
      // otherwise lie before the start of a shorter name.
      EXPECT_FALSE(name.size() >= 4 && CompareStringOrdinal(name.c_str() + name.size() - 4, 4,
                                                            L".dll", 4, TRUE) == CSTR_EQUAL)
          << row;
      // The set includes both separators and the colon, so the name stays inside its folder and
      // names no alternate stream.
      EXPECT_EQ(name.find_first_of(L"\\/:*?\"<>|"), std::wstring::npos) << row;
      // A name already taken must be escapable by a further attempt, and two processes at the same
      // attempt must not collide.
      EXPECT_NE(name, platform::AsideName(process, attempt + 1)) << row;
      // For 0xFFFFFFFF the sum wraps to 0, which is well defined for an unsigned DWORD and still
      // has to give a different name.
      EXPECT_NE(name, platform::AsideName(process + 1, attempt)) << row;
    }
  }
}

// The accepted shape is ~Lumedrin-, digits, a hyphen, digits and .deleted, in any case and with
// nothing before or after. Both numbers need at least one digit, so ~Lumedrin--0.deleted and
// ~Lumedrin-12-.deleted fail.
TEST(Verdicts, OnlyANameThatAsideNameMakesIsLeftAside) {
  struct Case {
    const char* name;  // ASCII
    bool aside;
  };
  const Case cases[] = {
      {"~Lumedrin-12-0.deleted", true},
      {"~LUMEDRIN-4294967295-99.DELETED", true},
      {"~Lumedrin-12-0.dll", false},
      {"~Lumedrin-12.deleted", false},
      {"~Lumedrin--0.deleted", false},
      {"~Lumedrin-12-.deleted", false},
      {"~Lumedrin-1x-0.deleted", false},
      {"~Lumedrin-12-0-1.deleted", false},
      {"Lumedrin-12-0.deleted", false},
      {"~Lumedrin-12-0.deleted.txt", false},
      {"", false},
  };
  for (const auto& row : cases) {
    // Copying char by char into a wide string is a correct conversion only for ASCII, which the
    // table keeps to.
    const std::string name = row.name;
    EXPECT_EQ(platform::IsAsideName(std::wstring(name.begin(), name.end())), row.aside) << name;
  }
  // This ties the two functions together: if AsideName changes its shape and IsAsideName does not
  // follow, files moved aside are no longer recognised as such.
  EXPECT_TRUE(platform::IsAsideName(platform::AsideName(4, 99)));
}

// How an open of the name that shares nothing went once the deleter's last
// handle closed.
TEST(Verdicts, ADeleteIsDoneOnlyWhenTheNameIsGoneOrHeldByAnother) {
  struct Case {
    const char* situation;
    // The error code of that open, where ERROR_SUCCESS is the bad case: the name still opens with
    // nothing shared, so the file is there and nobody else holds it.
    DWORD look;
    // The code that the delete as a whole is to report. An open that succeeds turns into
    // ERROR_ACCESS_DENIED, and a code that settles nothing is passed on unchanged rather than
    // taken for success.
    DWORD outcome;
  };
  const Case cases[] = {
      {"Windows and Wine: the name is gone", ERROR_FILE_NOT_FOUND, ERROR_SUCCESS},
      {"either: its folder went with it", ERROR_PATH_NOT_FOUND, ERROR_SUCCESS},
      {"Windows: a scanner holds it, the classic delete pending", ERROR_DELETE_PENDING,
       ERROR_SUCCESS},
      {"Wine: a scanner holds it, the file at its name until it lets go", ERROR_SHARING_VIOLATION,
       ERROR_SUCCESS},
      {"Wine: an immutable host folder kept it, and it opens", ERROR_SUCCESS, ERROR_ACCESS_DENIED},
      {"either: it cannot be told", ERROR_NOT_READY, ERROR_NOT_READY},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(platform::DeleteOutcome(row.look), row.outcome) << row.situation;
  }
}

// A restart's schedule goes by a path: only the very entry held open is
// scheduled by it.
TEST(Verdicts, AScheduleGoesOnlyWhereThePathReachesTheEntryHeld) {
  // Volume 7 with an ID of zeros, whose first element is then set to 1. The variants differ from
  // it in exactly one part each, so a comparison that skips the volume or the ID fails a row.
  platform::FileIdentity held{7, {}};
  held.id[0] = 1;
  platform::FileIdentity other = held;
  other.id[0] = 2;
  platform::FileIdentity otherVolume = held;
  otherVolume.volume = 8;
  struct Case {
    std::optional<platform::FileIdentity> held;
    std::optional<platform::FileIdentity> named;
    const char* situation;
    bool same;
  };
  // The last row is why a plain == on the two optionals would be wrong: two empty optionals
  // compare equal, but two unknown entries are not known to be the same.
  const Case cases[] = {
      {held, held, "the path reaches it", true},
      {held, other, "another file was put at the path", false},
      {held, otherVolume, "the same ID on another volume", false},
      {held, std::nullopt, "nothing is at the path", false},
      {std::nullopt, held, "the held entry cannot say which it is", false},
      {std::nullopt, std::nullopt, "neither can say", false},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(platform::SameEntry(row.held, row.named), row.same) << row.situation;
  }
}

// Wine enforces no access lists, so which opens pass over them is a table:
// each open that Files.cpp makes, with the access it asks for.
TEST(Verdicts, OnlyAFolderOpenedToListItPassesOverItsAccessList) {
  // FILE_OPEN_REPARSE_POINT is in both sets of options, so a link is opened itself and not its
  // target, whatever the open is for.
  constexpr ULONG kOwn = FILE_OPEN_REPARSE_POINT;
  // Backup intent lets a caller that holds the backup privilege read past an access list. It is
  // expected only for a listing that asks for no right to delete or to write; adding DELETE,
  // FILE_WRITE_ATTRIBUTES or FILE_WRITE_DATA brings back kOwn.
  constexpr ULONG kBackup = FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT;
  const struct {
    const char* open;
    ACCESS_MASK access;
    // This cannot be read off the access mask: FILE_LIST_DIRECTORY and FILE_READ_DATA are the same
    // bit, so the look at a deleted name would pass for a listing without the flag.
    bool listing;
    ULONG options;
  } cases[] = {
      {"a file to delete", FILE_READ_ATTRIBUTES | DELETE, false, kOwn},
      {"a read-only file to delete", FILE_READ_ATTRIBUTES | DELETE | FILE_WRITE_ATTRIBUTES, false,
       kOwn},
      {"a look at an entry", FILE_READ_ATTRIBUTES, false, kOwn},
      {"a look at a deleted name", FILE_READ_DATA | FILE_READ_ATTRIBUTES, false, kOwn},
      {"a folder emptied, to delete", DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, false,
       kOwn},
      {"a folder to list", FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY, true, kBackup},
      {"a folder to list, with SYNCHRONIZE", FILE_LIST_DIRECTORY | SYNCHRONIZE, true, kBackup},
      {"a read-only folder to list",
       FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY | FILE_WRITE_ATTRIBUTES, true, kOwn},
      {"a link to a folder, listed and deleted",
       FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY | DELETE, true, kOwn},
      {"a listing open that asks to write", FILE_LIST_DIRECTORY | FILE_WRITE_DATA, true, kOwn},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::RelativeOpenOptions(c.access, c.listing), c.options) << c.open;
  }
}

// A third-party file system's listing is only read where each record lies
// whole inside the buffer. Records are crafted: where each starts, its
// NextEntryOffset and its FileNameLength.
TEST(Verdicts, AListingIsReadOnlyWhereEachRecordFitsTheBuffer) {
  // The bytes before a record's name. sizeof would be too large a minimum, as it also counts the
  // one-character FileName member and padding, and would refuse a short record at the buffer's
  // end.
  constexpr std::size_t kFixed = offsetof(FILE_ID_BOTH_DIR_INFO, FileName);
  struct Record {
    std::size_t at;
    // Counted from the start of this record, not of the buffer; 0 marks the last record.
    ULONG next;
    // In bytes, not characters: 24 stands for twelve UTF-16 units.
    ULONG nameBytes;
  };
  const struct {
    const char* listing;
    std::size_t size;
    std::vector<Record> records;
    // The offsets of the records in order, or nullopt for the whole listing once one record is
    // bad. In "a second name past the end" the first record is sound and is still not returned.
    std::optional<std::vector<std::size_t>> read;
  } cases[] = {
      {"one record", 4096, {{0, 0, 24}}, std::vector<std::size_t>{0}},
      {"two records", 4096, {{0, 128, 24}, {128, 0, 8}}, std::vector<std::size_t>{0, 128}},
      {"a name that ends at the buffer's end",
       kFixed + 16,
       {{0, 0, 16}},
       std::vector<std::size_t>{0}},
      {"a name past the buffer's end", kFixed + 16, {{0, 0, 18}}, std::nullopt},
      {"a name length near 4 GB", 4096, {{0, 0, 0xFFFFFFFE}}, std::nullopt},
      {"a buffer shorter than one record", kFixed - 1, {}, std::nullopt},
      {"a next record past the buffer's end", 4096, {{0, 4096, 8}}, std::nullopt},
      {"a next record whose fixed part crosses the end", 4096, {{0, 4096 - 8, 8}}, std::nullopt},
      {"a second name past the end", 256, {{0, 128, 8}, {128, 0, 64}}, std::nullopt},
      {"a next offset that wraps around", 4096, {{0, 0xFFFFFFF8, 8}}, std::nullopt},
      {"a next offset off the 8-byte grid", 4096, {{0, 130, 8}}, std::nullopt},
  };
  // Two rows aim at arithmetic that wraps. In 32 bits, kFixed plus 0xFFFFFFFE is kFixed - 2 and
  // would seem to fit the buffer. 0xFFFFFFF8 is a multiple of 8, so the grid check lets it through
  // and the bounds check has to stop it.
  for (const auto& c : cases) {
    // The buffer starts zeroed, so fields that a row does not set read as 0, and the row without
    // records tests the size check alone.
    std::vector<unsigned char> buffer(c.size);
    for (const auto& record : c.records) {
      // memcpy writes the two fields at their offsets without forming a pointer to a record in raw
      // bytes, so the crafted layout needs neither a live object nor an aligned one.
      std::memcpy(&buffer[record.at + offsetof(FILE_ID_BOTH_DIR_INFO, NextEntryOffset)],
                  &record.next, sizeof(ULONG));
      std::memcpy(&buffer[record.at + offsetof(FILE_ID_BOTH_DIR_INFO, FileNameLength)],
                  &record.nameBytes, sizeof(ULONG));
    }
    EXPECT_EQ(platform::ListingRecords(buffer.data(), buffer.size()), c.read) << c.listing;
  }
}

// MoveFileExW's delayed delete runs before the network is up: nothing on a
// remote share is scheduled. Wine shows no share here; FileFsDeviceInformation
// as Windows answers it (the redirector's volume: a network file system
// device, FILE_REMOTE_DEVICE) and as it answers for local disks.
TEST(Verdicts, NothingOnARemoteShareIsScheduled) {
  constexpr ULONG kRemote = 0x10;     // FILE_REMOTE_DEVICE
  constexpr ULONG kRemovable = 0x01;  // FILE_REMOVABLE_MEDIA
  const struct {
    const char* volume;
    std::optional<FILE_FS_DEVICE_INFORMATION> device;
    bool reached;
  } cases[] = {
      {"a local NTFS disk", FILE_FS_DEVICE_INFORMATION{FILE_DEVICE_DISK, 0}, true},
      {"a USB stick", FILE_FS_DEVICE_INFORMATION{FILE_DEVICE_DISK, kRemovable}, true},
      {"a virtual disk", FILE_FS_DEVICE_INFORMATION{FILE_DEVICE_VIRTUAL_DISK, 0}, true},
      {"an SMB share (\\\\server\\share, a mapped drive)",
       FILE_FS_DEVICE_INFORMATION{FILE_DEVICE_NETWORK_FILE_SYSTEM, kRemote}, false},
      {"a network device type without the remote flag",
       FILE_FS_DEVICE_INFORMATION{FILE_DEVICE_NETWORK_FILE_SYSTEM, 0}, false},
      {"a DFS namespace", FILE_FS_DEVICE_INFORMATION{FILE_DEVICE_DFS, kRemote}, false},
      {"a third-party redirector on a disk device type",
       FILE_FS_DEVICE_INFORMATION{FILE_DEVICE_DISK, kRemote}, false},
      {"a redirector without the remote flag",
       FILE_FS_DEVICE_INFORMATION{FILE_DEVICE_NETWORK_REDIRECTOR, 0}, false},
      {"no answer from the system", std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::RestartReaches(c.device), c.reached) << c.volume;
  }
}

// The pauses before a refused step is asked again: doubling from 10 ms to at
// most 200 ms, and never past what is left of the run's 2 s.
TEST(Verdicts, ABriefHoldIsWaitedOutWithinTheRunsBudget) {
  const struct {
    // The pause before this one, 0 at the first refusal.
    DWORD previous;
    DWORD left;
    // 0 tells the caller to stop asking. The pause is twice the previous one, capped at 200 and
    // then at what is left: after 160 with 800 left, 320 becomes 200; after 200 with 50 left, it
    // is 50.
    DWORD pause;
  } cases[] = {
      {0, platform::kBriefHoldBudgetMs, 10},
      {10, 1990, 20},
      {80, 1000, 160},
      {160, 800, 200},
      {200, 600, 200},
      {200, 50, 50},
      {0, 5, 5},
      {200, 0, 0},
      {0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::NextPause(c.previous, c.left), c.pause) << c.previous << " " << c.left;
  }
  // However many files are held, the pauses add up to the budget and stop.
  DWORD spent = 0;
  // The pauses run 10, 20, 40, 80 and 160, together 310, then eight of 200, which leaves 90 of the
  // 2000; the last pause is 90 and the next is 0, which ends the loop. As no pause exceeds what is
  // left, the unsigned subtraction cannot wrap.
  for (DWORD pause = 0, left = platform::kBriefHoldBudgetMs;
       (pause = platform::NextPause(pause, left)) != 0; left -= pause) {
    spent += pause;
  }
  // An exact match shows both that the budget is not overrun and that the waiting does not end
  // early with time to spare.
  EXPECT_EQ(spent, platform::kBriefHoldBudgetMs);
}

}  // namespace
