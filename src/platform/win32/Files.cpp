// Files and folders on Windows.
#include "platform/win32/Win32.h"  // <windows.h> before the other system headers

#include <vector>

#include "platform/Platform.h"
#include "platform/win32/Verdicts.h"

namespace platform {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kFolderOrLink = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;

struct FindCloser {
  void operator()(HANDLE handle) const {
    if (handle != INVALID_HANDLE_VALUE) FindClose(handle);
  }
};
using UniqueSearch = std::unique_ptr<void, FindCloser>;

// Not there: nothing at the name or on the way to it, a file where a folder
// was named (ERROR_DIRECTORY; Wine says ERROR_INVALID_NAME), or a name that
// no file can have.
bool IsMissing(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
         code == ERROR_INVALID_NAME || code == ERROR_DIRECTORY;
}

// --- Links ---
// Windows shows a link as a reparse point, and FILE_FLAG_OPEN_REPARSE_POINT
// opens the link itself. Wine shows a Unix link to a file as that file, and
// opens what a link points to whatever the flags: there only the path the
// system resolved an open entry to tells it was reached through a link.

// The path the system resolved an open file or folder to, links and all.
std::wstring ResolvedPath(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(
        handle, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length + 1);
  }
}

// Opens path (a file or a folder) to look at it, never to read or change it;
// this is allowed whoever holds it open. linksResolved: a link at path opens
// what it points to, as a folder whose entries are judged must.
UniqueHandle OpenToLookAt(const std::wstring& path, bool linksResolved = false) {
  const DWORD flags =
      FILE_FLAG_BACKUP_SEMANTICS | (linksResolved ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  return UniqueHandle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                  OPEN_EXISTING, flags, nullptr));
}

// The last name in path: what follows its last separator (all of it when it has none).
std::wstring LastName(const std::wstring& path) {
  return path.substr(path.find_last_of(L"\\/:") + 1);
}

// The resolved path of what path names, links resolved; empty when it cannot be known.
std::wstring ResolvedPathOf(const std::wstring& path) {
  const UniqueHandle handle = OpenToLookAt(path, true);
  return Valid(handle) ? ResolvedPath(handle.get()) : std::wstring();
}

// The resolved path of the folder that holds path (the part up to its last
// separator; none: the current folder); empty when it cannot be known.
std::wstring ResolvedFolderOf(const std::wstring& path) {
  const auto last = path.find_last_of(L"\\/:");
  std::wstring folder = last == std::wstring::npos ? L"." : path.substr(0, last + 1);
  if (!folder.empty() && folder.back() == L':') folder += L'.';
  return ResolvedPathOf(folder);
}

// True when entry, opened as name in the folder that resolves to folder, was
// reached through a link.
bool ReachedThroughLink(HANDLE entry, const std::wstring& folder, const std::wstring& name) {
  return IsLink(0, ResolvedPath(entry), folder, name);
}

// The attributes of what handle holds open.
bool Attributes(HANDLE handle, DWORD& attributes) {
  FILE_BASIC_INFO info{};
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof(info))) return false;
  attributes = info.FileAttributes;
  return true;
}

// --- Tree removal ---

// The first failure of a tree removal, which goes on past it to remove what it can.
class FirstError {
 public:
  /// Keeps the last error as the failure when ok is false and none was kept; gives ok back.
  bool Check(bool ok) {
    if (!ok) Fail(GetLastError());
    return ok;
  }
  /// Keeps code as the failure when none was kept.
  void Fail(DWORD code) {
    if (code_ == ERROR_SUCCESS) code_ = code != ERROR_SUCCESS ? code : ERROR_GEN_FAILURE;
  }
  Expected<void> Result() const {
    if (code_ == ERROR_SUCCESS) return {};
    return Win32Error(code_);
  }

 private:
  DWORD code_ = ERROR_SUCCESS;
};

