// Files and folders on Windows.
#include "platform/win32/Win32.h"  // <windows.h> before the other system headers

#include <vector>

#include "platform/Platform.h"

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

bool IsMissing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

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

bool SameName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// True when entry, opened as name in the folder that resolves to folder, was
// reached through a link: it resolves elsewhere than the folder's own path
// and its name. Where the system cannot say, it was not.
bool ReachedThroughLink(HANDLE entry, const std::wstring& folder, const std::wstring& name) {
  const std::wstring resolved = ResolvedPath(entry);
  if (resolved.empty() || folder.empty()) return false;
  const bool separated = folder.back() == L'\\';
  return !SameName(resolved, separated ? folder + name : folder + L"\\" + name);
}

// Opens path (a file or a folder) to look at it, never to read or change it;
// this is allowed whoever holds it open.
UniqueHandle OpenToLookAt(const std::wstring& path) {
  return UniqueHandle(
      CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// The last name in path: what follows its last separator (all of it when it has none).
std::wstring LastName(const std::wstring& path) {
  return path.substr(path.find_last_of(L"\\/:") + 1);
}

// The resolved path of the folder that holds path (the part up to its last
// separator; none: the current folder); empty when it cannot be known.
std::wstring ResolvedFolderOf(const std::wstring& path) {
  const auto last = path.find_last_of(L"\\/:");
  std::wstring folder = last == std::wstring::npos ? L"." : path.substr(0, last + 1);
  if (!folder.empty() && folder.back() == L':') folder += L'.';
  const UniqueHandle handle = OpenToLookAt(folder);
  return Valid(handle) ? ResolvedPath(handle.get()) : std::wstring();
}

// --- Tree removal ---

// The first failure of a tree removal, which goes on past it to remove what it can.
class FirstError {
 public:
  /// Keeps the last error as the failure when ok is false and none was kept; gives ok back.
  bool Check(bool ok) {
    if (ok || code_ != ERROR_SUCCESS) return ok;
    const DWORD code = GetLastError();
    code_ = code != ERROR_SUCCESS ? code : ERROR_GEN_FAILURE;
    return ok;
  }
  Expected<void> Result() const {
    if (code_ == ERROR_SUCCESS) return {};
    return Win32Error(code_);
  }

 private:
  DWORD code_ = ERROR_SUCCESS;
};

// Opens the entry at path itself for deleting, never what a link there points
// to. pinned: nobody may move or delete it while it is open, so that a folder
// being emptied cannot be swapped for a link.
UniqueHandle OpenEntry(const std::wstring& path, bool pinned) {
  constexpr DWORD kAccess =
      DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | FILE_LIST_DIRECTORY | SYNCHRONIZE;
  return UniqueHandle(CreateFileW(
      path.c_str(), kAccess, pinned ? FILE_SHARE_READ | FILE_SHARE_WRITE : kShareAll, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// The attributes of what handle holds open.
bool Attributes(HANDLE handle, DWORD& attributes) {
  FILE_BASIC_INFO info{};
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof(info))) return false;
  attributes = info.FileAttributes;
  return true;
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

// A folder being emptied, held open (pinned) while it is.
struct Level {
  std::wstring path;
  std::wstring resolved;
  UniqueHandle handle;
  DWORD attributes = 0;
  std::vector<ListedEntry> folders;  // subfolders left to empty
};

enum class EntryKind { File, Folder, Link };

// What the entry opened as handle is. listed: what the folder listing said of it.
EntryKind KindOf(HANDLE handle, DWORD attributes, DWORD listed, const std::wstring& folder,
                 const std::wstring& name) {
  if (((attributes | listed) & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      ReachedThroughLink(handle, folder, name)) {
    return EntryKind::Link;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::Folder : EntryKind::File;
}

// Deletes a file, or a link itself. A handle that holds what a link points to
// (Wine opens no link itself) is left alone: that would delete the target.
bool Delete(HANDLE handle, EntryKind kind, DWORD attributes) {
  if (kind == EntryKind::Link && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  return MarkForDeletion(handle, attributes);
}

// Opens folder\name pinned: a real folder becomes a level to empty, anything
// else (a file, a link) is deleted at once.
std::optional<Level> Enter(const std::wstring& folder, const std::wstring& resolvedFolder,
                           const std::wstring& name, DWORD listed, FirstError& failure) {
  std::wstring path = folder + L"\\" + name;
  UniqueHandle handle = OpenEntry(path, true);
  DWORD attributes = 0;
  if (!failure.Check(Valid(handle) && Attributes(handle.get(), attributes))) {
    return std::nullopt;
  }
  const EntryKind kind = KindOf(handle.get(), attributes, listed, resolvedFolder, name);
  if (kind != EntryKind::Folder) {
    failure.Check(Delete(handle.get(), kind, attributes));
    return std::nullopt;
  }
  Level level{std::move(path), ResolvedPath(handle.get()), std::move(handle), attributes, {}};
  const auto entries = ListEntries(level.handle.get());
  if (!failure.Check(entries.has_value())) return level;
  // Files and links go at once; subfolders are entered one at a time later.
  for (const auto& entryListed : *entries) {
    const UniqueHandle entry = OpenEntry(level.path + L"\\" + entryListed.name, false);
    DWORD entryAttributes = 0;
    if (!failure.Check(Valid(entry) && Attributes(entry.get(), entryAttributes))) continue;
    const EntryKind entryKind = KindOf(entry.get(), entryAttributes, entryListed.attributes,
                                       level.resolved, entryListed.name);
    if (entryKind == EntryKind::Folder) {
      level.folders.push_back(entryListed);
    } else {
      failure.Check(Delete(entry.get(), entryKind, entryAttributes));
    }
  }
  return level;
}

}  // namespace

bool IsRegularFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

Expected<void> RemoveFile(const std::string& path) {
  const std::wstring name = WidePath(path);
  const UniqueHandle entry = OpenEntry(name, false);
  DWORD attributes = 0;
  if (!Valid(entry) || !Attributes(entry.get(), attributes)) return Win32Error();
  const EntryKind kind = KindOf(entry.get(), attributes, 0, ResolvedFolderOf(name), LastName(name));
  // As DeleteFile: never a folder, nor a read-only file.
  if (kind == EntryKind::Folder || (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return Win32Error(ERROR_ACCESS_DENIED);
  }
  if (!Delete(entry.get(), kind, attributes)) return Win32Error();
  return {};
}

// Our own removal, not the shell's: the shell's goes through a link to a
// folder and deletes what it points to, and it may show a dialog. Depth-first
// without recursion; every folder on the way down stays open and pinned.
Expected<void> RemoveTree(const std::string& path) {
  if (path.empty()) return Win32Error(ERROR_PATH_NOT_FOUND);
  const std::wstring root = ExtendedPath(path);
  const auto last = root.find_last_of(L'\\');
  if (last == std::wstring::npos) return Win32Error(ERROR_INVALID_NAME);
  const std::wstring parent = root.substr(0, last);
  const std::wstring name = root.substr(last + 1);
  WIN32_FIND_DATAW found{};
  const UniqueSearch search(FindFirstFileW(root.c_str(), &found));
  if (search.get() == INVALID_HANDLE_VALUE) return Win32Error();
  FirstError failure;
  std::vector<Level> levels;
  if (auto top = Enter(parent, ResolvedFolderOf(root), name, found.dwFileAttributes, failure)) {
    levels.push_back(std::move(*top));
  }
  while (!levels.empty()) {
    Level& level = levels.back();
    if (!level.folders.empty()) {
      const ListedEntry child = level.folders.back();
      level.folders.pop_back();
      if (auto next = Enter(level.path, level.resolved, child.name, child.attributes, failure)) {
        levels.push_back(std::move(*next));
      }
      continue;
    }
    failure.Check(MarkForDeletion(level.handle.get(), level.attributes));
    levels.pop_back();  // closing the handle deletes the folder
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
    FILETIME local{};
    WORD date = 0;
    WORD time = 0;
    std::uint32_t stamp = 0;
    if (FileTimeToLocalFileTime(&found.ftLastWriteTime, &local) &&
        FileTimeToDosDateTime(&local, &date, &time)) {
      stamp = (static_cast<std::uint32_t>(date) << 16) | time;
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

Expected<AppendFile> AppendFile::Open(const std::string& path) {
  // Append-only access: every write lands at the end, whoever else writes.
  constexpr DWORD kAccess = FILE_READ_DATA | FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  const std::wstring name = WidePath(path);
  // Another run may create the log between the two opens; a name that stays
  // taken without being openable (a dangling link under Wine) is given up on.
  for (int attempt = 0;; ++attempt) {
    auto state = std::make_unique<AppendFileState>();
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
