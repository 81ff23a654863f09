// Opening files and folders relative to a held folder, listing a folder
// through its handle, judging what was opened, and deleting it: what the
// Windows file calls (Files.cpp) and the removal (Remover.cpp) share.
#pragma once

#include "platform/win32/Win32.h"  // <windows.h> before the other system headers

#include <winternl.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/win32/Verdicts.h"

namespace platform {

inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

/// What is left of the run's wait for brief holds (kBriefHoldBudgetMs): it
/// lives with the folder the run holds for all its deletes.
class BriefHolds {
 public:
  /// A step was refused: a wait for it starts now.
  void Begin();
  /// Charges the time since Begin or the last Pause (the sleep and the step
  /// asked again, both) and sleeps a little before the step is asked again:
  /// true when it did, false when the run's whole wait is spent.
  bool Pause();

 private:
  DWORD left_ = kBriefHoldBudgetMs;
  DWORD previous_ = 0;
  ULONGLONG mark_ = 0;
};

/// A folder held open for the run (Folder): a handle that lists it and reaches
/// its entries, with the path it was opened by, which file it is, and where
/// it lies.
struct FolderState {
  std::wstring path;                             // its full \\?\ form, as opened
  UniqueHandle handle;                           // FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES
  mutable std::optional<FileIdentity> identity;  // asked for once, when first needed
  // Where it lies, its own links resolved; asked again where an entry seems
  // to lie elsewhere (IsLinkEntry), since the folder may have been renamed.
  mutable std::optional<std::wstring> resolved;
  // The wait for brief holds of every delete made through this folder.
  mutable BriefHolds briefHolds;
};

/// The attributes and reparse tag of what handle holds open.
struct OwnAttributes {
  DWORD attributes = 0;
  DWORD reparseTag = 0;
};
std::optional<OwnAttributes> AttributesOf(HANDLE handle);

/// Where the system resolved an open file or folder to, links and all, as the
/// object manager names it; none when it cannot say. One means for every
/// handle, so that two answers compare, and one that answers past MAX_PATH,
/// where Wine's GetFinalPathNameByHandleW fails
/// (EndToEnd.LinksInALibraryFolderPastThePathLimitAreNeverFollowed).
std::optional<std::wstring> ResolvedName(HANDLE handle);
/// The last name in path: what follows its last separator.
std::wstring LastName(const std::wstring& path);

/// True when handle, opened as name in folder, is a link, was reached
/// through one, or cannot be placed. listed: what the folder's listing said
/// of it, if anything.
bool IsLinkEntry(HANDLE handle, const OwnAttributes& own, const OwnAttributes& listed,
                 const FolderState& folder, const std::wstring& name);

/// Which file a handle holds, whatever name reached it: its volume's serial
/// and its 128-bit ID, or its 64-bit index where the system has no FileIdInfo.
std::optional<FileIdentity> IdentityOf(HANDLE handle);

/// What the system says of the device that holds the volume of what handle
/// holds open (FileFsDeviceInformation); none when it does not answer.
std::optional<FILE_FS_DEVICE_INFORMATION> DeviceOf(HANDLE handle);

/// The Win32 code of an NT status; STATUS_DELETE_PENDING is ERROR_DELETE_PENDING,
/// where RtlNtStatusToDosError reads it as access denied.
DWORD CodeOf(NTSTATUS status);

/// NtCreateFile of name with RootDirectory set to the folder handle folder:
/// no path limit on the way, and with OBJ_DONT_REPARSE, where the system has
/// it, no link met on the way followed. disposition and options as
/// NtCreateFile takes them.
Expected<UniqueHandle> OpenRelative(HANDLE folder, const std::wstring& name, ACCESS_MASK access,
                                    ULONG share, ULONG disposition, ULONG options);

/// True when the last failed call met a file or folder that is being deleted
/// (once its holders let go), which no open reaches meanwhile.
bool LastFailureWasDeletePending(DWORD code);

/// Deletes what handle holds open (DELETE access), a read-only file too: at
/// once where the system takes a POSIX-semantics delete, which frees the name
/// even while another program holds the file; else the classic way, when its
/// last handle closes (a read-only file then stays read-only when that
/// fails). ERROR_SUCCESS, or why not.
DWORD MarkForDeletion(HANDLE handle, DWORD attributes);

/// Not there: nothing at the name or on the way to it, a file where a folder
/// was named (ERROR_DIRECTORY; Wine says ERROR_INVALID_NAME), a name that no
/// file can have, or a file being deleted, which no open reaches any more.
bool IsMissing(DWORD code);

/// An entry of a folder as its listing gave it; a link may show as one there
/// even where opening it says otherwise (a folder link under Wine:
/// EndToEnd.ALinkInsideTheRuntimeFolderIsNeverFollowed).
struct ListedEntry {
  std::wstring name;
  OwnAttributes attributes;
  LONGLONG written = 0;
};

/// What an open in a folder is for: a look or a delete, which the entry's
/// access list decides; or a folder's listing (RelativeOpenOptions).
enum class OpenFor { Entry, Listing };

/// NtCreateFile of name relative to the folder handle folder (OpenRelative,
/// FILE_OPEN): the entry itself, never what a link there points to, shared
/// with everyone unless share says otherwise.
Expected<UniqueHandle> OpenIn(HANDLE folder, const std::wstring& name, ACCESS_MASK access,
                              ULONG share = kShareAll, OpenFor purpose = OpenFor::Entry);

/// name below the folder path, with one separator between them (a volume's
/// root ends in one already).
std::wstring Child(const std::wstring& folder, const std::wstring& name);

/// The entries of the folder handle folder, read by GetFileInformationByHandleEx
/// (FileIdBothDirectoryInfo, from the start each time); an
/// error when the listing fails, at once or part-way, or when the file system
/// answers with a record that does not fit the buffer (ERROR_INVALID_DATA).
Expected<std::vector<ListedEntry>> ListEntries(HANDLE folder);

}  // namespace platform