// Opens the entry at path itself for deleting, never what a link there points
// to, with no more access than that needs, so that a program holding it open
// without sharing its data does not stop the delete. listed: what the folder
// listing said of it; a read-only entry needs its flag cleared, a folder its
// listing. pinned: nobody may move or delete it while it is open, so that a
// folder being emptied cannot be swapped for a link.
UniqueHandle OpenEntry(const std::wstring& path, DWORD listed, bool pinned) {
  DWORD access = DELETE | FILE_READ_ATTRIBUTES;
  if ((listed & FILE_ATTRIBUTE_READONLY) != 0) access |= FILE_WRITE_ATTRIBUTES;
  if ((listed & FILE_ATTRIBUTE_DIRECTORY) != 0) access |= FILE_LIST_DIRECTORY;
  return UniqueHandle(CreateFileW(
      path.c_str(), access, pinned ? FILE_SHARE_READ | FILE_SHARE_WRITE : kShareAll, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// Deletes what handle holds open, once the last handle to it is closed. A
// read-only file is deleted too, as the shell's own folder deletion does.
bool MarkForDeletion(HANDLE handle, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    FILE_BASIC_INFO info{};
    info.FileAttributes = attributes & ~FILE_ATTRIBUTE_READONLY;
    if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(handle, FileBasicInfo, &info, sizeof(info))) return false;
  }
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                    sizeof(disposition)) != 0;
}

// An entry of a folder as its listing gives it; a link may show as one there
// even where opening it says otherwise.
struct ListedEntry {
  std::wstring name;
  DWORD attributes = 0;
};

// The entries of the folder open as handle, read through that handle, since
// a pinned folder cannot be opened again to list it.
std::optional<std::vector<ListedEntry>> ListEntries(HANDLE folder) {
  std::vector<ListedEntry> entries;
  constexpr DWORD kBytes = 64 << 10;
  std::vector<std::uint64_t> buffer(kBytes / sizeof(std::uint64_t));  // aligned for the records
  auto kind = FileIdBothDirectoryRestartInfo;
  while (GetFileInformationByHandleEx(folder, kind, buffer.data(), kBytes)) {
    kind = FileIdBothDirectoryInfo;
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
    for (;;) {
      const auto* record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes);
      std::wstring name(record->FileName, record->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..")
        entries.push_back({std::move(name), record->FileAttributes});
      if (record->NextEntryOffset == 0) break;
      bytes += record->NextEntryOffset;
    }
  }
  if (GetLastError() != ERROR_NO_MORE_FILES) return std::nullopt;
  return entries;
}

enum class EntryKind { File, Folder, Link };

// An entry of a tree, open, with what the system says of it.
struct Entry {
  UniqueHandle handle;
  DWORD attributes = 0;
  std::wstring resolved;
  EntryKind kind = EntryKind::File;
};

// Opens folder\name (listed: as the listing showed it) and judges what it is.
// The folder's own links are resolved in resolvedFolder.
std::optional<Entry> OpenTreeEntry(const std::wstring& folder, const std::wstring& resolvedFolder,
                                   const ListedEntry& listed, bool pinned, FirstError& failure) {
  Entry entry;
  entry.handle = OpenEntry(folder + L"\\" + listed.name, listed.attributes, pinned);
  if (!failure.Check(Valid(entry.handle) && Attributes(entry.handle.get(), entry.attributes))) {
    return std::nullopt;
  }
  entry.resolved = ResolvedPath(entry.handle.get());
  if (IsLink(entry.attributes | listed.attributes, entry.resolved, resolvedFolder, listed.name)) {
    entry.kind = EntryKind::Link;
  } else if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    entry.kind = EntryKind::Folder;
  }
  return entry;
}

