// The append file on Windows: the run log, held open for the run.
#include "platform/win32/Win32.h"  // <windows.h> before the other system headers

#include "platform/Platform.h"
#include "platform/win32/Entries.h"

namespace platform {

namespace {

// A byte far past any log's end, locked by every appender around its writes.
// Windows puts each write of a FILE_APPEND_DATA handle whole at the end; under
// Wine, runs at the same time lost a line without the lock
// (EndToEnd.RunsAtTheSameTimeKeepEveryLineOfEverySection).
constexpr DWORD kAppendLockHigh = 0x40000000;

// How long a run waits for another program that holds the lock, or that opened
// the log sharing only reads: a second at most, in steps of 10 ms.
constexpr int kWaitSteps = 100;
constexpr DWORD kWaitStep = 10;

// NtCreateFile's options for the log: a file, never a folder; a link itself,
// never what it points to (OpenRelative adds synchronous I/O).
constexpr ULONG kLogOptions = FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT;

SystemError NotARegularFile() { return {ERROR_INVALID_PARAMETER, "Not a regular file"}; }

// True when a file that was not opened, at name in folder, is one that is
// there but refused the open, as against a name that no file can take (a
// folder, a link) or a folder that takes no new file. A read-only one counts
// as one that could not be made anew.
bool ExistingFile(HANDLE folder, const std::wstring& name) {
  const auto look = OpenRelative(folder, name, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                                 FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT);
  const auto own = look ? AttributesOf(look->get()) : std::nullopt;
  constexpr DWORD kNoLog =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY;
  return own && (own->attributes & kNoLog) == 0;
}

}  // namespace

struct AppendFileState {
  UniqueHandle file;
  bool created = false;
  bool lockWaitedInVain = false;
  std::optional<FileIdentity> identity;  // asked for once, when first needed
};

AppendFile::AppendFile(std::unique_ptr<AppendFileState> state) : state_(std::move(state)) {}
AppendFile::~AppendFile() = default;
AppendFile::AppendFile(AppendFile&&) noexcept = default;
AppendFile& AppendFile::operator=(AppendFile&&) noexcept = default;

Expected<AppendFile> AppendFile::Open(const Folder& folder, const std::string& name,
                                      bool waitForLock) {
  // Append-only access: every write lands at the end, whoever else writes.
  constexpr DWORD kAccess = FILE_READ_DATA | FILE_APPEND_DATA | FILE_READ_ATTRIBUTES;
  const auto wide = Widen(name);
  if (!wide) return wide.error();
  const HANDLE in = folder.State().handle.get();
  auto state = std::make_unique<AppendFileState>();
  state->lockWaitedInVain = !waitForLock;
  // Another run may create the log between the two opens; a name that stays
  // taken without being openable (a dangling link under Wine:
  // EndToEnd.ALinkAtTheLogsNameEndsTheRunAndTouchesNothing) is given up on.
  // A reader that shares only reads is waited for a moment: it reads and goes.
  for (int created = 0, shared = 0;;) {
    auto opened = OpenRelative(in, *wide, kAccess, kShareAll, FILE_OPEN, kLogOptions);
    if (!opened && opened.error().code == ERROR_FILE_NOT_FOUND) {
      opened = OpenRelative(in, *wide, kAccess, kShareAll, FILE_CREATE, kLogOptions);
      state->created = static_cast<bool>(opened);
      if (!opened && opened.error().code == ERROR_ALREADY_EXISTS && ++created < 3) continue;
    }
    if (opened) {
      state->file = std::move(*opened);
      break;
    }
    // A log that another program deleted while someone holds it is waited
    // for as a held one: it goes when they let go, and is made anew.
    const DWORD code = opened.error().code;
    if ((code == ERROR_SHARING_VIOLATION || code == ERROR_DELETE_PENDING) &&
        ++shared < kWaitSteps) {
      Sleep(kWaitStep);
      continue;
    }
    SystemError error = opened.error();
    error.existingFile = ExistingFile(in, *wide);
    return error;
  }
  // A file this open made is an empty regular file of its own making: none
  // of that needs asking. FILE_CREATE makes nothing through a link.
  if (state->created) return AppendFile(std::move(state));
  const auto own = AttributesOf(state->file.get());
  FILE_STANDARD_INFO standard{};
  if (!own || !GetFileInformationByHandleEx(state->file.get(), FileStandardInfo, &standard,
                                            sizeof(standard))) {
    return Win32Error();
  }
  // The log may be a reparse point that is no link (a synced or compressed
  // file); its folder tells whether it was reached through one (Wine shows
  // no link to a file as one). A file with another name too (a hard link)
  // would take the lines to wherever that other name lies. Windows has no
  // pipe at a file's name; Wine opens a Unix FIFO there as a file, whose
  // writes go into the pipe and block once it is full
  // (AppendFileTest.RefusesAPipeOrAFileWithAnotherName).
  if (IsLinkEntry(state->file.get(), *own, {}, folder.State(), *wide) ||
      standard.NumberOfLinks > 1 || GetFileType(state->file.get()) != FILE_TYPE_DISK) {
    return NotARegularFile();
  }
  // A compressed, deduplicated or cloud file: a handle opened with
  // FILE_OPEN_REPARSE_POINT reads and writes the reparse point itself, not
  // the data its filter serves. Opened again through this handle without
  // it, as libuv's fs__stat_impl opens such a file again.
  if (ServedByFilter(own->attributes, own->reparseTag)) {
    UniqueHandle served(ReOpenFile(state->file.get(), kAccess | SYNCHRONIZE, kShareAll, 0));
    if (!Valid(served)) return Win32Error();
    state->file = std::move(served);
  }
  return AppendFile(std::move(state));
}

bool AppendFile::Created() const { return state_->created; }

std::optional<FileIdentity> AppendFile::Identity() const {
  if (!state_->identity) state_->identity = IdentityOf(state_->file.get());
  return state_->identity;
}

bool AppendFile::WaitsForLock() const { return !state_->lockWaitedInVain; }

// Windows deletes a file that another handle holds either at once (POSIX semantics: no links
// are left) or at its last close (pending meanwhile; every open of its name is refused). Wine
// tells neither through the handle: the file stays at its name until its last handle closes
// (AppendFileTest.SaysItIsDeletedWhereTheSystemTells).
bool AppendFile::Deleted() {
  FILE_STANDARD_INFO info{};
  if (!GetFileInformationByHandleEx(state_->file.get(), FileStandardInfo, &info, sizeof(info))) {
    return false;
  }
  return info.DeletePending != FALSE || info.NumberOfLinks == 0;
}

// The name is opened only when the handle does not say the file was deleted.
AppendFile::Fate AppendFile::Look(const Folder& folder, const std::string& name) {
  if (Deleted()) return Fate::Deleted;
  const auto wide = Widen(name);
  if (!wide) return Fate::Here;
  const auto named = OpenRelative(folder.State().handle.get(), *wide, FILE_READ_ATTRIBUTES,
                                  kShareAll, FILE_OPEN, FILE_OPEN_REPARSE_POINT);
  if (!named) return named.error().code == ERROR_FILE_NOT_FOUND ? Fate::Moved : Fate::Here;
  const auto own = Identity(), there = IdentityOf(named->get());
  return own && there && !(*own == *there) ? Fate::Moved : Fate::Here;
}

namespace {

OVERLAPPED AppendLockAt() {
  OVERLAPPED at{};
  at.OffsetHigh = kAppendLockHigh;
  return at;
}

// Takes the lock, waiting a second at most, and once waited in vain no more:
// another program that holds it (or every byte) must not hold the run up; the
// line then goes without it, at the end all the same, as FILE_APPEND_DATA promises.
bool TakeAppendLock(HANDLE file, bool& waitedInVain) {
  const int attempts = waitedInVain ? 1 : kWaitSteps;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    OVERLAPPED at = AppendLockAt();
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      return true;
    }
    if (attempt + 1 < attempts) Sleep(kWaitStep);
  }
  waitedInVain = true;
  return false;
}

