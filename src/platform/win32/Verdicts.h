// Decisions that depend on what the system says, as small pure functions, so
// that one table of cases can test each under Windows' answers and Wine's.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace platform {

/// What the system said of an entry listed as name in a folder.
struct EntryFacts {
  /// The listing's attributes and the entry's own, opened with
  /// FILE_FLAG_OPEN_REPARSE_POINT.
  DWORD attributes = 0;
  /// The reparse tag, where attributes hold FILE_ATTRIBUTE_REPARSE_POINT.
  DWORD reparseTag = 0;
  /// Where the opened entry resolved to; none when no means could say.
  std::optional<std::wstring> resolvedEntry;
  /// Where the folder, opened with its own links resolved, lies; none when no
  /// means could say.
  std::optional<std::wstring> resolvedFolder;
};

/// True when the entry is a link, was reached through one, or cannot be
/// placed. Windows marks a link with a reparse tag that names another place (a
/// name surrogate: a symbolic link, a junction); any other reparse point (a
/// compressed, synced or deduplicated file) is what it holds. Wine reaches
/// what a link points to whatever the flags, and there only a resolved path
/// other than the folder's plus the name tells
/// (EndToEnd.ALinkInsideTheRuntimeFolderIsNeverFollowed). Where neither can
/// be known, the entry counts as a link: what cannot be placed is never
/// followed.
bool IsLink(const EntryFacts& facts, const std::wstring& name);

/// True when path (as given, in its full \\?\ form) is kept (another such
/// path), or a folder that holds it at any depth. Names compare without regard
/// to case.
bool Holds(const std::wstring& path, const std::wstring& kept);

/// Where a delete was refused: by the open for deleting, by the delete of
/// the opened file, or by the open for deleting of a folder already emptied.
enum class Refusal { AtOpen, AtDelete, AtEmptiedFolder };

/// True when deleting a file or folder of these attributes was refused with
/// code, at that step, because another program uses it, which a restart ends:
/// a sharing violation at the open, or access denied by the delete itself (a
/// loaded image: STATUS_CANNOT_DELETE). Access denied at the open is the
/// file's access list, its owner's protection, and never use; nor is a
/// read-only file (protected too) ever in use. A folder is in use only once
/// emptied, where another program holds it without delete sharing (its
/// current folder, say): refused before, its contents were never seen.
bool InUse(DWORD code, DWORD attributes, Refusal where);

/// A run waits out brief holds (a scanner or an indexer reading a file for
/// milliseconds; the classic delete on FAT or SMB, which leaves a file
/// visible until such a holder lets go) for at most this long in all, however
/// many files it deletes, before it schedules anything for the restart.
/// LLVM waits up to 2 s the same way "to defeat badly behaved file system
/// scanners".
inline constexpr DWORD kBriefHoldBudgetMs = 2000;

/// How long to pause before asking again, after a pause of previous ms (0
/// at the first refusal), with left ms of the run's budget unspent: doubling
/// from 10 ms up to 200 ms, never past the budget; 0 when it is spent.
DWORD NextPause(DWORD previous, DWORD left);

/// True when a call failed with code, and the system's own status, because
/// the file or folder is being deleted and goes once its holders let go:
/// Windows reads STATUS_DELETE_PENDING as access denied.
bool DeletePending(DWORD code, LONG status);

/// True when a listing's call for more entries failed with code at its end:
/// ERROR_NO_MORE_FILES, or at the first call ERROR_FILE_NOT_FOUND (a volume's
/// empty root). Any other code (a network folder or a volume gone) cut it short.
bool ListingEnded(DWORD code, bool first);

/// Where each FILE_ID_BOTH_DIR_INFO record of a listing starts in a buffer of
/// size bytes, the system's answer, in order; none when a record does not lie
/// whole inside it (its fixed part and its name, FileNameLength bytes) or its
/// NextEntryOffset leads outside: a file system's malformed listing must not
/// have the caller read past the buffer.
std::optional<std::vector<std::size_t>> ListingRecords(const unsigned char* bytes,
                                                       std::size_t size);

/// True when a file is a reparse point that is no link (compressed, deduplicated,
/// a cloud file): its data only an open without FILE_FLAG_OPEN_REPARSE_POINT reaches.
bool ServedByFilter(DWORD attributes, DWORD reparseTag);

/// True when FileDispositionInfoEx refused the POSIX-semantics delete itself
/// rather than the deleting (Wine, FAT, Windows before 10 1709; the cases of
/// Verdicts.TheClassicDeleteStandsInOnlyWhereThePosixOneIsRefused): the
/// classic FileDispositionInfo is tried.
bool RefusesPosixDelete(DWORD code);

/// The name a file in use is moved aside to in its folder, for the restart to
/// delete: no library's (never ending .dll) nor runtime's (never Vellicor...).
std::wstring AsideName(DWORD process, unsigned attempt);

/// True when name is one that AsideName makes, whatever its letters' case.
bool IsAsideName(const std::wstring& name);

/// What a delete came to, told by an open of the name without any sharing
/// after the deleter's last handle to the file closed (code: how that open
/// went, ERROR_SUCCESS when it opened). ERROR_SUCCESS when the name is gone,
/// or held by another program that shares deleting and goes when that lets
/// go (Windows shows it pending, Wine at its name as a file in use); else
/// why it stays: a file that opens is one the file system kept (Wine accepts
/// a delete that an immutable folder on the Unix side then refuses:
/// RemoveFile.ADeleteTheFileSystemRefusesIsAFailure).
DWORD DeleteOutcome(DWORD code);

/// True when a restart's delete can reach a file on the volume whose device
/// the system described (FileFsDeviceInformation of a handle to the file).
/// MoveFileExW with MOVEFILE_DELAY_UNTIL_REBOOT is documented not to work for
/// a file on a remote share: the delayed operations run before the network is
/// up, and the file would stay for good. A remote device (FILE_REMOTE_DEVICE,
/// or a network or DFS device type), or a device the system did not describe,
/// is never scheduled.
bool RestartReaches(const std::optional<FILE_FS_DEVICE_INFORMATION>& device);

/// True when an open of a path reached the very entry held open: both
/// identities known and the same. A delay-until-reboot schedule goes by a
/// path, and must delete nothing else that was put at it.
bool SameEntry(const std::optional<FileIdentity>& held, const std::optional<FileIdentity>& named);

/// The NtCreateFile options for opening an entry relative to its folder with
/// access: the entry itself (FILE_OPEN_REPARSE_POINT), and
/// FILE_OPEN_FOR_BACKUP_INTENT only for a folder opened to list it. With the
/// backup and restore privileges enabled in the caller's token, that option
/// passes over the access list, so an open that may delete or change anything
/// never carries it: the access list decides, as the file's owner meant.
ULONG RelativeOpenOptions(ACCESS_MASK access, bool folder);

/// The plain form of a path that the shell reads (\\?\C:\x is C:\x and
/// \\?\UNC\server\x \\server\x; a plain full path is itself); none for a path
/// that has no such form (\\?\Volume{...}\x, \\?\GLOBALROOT\x) or is relative.
std::optional<std::wstring> PlainForm(const std::wstring& path);

/// Which name of a path the shell is handed: its plain full form while that
/// fits the shell's limit, else its short (8.3) name where that fits
/// (shortLength 0: there is none), else none at all.
enum class ShellName { Full, Short, None };
ShellName ChooseShellName(std::size_t fullLength, std::size_t shortLength);

}  // namespace platform