// Deletes a file, or a link itself, unless it is the kept file. A handle that
// holds what a link points to (Wine opens no link itself) is left alone: that
// would delete the target.
void Delete(const Entry& entry, const std::wstring& kept, FirstError& failure) {
  if (entry.kind == EntryKind::Link && (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    failure.Fail(ERROR_NOT_SUPPORTED);
  } else if (entry.kind == EntryKind::File && Holds(entry.resolved, kept)) {
    failure.Fail(ERROR_SHARING_VIOLATION);
  } else {
    failure.Check(MarkForDeletion(entry.handle.get(), entry.attributes));
  }
}

// A folder being emptied, held open (pinned) while it is.
struct Level {
  std::wstring path;
  Entry entry;
  std::vector<ListedEntry> folders;  // subfolders left to empty
};

// Opens folder\name pinned: a real folder becomes a level to empty, anything
// else (a file, a link) is deleted at once.
std::optional<Level> Enter(const std::wstring& folder, const std::wstring& resolvedFolder,
                           const ListedEntry& listed, const std::wstring& kept,
                           FirstError& failure) {
  auto opened = OpenTreeEntry(folder, resolvedFolder, listed, true, failure);
  if (!opened) return std::nullopt;
  if (opened->kind != EntryKind::Folder) {
    Delete(*opened, kept, failure);
    return std::nullopt;
  }
  Level level{folder + L"\\" + listed.name, std::move(*opened), {}};
  const auto entries = ListEntries(level.entry.handle.get());
  if (!failure.Check(entries.has_value())) return level;
  // Files and links go at once; subfolders are entered one at a time later.
  for (const auto& entryListed : *entries) {
    const auto entry = OpenTreeEntry(level.path, level.entry.resolved, entryListed, false, failure);
    if (!entry) continue;
    if (entry->kind == EntryKind::Folder) {
      level.folders.push_back(entryListed);
    } else {
      Delete(*entry, kept, failure);
    }
  }
  return level;
}

// A folder whose remains are scheduled for the next restart: listed first,
// then scheduled after everything in it.
struct PendingFolder {
  std::wstring path;
  std::wstring resolved;
  bool holdsKept = false;
  bool listed = false;
};

// Has the entry at path deleted at the next restart or, a folder, puts it on
// folders to be listed first. Never a link, nor the kept file.
void ScheduleEntry(const std::wstring& path, const std::wstring& resolvedFolder,
                   const ListedEntry& listed, const std::wstring& kept,
                   std::vector<PendingFolder>& folders, FirstError& failure) {
  const UniqueHandle handle = OpenToLookAt(path);
  DWORD attributes = 0;
  if (!failure.Check(Valid(handle) && Attributes(handle.get(), attributes))) return;
  const std::wstring resolved = ResolvedPath(handle.get());
  if (IsLink(attributes | listed.attributes, resolved, resolvedFolder, listed.name)) {
    failure.Fail(ERROR_NOT_SUPPORTED);
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    folders.push_back({path, resolved, Holds(resolved, kept)});
  } else if (Holds(resolved, kept)) {
    failure.Fail(ERROR_SHARING_VIOLATION);
  } else {
    failure.Check(MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != 0);
  }
}

}  // namespace

bool IsRegularFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsMissing(const SystemError& failure) { return IsMissing(DWORD{failure.code}); }

Expected<void> RemoveFile(const std::string& path) {
  const std::wstring name = WidePath(path);
  const UniqueHandle entry = OpenEntry(name, 0, false);
  DWORD attributes = 0;
  if (!Valid(entry) || !Attributes(entry.get(), attributes)) return Win32Error();
  // As DeleteFile: never a folder, nor a read-only file; never through a link.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return Win32Error(ERROR_ACCESS_DENIED);
  }
  const bool link =
      IsLink(attributes, ResolvedPath(entry.get()), ResolvedFolderOf(name), LastName(name));
  // Wine opens what a link points to: deleting through that handle would delete the target.
  if (link && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return Win32Error(ERROR_NOT_SUPPORTED);
  }
  if (!MarkForDeletion(entry.get(), attributes)) return Win32Error();
  return {};
}