void Unlock(HANDLE file) {
  OVERLAPPED at = AppendLockAt();
  UnlockFileEx(file, 0, 1, 0, &at);
}

// The file's last byte, read through handle; none when the file is empty.
Expected<std::optional<char>> LastByte(HANDLE file) {
  FILE_STANDARD_INFO info{};
  if (!GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof(info))) {
    return Win32Error();
  }
  if (info.EndOfFile.QuadPart == 0) return std::optional<char>();
  const auto offset = static_cast<std::uint64_t>(info.EndOfFile.QuadPart - 1);
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  char byte = 0;
  DWORD got = 0;
  if (!ReadFile(file, &byte, 1, &got, &at)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return std::optional<char>();
    return Win32Error();
  }
  return got == 1 ? std::optional<char>(byte) : std::optional<char>();
}

}  // namespace

// The lock is held for the write alone: a run that waits on anything else
// (a tool, a deletion, a listing) keeps no other run waiting meanwhile.
Expected<void> AppendFile::Append(std::string_view data, Joint joint) {
  const HANDLE file = state_->file.get();
  const bool locked = TakeAppendLock(file, state_->lockWaitedInVain);
  // The last byte is read under the lock, so that of two runs only the first
  // ends a last line that lacked its line end.
  std::string joined;
  if (joint) {
    const auto last = LastByte(file);
    if (!last) {
      if (locked) Unlock(file);
      return last.error();
    }
    joined = joint(*last);
    joined += data;
    data = joined;
  }
  // Without the lock another run may append meanwhile: the size before tells
  // whether a partial write is still the last thing in the file.
  LARGE_INTEGER before{};
  const bool sized = locked || GetFileSizeEx(file, &before) != 0;
  DWORD written = 0;
  const bool wrote =
      WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) != 0;
  // A write that stopped short without a failure stopped at the disk's end.
  const DWORD code = wrote ? ERROR_DISK_FULL : GetLastError();
  if (wrote && written == data.size()) {
    if (locked) Unlock(file);
    return {};
  }
  // Cut a partial write back, unless someone appended after it meanwhile.
  LARGE_INTEGER after{};
  if (written > 0 && sized && GetFileSizeEx(file, &after) &&
      (locked || after.QuadPart == before.QuadPart + written)) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = after.QuadPart - written;
    const UniqueHandle writer(ReOpenFile(file, GENERIC_WRITE, kShareAll, 0));
    if (Valid(writer))
      SetFileInformationByHandle(writer.get(), FileEndOfFileInfo, &end, sizeof(end));
  }
  if (locked) Unlock(file);
  return Win32Error(code);
}

}  // namespace platform
