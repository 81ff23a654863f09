// The append file on Windows: the run log, held open for the run.
#include "platform/win32/Win32.h"  // <windows.h> before the other system headers

#include "platform/Platform.h"
#include "platform/win32/Entries.h"

namespace platform {

namespace {

// A byte far past any log's end, locked by every appender around its writes.
// Windows puts each write of a FILE_APPEND_DATA handle whole at the end; under
// Wine, runs at the same time were seen to lose a line without the lock.
constexpr DWORD kAppendLockHigh = 0x40000000;

// How long a run waits for another program that holds the lock, or that opened
// the log sharing only reads: a second at most, in steps of 10 ms.
constexpr int kWaitSteps = 100;
constexpr DWORD kWaitStep = 10;

// The resolved name of the folder that holds path (a full \\?\ path), its
// own links resolved.
std::optional<std::wstring> ResolvedFolderOf(const std::wstring& path) {
  const UniqueHandle folder(CreateFileW(path.substr(0, path.find_last_of(L'\\') + 1).c_str(),
                                        FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return Valid(folder) ? ResolvedName(folder.get()) : std::nullopt;
}

}  // namespace

struct AppendFileState {
  UniqueHandle file;
  bool created = false;
  bool lockWaitedInVain = false;
  std::optional<FileIdentity> identity;  // asked for once, when first needed
  LONGLONG seen = 0;                     // the size at the last look
  LONGLONG left = 0;                     // where this file's last write ended, as far as it knows
};

AppendFile::AppendFile(std::unique_ptr<AppendFileState> state) : state_(std::move(state)) {}
AppendFile::~AppendFile() = default;
AppendFile::AppendFile(AppendFile&&) noexcept = default;
AppendFile& AppendFile::operator=(AppendFile&&) noexcept = default;

Expected<AppendFile> AppendFile::Open(const std::string& path, bool waitForLock) {
  // Append-only access: every write lands at the end, whoever else writes.
  constexpr DWORD kAccess = FILE_READ_DATA | FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  const auto name = ExtendedPath(path);
  if (!name) return name.error();
  auto state = std::make_unique<AppendFileState>();
  state->lockWaitedInVain = !waitForLock;
  // Another run may create the log between the two opens; a name that stays
  // taken without being openable (a dangling link under Wine) is given up on.
  // A reader that shares only reads is waited for a moment: it reads and goes.
  for (int created = 0, shared = 0;;) {
    state->file.reset(
        CreateFileW(name->c_str(), kAccess, kShareAll, nullptr, OPEN_EXISTING, kFlags, nullptr));
    DWORD code = Valid(state->file) ? ERROR_SUCCESS : GetLastError();
    // A log that another program deleted while someone holds it is waited
    // for as a held one: it goes when they let go, and is made anew.
    bool pending = code != ERROR_SUCCESS && LastFailureWasDeletePending(code);
    if (code == ERROR_FILE_NOT_FOUND) {
      state->file.reset(
          CreateFileW(name->c_str(), kAccess, kShareAll, nullptr, CREATE_NEW, kFlags, nullptr));
      code = Valid(state->file) ? ERROR_SUCCESS : GetLastError();
      pending = code != ERROR_SUCCESS && LastFailureWasDeletePending(code);
      state->created = code == ERROR_SUCCESS;
      if (code == ERROR_FILE_EXISTS && ++created < 3) continue;
    }
    if ((code == ERROR_SHARING_VIOLATION || pending) && ++shared < kWaitSteps) {
      Sleep(kWaitStep);
      continue;
    }
    if (code == ERROR_SUCCESS) break;
    SystemError error = Win32Error(code);
    // A file that is there but refused us, as against a name that no file
    // can take (a folder, a link) or a folder that takes no new file. A
    // read-only one counts as one that could not be made anew.
    const DWORD attributes = GetFileAttributesW(name->c_str());
    constexpr DWORD kNoLog =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY;
    error.existingFile =
        !state->created && attributes != INVALID_FILE_ATTRIBUTES && (attributes & kNoLog) == 0;
    return error;
  }
  // A file this open made is an empty regular file of its own making: none
  // of that needs asking. CREATE_NEW makes nothing through a link.
  if (state->created) return AppendFile(std::move(state));
  const auto tagged = AttributesOf(state->file.get());
  LARGE_INTEGER size{};
  if (!tagged || !GetFileSizeEx(state->file.get(), &size)) return Win32Error();
  const OwnAttributes own = *tagged;
  // The log may be a reparse point that is no link (a synced or compressed
  // file); its folder tells whether it was reached through one (Wine shows
  // no link to a file as one).
  if ((own.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      IsLinkEntry(state->file.get(), own, {}, ResolvedFolderOf(*name), LastName(*name))) {
    return SystemError{ERROR_INVALID_PARAMETER, "Not a regular file"};
  }
  // A compressed, deduplicated or cloud file: a handle opened with
  // FILE_FLAG_OPEN_REPARSE_POINT reads and writes the reparse point itself,
  // not the data its filter serves. Opened again through this handle without
  // the flag, as libuv's fs__stat_impl opens such a file again.
  if (ServedByFilter(own.attributes, own.reparseTag)) {
    UniqueHandle served(ReOpenFile(state->file.get(), kAccess, kShareAll, 0));
    if (!Valid(served)) return Win32Error();
    state->file = std::move(served);
  }
  state->seen = state->left = size.QuadPart;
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
// tells neither through the handle: the file stays at its name until its last handle closes.
bool AppendFile::Deleted() {
  FILE_STANDARD_INFO info{};
  const HANDLE file = state_->file.get();
  if (!GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof(info))) return false;
  state_->seen = info.EndOfFile.QuadPart;
  return info.DeletePending != FALSE || info.NumberOfLinks == 0;
}

// The name is opened only when the handle does not say the file was deleted.
AppendFile::Fate AppendFile::Look(const std::string& path) {
  if (Deleted()) return Fate::Deleted;
  const auto name = ExtendedPath(path);
  if (!name) return Fate::Here;
  const UniqueHandle named(CreateFileW(name->c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!Valid(named)) return GetLastError() == ERROR_FILE_NOT_FOUND ? Fate::Moved : Fate::Here;
  const auto own = Identity(), there = IdentityOf(named.get());
  return own && there && !(*own == *there) ? Fate::Moved : Fate::Here;
}

bool AppendFile::ChangedByOthers() const { return state_->seen != state_->left; }

Expected<std::optional<char>> AppendFile::LastByte() const {
  if (state_->seen == 0) return std::optional<char>();
  const auto offset = static_cast<std::uint64_t>(state_->seen - 1);
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  char byte = 0;
  DWORD got = 0;
  if (!ReadFile(state_->file.get(), &byte, 1, &got, &at)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return std::optional<char>();
    return Win32Error();
  }
  return got == 1 ? std::optional<char>(byte) : std::optional<char>();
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

}  // namespace

// The lock is held for the write alone: a run that waits on anything else
// (a tool, a deletion, a listing) keeps no other run waiting meanwhile.
Expected<void> AppendFile::Append(std::string_view data) {
  const HANDLE file = state_->file.get();
  const bool locked = TakeAppendLock(file, state_->lockWaitedInVain);
  // Without the lock another run may append meanwhile: the size before tells
  // whether a partial line is still the last thing in the file.
  LARGE_INTEGER before{};
  const bool sized = locked || GetFileSizeEx(file, &before) != 0;
  DWORD written = 0;
  const bool wrote =
      WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) != 0;
  // A write that stopped short without a failure stopped at the disk's end.
  const DWORD code = wrote ? ERROR_DISK_FULL : GetLastError();
  if (wrote && written == data.size()) {
    if (locked) Unlock(file);
    // Exact when nobody wrote between the last look and this write; else the
    // next look tells others wrote, which is what it is.
    state_->left = state_->seen = state_->seen + written;
    return {};
  }
  // Cut a partial line back, unless someone appended after it meanwhile.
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