Expected<void> RemoveFileAtRestart(const std::string& path, const SystemError& failure) {
  const std::wstring name = WidePath(path);
  const UniqueHandle entry = OpenToLookAt(name);
  DWORD attributes = 0;
  if (!Valid(entry) || !Attributes(entry.get(), attributes)) return Win32Error();
  if (!InUse(failure.code, attributes) ||
      IsLink(attributes, ResolvedPath(entry.get()), ResolvedFolderOf(name), LastName(name))) {
    return failure;
  }
  if (!MoveFileExW(name.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) return Win32Error();
  return {};
}

namespace {

// The tree at path, as its parent's path (as given and resolved) and its
// listing, with the kept file's resolved path; or why not.
struct TreeRoot {
  std::wstring parent;
  std::wstring resolvedParent;
  ListedEntry listed;
  std::wstring kept;
};
Expected<TreeRoot> FindRoot(const std::string& path, const std::string& keep) {
  if (path.empty()) return Win32Error(ERROR_PATH_NOT_FOUND);
  const std::wstring root = ExtendedPath(path);
  const auto last = root.find_last_of(L'\\');
  if (last == std::wstring::npos) return Win32Error(ERROR_INVALID_NAME);
  WIN32_FIND_DATAW found{};
  const UniqueSearch search(FindFirstFileW(root.c_str(), &found));
  if (search.get() == INVALID_HANDLE_VALUE) return Win32Error();
  const std::wstring parent = root.substr(0, last);
  return TreeRoot{parent,
                  ResolvedPathOf(parent + L"\\"),
                  {root.substr(last + 1), found.dwFileAttributes},
                  keep.empty() ? std::wstring() : ResolvedPathOf(WidePath(keep))};
}

}  // namespace

// Our own removal, not the shell's: the shell's goes through a link to a
// folder and deletes what it points to, and it may show a dialog. Depth-first
// without recursion; every folder on the way down stays open and pinned.
Expected<void> RemoveTree(const std::string& path, const std::string& keep) {
  const auto root = FindRoot(path, keep);
  if (!root) return root.error();
  const std::wstring& kept = root->kept;
  FirstError failure;
  std::vector<Level> levels;
  if (auto top = Enter(root->parent, root->resolvedParent, root->listed, kept, failure)) {
    levels.push_back(std::move(*top));
  }
  while (!levels.empty()) {
    Level& level = levels.back();
    if (!level.folders.empty()) {
      const ListedEntry child = level.folders.back();
      level.folders.pop_back();
      if (auto next = Enter(level.path, level.entry.resolved, child, kept, failure)) {
        levels.push_back(std::move(*next));
      }
      continue;
    }
    // A folder that holds the kept file is not empty, and stays.
    if (Holds(level.entry.resolved, kept)) {
      failure.Fail(ERROR_DIR_NOT_EMPTY);
    } else {
      failure.Check(MarkForDeletion(level.entry.handle.get(), level.entry.attributes));
    }
    levels.pop_back();  // closing the handle deletes the folder
  }
  return failure.Result();
}

// Files first, each folder after everything in it, the top one last: the
// order in which the restart deletes them, so that each folder is empty by then.
Expected<void> RemoveTreeAtRestart(const std::string& path, const std::string& keep) {
  const auto root = FindRoot(path, keep);
  if (!root) return root.error();
  const std::wstring& kept = root->kept;
  FirstError failure;
  std::vector<PendingFolder> folders;
  ScheduleEntry(root->parent + L"\\" + root->listed.name, root->resolvedParent, root->listed, kept,
                folders, failure);
  while (!folders.empty()) {
    if (folders.back().listed) {
      const PendingFolder folder = std::move(folders.back());
      folders.pop_back();
      if (folder.holdsKept) {
        failure.Fail(ERROR_DIR_NOT_EMPTY);
      } else {
        failure.Check(MoveFileExW(folder.path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != 0);
      }
      continue;
    }
    folders.back().listed = true;
    const PendingFolder folder = folders.back();  // the pushes below may move it
    WIN32_FIND_DATAW found{};
    const UniqueSearch search(FindFirstFileW((folder.path + L"\\*").c_str(), &found));
    if (!failure.Check(search.get() != INVALID_HANDLE_VALUE)) continue;
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      ScheduleEntry(folder.path + L"\\" + name, folder.resolved, {name, found.dwFileAttributes},
                    kept, folders, failure);
    } while (FindNextFileW(search.get(), &found));
  }
  return failure.Result();
}

Expected<std::vector<StampedFile>> ListFiles(const std::string& folder, const std::string& prefix,
                                             const std::string& extension) {
  std::vector<StampedFile> files;
  WIN32_FIND_DATAW found{};
  const std::wstring pattern = WidePath(folder + prefix + "*." + extension);
  const UniqueSearch search(FindFirstFileW(pattern.c_str(), &found));
  if (search.get() == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (IsMissing(code)) return files;
    return Win32Error(code);
  }
  const std::wstring folderPart = pattern.substr(0, pattern.find_last_of(L"\\/:") + 1);
  const std::wstring resolvedFolder = ResolvedFolderOf(pattern);
  do {
    // Neither a folder nor a link named like a library is one.
    if ((found.dwFileAttributes & kFolderOrLink) != 0) continue;
    const UniqueHandle entry = OpenToLookAt(folderPart + found.cFileName);
    if (Valid(entry) && ReachedThroughLink(entry.get(), resolvedFolder, found.cFileName)) continue;
    // Not FileTimeToDosDateTime: it fails outside 1980..2107, where the
    // stamp must still keep its order.
    FILETIME local{};
    SYSTEMTIME parts{};
    std::uint32_t stamp = 0;
    if (FileTimeToLocalFileTime(&found.ftLastWriteTime, &local) &&
        FileTimeToSystemTime(&local, &parts)) {
      stamp = PackDosDateTime(parts.wYear, parts.wMonth, parts.wDay, parts.wHour, parts.wMinute,
                              parts.wSecond);
    }
    files.push_back({Narrow(found.cFileName), stamp});
  } while (FindNextFileW(search.get(), &found));
  return files;
}

// --- The append file ----------------------------------------------------------

struct AppendFileState {
  UniqueHandle file;
  bool created = false;
  bool lockWaitedInVain = false;
};

AppendFile::AppendFile(std::unique_ptr<AppendFileState> state) : state_(std::move(state)) {}
AppendFile::~AppendFile() = default;
AppendFile::AppendFile(AppendFile&&) noexcept = default;
AppendFile& AppendFile::operator=(AppendFile&&) noexcept = default;

Expected<AppendFile> AppendFile::Open(const std::string& path, bool waitForLock) {
  // Append-only access: every write lands at the end, whoever else writes.
  constexpr DWORD kAccess = FILE_READ_DATA | FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  const std::wstring name = WidePath(path);
  // Another run may create the log between the two opens; a name that stays
  // taken without being openable (a dangling link under Wine) is given up on.
  for (int attempt = 0;; ++attempt) {
    auto state = std::make_unique<AppendFileState>();
    state->lockWaitedInVain = !waitForLock;
    state->file.reset(
        CreateFileW(name.c_str(), kAccess, kShareAll, nullptr, OPEN_EXISTING, kFlags, nullptr));
    if (!Valid(state->file) && GetLastError() == ERROR_FILE_NOT_FOUND) {
      state->file.reset(
          CreateFileW(name.c_str(), kAccess, kShareAll, nullptr, CREATE_NEW, kFlags, nullptr));
      if (!Valid(state->file) && GetLastError() == ERROR_FILE_EXISTS && attempt < 3) continue;
      state->created = true;
    }
    if (!Valid(state->file)) {
      SystemError error = Win32Error();
      // A file that is there but refused us, as against a name that no file
      // can take (a folder, a link) or a folder that takes no new file. A
      // read-only one counts as one that could not be made anew.
      const DWORD attributes = GetFileAttributesW(name.c_str());
      error.existingFile = !state->created && attributes != INVALID_FILE_ATTRIBUTES &&
                           (attributes & (kFolderOrLink | FILE_ATTRIBUTE_READONLY)) == 0;
      return error;
    }
    FILE_BASIC_INFO info{};
    if (!GetFileInformationByHandleEx(state->file.get(), FileBasicInfo, &info, sizeof(info))) {
      return Win32Error();
    }
    if ((info.FileAttributes & kFolderOrLink) != 0 ||
        ReachedThroughLink(state->file.get(), ResolvedFolderOf(name), LastName(name))) {
      return SystemError{ERROR_INVALID_PARAMETER, "Not a regular file"};
    }
    return AppendFile(std::move(state));
  }
}

bool AppendFile::Created() const { return state_->created; }

bool AppendFile::WaitsForLock() const { return !state_->lockWaitedInVain; }

// A deleted file that is still held keeps its name until every handle closes,
// and no new file can be made there meanwhile; nor does Wine say that a
// deletion is pending. So no handle stays between lines: each line opens the
// file anew.
bool AppendFile::Gone() const { return true; }

Expected<std::optional<char>> AppendFile::LastByte() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(state_->file.get(), &size)) return Win32Error();
  if (size.QuadPart == 0) return std::optional<char>();
  const auto offset = static_cast<std::uint64_t>(size.QuadPart - 1);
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

// A byte far past any log's end, locked by every appender around its write.
// Windows puts each write of a FILE_APPEND_DATA handle whole at the end; under
// Wine, runs at the same time were seen to lose a line without the lock.
constexpr DWORD kAppendLockHigh = 0x40000000;

// Waits a second at most, and once waited in vain no more: another program
// that holds the lock (or every byte) must not hold the run up; the line then
// goes without it, at the end all the same, as FILE_APPEND_DATA promises.
class AppendLock {
 public:
  AppendLock(HANDLE file, bool& waitedInVain) : file_(file) {
    at_.OffsetHigh = kAppendLockHigh;
    const int attempts = waitedInVain ? 1 : 100;
    for (int attempt = 0; attempt < attempts && !locked_; ++attempt) {
      locked_ = LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                           &at_) != 0;
      if (!locked_ && attempt + 1 < attempts) Sleep(10);
    }
    waitedInVain = !locked_;
  }
  ~AppendLock() {
    if (locked_) UnlockFileEx(file_, 0, 1, 0, &at_);
  }
  AppendLock(const AppendLock&) = delete;
  AppendLock& operator=(const AppendLock&) = delete;

 private:
  HANDLE file_;
  OVERLAPPED at_{};
  bool locked_ = false;
};

Expected<void> AppendLocked(HANDLE file, std::string_view data, bool& lockWaitedInVain) {
  const AppendLock lock(file, lockWaitedInVain);
  LARGE_INTEGER before{};
  const bool sized = GetFileSizeEx(file, &before) != 0;
  DWORD written = 0;
  const bool wrote =
      WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) != 0;
  if (wrote && written == data.size()) return {};
  // A write that stopped short without a failure stopped at the disk's end.
  const SystemError error = Win32Error(wrote ? ERROR_DISK_FULL : GetLastError());
  // Cut a partial line back, unless someone appended after it meanwhile.
  LARGE_INTEGER after{};
  if (written > 0 && sized && GetFileSizeEx(file, &after) &&
      after.QuadPart == before.QuadPart + written) {
    const UniqueHandle writer(ReOpenFile(file, GENERIC_WRITE, kShareAll, 0));
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile = before;
    if (Valid(writer)) {
      SetFileInformationByHandle(writer.get(), FileEndOfFileInfo, &end, sizeof(end));
    }
  }
  return error;
}

}  // namespace

// The file is closed after each write, and opened anew for the next (Gone).
Expected<void> AppendFile::Append(std::string_view data) {
  auto appended = AppendLocked(state_->file.get(), data, state_->lockWaitedInVain);
  state_->file.reset();
  return appended;
}

// Each write takes the lock and lets go of it.
void AppendFile::Unlock() {}

}  // namespace platform
