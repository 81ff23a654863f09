// Files and folders on Windows.
#include "platform/win32/Win32.h"  // <windows.h> before the other system headers

#include <vector>

#include "platform/Platform.h"
#include "platform/win32/Entries.h"
#include "platform/win32/Verdicts.h"

// Windows shows a link as a reparse point with a name-surrogate tag, and
// FILE_FLAG_OPEN_REPARSE_POINT opens the link itself. Wine shows a Unix link
// to a file as that file, and opens what a link points to whatever the flags:
// there only the name the system resolved an open entry to tells it was
// reached through a link. Whatever cannot be placed is left, as a link is.

namespace platform {

namespace {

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

// Gone on a link's or an unplaceable entry's behalf: it is left, never followed.
constexpr DWORD kLeftAsLink = ERROR_CANT_RESOLVE_FILENAME;

// The first failure of a tree removal, which goes on past it to remove what it can.
class FirstError {
 public:
  /// Keeps the thread's last error as the failure when ok is false and none
  /// was kept; gives ok back.
  bool Check(bool ok) {
    if (!ok) Fail(GetLastError());
    return ok;
  }
  /// Keeps code, unless it is ERROR_SUCCESS, as the failure when none was kept.
  void Keep(DWORD code) {
    if (code != ERROR_SUCCESS) Fail(code);
  }
  /// Keeps code as the failure when none was kept.
  void Fail(DWORD code) {
    if (code_ == ERROR_SUCCESS) code_ = code != ERROR_SUCCESS ? code : ERROR_GEN_FAILURE;
  }
  bool Failed() const { return code_ != ERROR_SUCCESS; }
  Expected<void> Result() const {
    if (code_ == ERROR_SUCCESS) return {};
    return Win32Error(code_);
  }

 private:
  DWORD code_ = ERROR_SUCCESS;
};

// An entry of a folder as its listing gave it; a link may show as one there
// even where opening it says otherwise (a folder link under Wine).
struct ListedEntry {
  std::wstring name;
  OwnAttributes attributes;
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
      // A reparse point's listing holds its tag where other entries hold their EA size.
      const DWORD tag =
          (record->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? record->EaSize : 0;
      if (name != L"." && name != L"..") {
        entries.push_back({std::move(name), {record->FileAttributes, tag}});
      }
      if (record->NextEntryOffset == 0) break;
      bytes += record->NextEntryOffset;
    }
  }
  if (GetLastError() != ERROR_NO_MORE_FILES) return std::nullopt;
  return entries;
}

// The file that stays: the run's own log. Recognised by its identity where
// the system gave one, and always by its name as given, so that what cannot
// be placed still never takes it.
class KeptFile {
 public:
  explicit KeptFile(const FileToKeep& keep) : identity_(keep.identity) {
    // Its name as given is a full path already: no call is needed for its long form.
    if (auto wide = Widen(keep.path); wide && !wide->empty()) path_ = ExtendedForm(*wide);
  }
  /// True when the entry open as handle, named path, is the kept file.
  bool Is(const std::wstring& path, HANDLE handle) const {
    if (!path_.empty() && Holds(path, path_) && path.size() == path_.size()) return true;
    if (!identity_) return false;
    const auto identity = IdentityOf(handle);
    // What cannot say which file it is may be the kept one.
    return !identity || *identity == *identity_;
  }
  /// True when the folder named path holds the kept file by its name.
  bool InsideOf(const std::wstring& path) const { return Holds(path, path_); }

 private:
  std::wstring path_;
  std::optional<FileIdentity> identity_;
};

enum class EntryKind { File, Folder, Link };

// An entry of a tree, open, with what the system says of it.
struct Entry {
  std::wstring path;
  UniqueHandle handle;
  OwnAttributes own;
  std::optional<std::wstring> resolved;
  EntryKind kind = EntryKind::File;
};

// Opens folder\name (listed: as the listing showed it) and judges what it is.
// The folder's own links are resolved in resolvedFolder.
std::optional<Entry> OpenTreeEntry(const std::wstring& folder,
                                   const std::optional<std::wstring>& resolvedFolder,
                                   const ListedEntry& listed, bool pinned, FirstError& failure) {
  Entry entry;
  entry.path = folder + L"\\" + listed.name;
  entry.handle = OpenEntry(entry.path, listed.attributes.attributes, pinned);
  if (!Valid(entry.handle)) {
    const DWORD code = GetLastError();
    // Gone meanwhile, or already being deleted by someone: nothing left to do.
    if (!IsMissing(code) && !LastFailureWasDeletePending(code)) failure.Fail(code);
    return std::nullopt;
  }
  const auto own = AttributesOf(entry.handle.get());
  if (!failure.Check(own.has_value())) return std::nullopt;
  entry.own = *own;
  if (IsLinkEntry(entry.handle.get(), entry.own, listed.attributes, resolvedFolder, listed.name)) {
    entry.kind = EntryKind::Link;
  } else if ((entry.own.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    entry.kind = EntryKind::Folder;
    entry.resolved = ResolvedName(entry.handle.get());
  }
  return entry;
}

// Deletes a file, or a link itself, unless it is the kept file. A handle that
// holds what a link points to (Wine opens no link itself), or an entry that
// cannot be placed, is left alone: that could delete the target.
// keptMet: set when the entry is the kept file.
void Delete(const Entry& entry, const KeptFile& kept, bool& keptMet, FirstError& failure) {
  const bool linkItself = (entry.own.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                          IsReparseTagNameSurrogate(entry.own.reparseTag);
  if (entry.kind == EntryKind::Link && !linkItself) {
    failure.Fail(kLeftAsLink);
  } else if (entry.kind == EntryKind::File && kept.Is(entry.path, entry.handle.get())) {
    keptMet = true;
    failure.Fail(ERROR_SHARING_VIOLATION);
  } else {
    failure.Keep(MarkForDeletion(entry.handle.get(), entry.own.attributes));
  }
}

// A folder being emptied, held open (pinned) while it is.
struct Level {
  Entry entry;
  std::vector<ListedEntry> folders;  // subfolders left to empty
  bool holdsKept = false;
};

// Opens folder\name pinned: a real folder becomes a level to empty, anything
// else (a file, a link) is deleted at once. keptMet: set when that is the kept file.
std::optional<Level> Enter(const std::wstring& folder,
                           const std::optional<std::wstring>& resolvedFolder,
                           const ListedEntry& listed, const KeptFile& kept, bool& keptMet,
                           FirstError& failure) {
  auto opened = OpenTreeEntry(folder, resolvedFolder, listed, true, failure);
  if (!opened) return std::nullopt;
  if (opened->kind != EntryKind::Folder) {
    Delete(*opened, kept, keptMet, failure);
    return std::nullopt;
  }
  Level level{std::move(*opened), {}, false};
  level.holdsKept = kept.InsideOf(level.entry.path);
  const auto entries = ListEntries(level.entry.handle.get());
  if (!failure.Check(entries.has_value())) return level;
  // Files and links go at once; subfolders are entered one at a time later.
  for (const auto& entryListed : *entries) {
    const auto entry =
        OpenTreeEntry(level.entry.path, level.entry.resolved, entryListed, false, failure);
    if (!entry) continue;
    if (entry->kind == EntryKind::Folder) {
      level.folders.push_back(entryListed);
    } else {
      bool isKept = false;
      Delete(*entry, kept, isKept, failure);
      level.holdsKept = level.holdsKept || isKept;
    }
  }
  return level;
}

// The tree at path: its parent's path (as given, extended, and resolved),
// its own listing, and the kept file; or why not.
struct TreeRoot {
  std::wstring path;
  std::wstring parent;
  std::optional<std::wstring> resolvedParent;
  ListedEntry listed;
};
Expected<TreeRoot> FindRoot(const std::string& path) {
  if (path.empty()) return Win32Error(ERROR_PATH_NOT_FOUND);
  const auto root = ExtendedPath(path);
  if (!root) return root.error();
  const auto last = root->find_last_of(L'\\');
  if (last == std::wstring::npos) return Win32Error(ERROR_INVALID_NAME);
  WIN32_FIND_DATAW found{};
  const UniqueSearch search(FindFirstFileW(root->c_str(), &found));
  if (search.get() == INVALID_HANDLE_VALUE) return Win32Error();
  const std::wstring parent = root->substr(0, last);
  const DWORD tag =
      (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? found.dwReserved0 : 0;
  return TreeRoot{*root,
                  parent,
                  ResolvedFolderOf(*root),
                  {root->substr(last + 1), {found.dwFileAttributes, tag}}};
}

// True when a name is still taken at path: a folder whose delete waits for its
// holders is not gone yet.
bool StillThere(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES || !IsMissing(GetLastError());
}

}  // namespace

bool Exists(const std::string& path) {
  const auto wide = WidePath(path);
  return !wide || StillThere(*wide);
}

bool IsRegularFile(const std::string& path) {
  const auto wide = WidePath(path);
  if (!wide) return false;
  const DWORD attributes = GetFileAttributesW(wide->c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsMissing(const SystemError& failure) { return IsMissing(DWORD{failure.code}); }

Expected<void> RemoveFile(const std::string& path) {
  const auto name = WidePath(path);
  if (!name) return name.error();
  const UniqueHandle entry = OpenEntry(*name, 0, false);
  if (!Valid(entry)) {
    SystemError error = Win32Error();
    // Held without delete sharing: in use, unless it is no plain file.
    const UniqueHandle look = OpenToLookAt(*name);
    const auto own = Valid(look) ? AttributesOf(look.get()) : std::nullopt;
    error.inUse = own &&
                  !IsLinkEntry(look.get(), *own, {}, ResolvedFolderOf(*name), LastName(*name)) &&
                  InUse(error.code, own->attributes, Refusal::AtOpen);
    return error;
  }
  const auto own = AttributesOf(entry.get());
  if (!own) return Win32Error();
  // As DeleteFile: never a folder, nor a read-only file; never through a link.
  if ((own->attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    return Win32Error(ERROR_ACCESS_DENIED);
  }
  if (IsLinkEntry(entry.get(), *own, {}, ResolvedFolderOf(*name), LastName(*name))) {
    const bool linkItself = (own->attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                            IsReparseTagNameSurrogate(own->reparseTag);
    // Wine opens what a link points to: deleting through that handle would delete the target.
    if (!linkItself) return Win32Error(kLeftAsLink);
  }
  const DWORD code = MarkForDeletion(entry.get(), own->attributes);
  if (code == ERROR_SUCCESS) return {};
  SystemError error = Win32Error(code);
  error.inUse = InUse(code, own->attributes, Refusal::AtDelete);
  return error;
}

Expected<void> RemoveFileAtRestart(const std::string& path, const SystemError& failure) {
  if (!failure.inUse) return failure;
  const auto name = WidePath(path);
  if (!name) return name.error();
  // Looked at again: what was judged a file in use may be a link by now.
  const UniqueHandle entry = OpenToLookAt(*name);
  const auto own = Valid(entry) ? AttributesOf(entry.get()) : std::nullopt;
  if (!own) return Win32Error();
  if (IsLinkEntry(entry.get(), *own, {}, ResolvedFolderOf(*name), LastName(*name))) return failure;
  if (!MoveFileExW(name->c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) return Win32Error();
  return {};
}

// Our own removal, not the shell's: the shell's goes through a link to a
// folder and deletes what it points to, and it may show a dialog. Depth-first
// without recursion; every folder on the way down stays open and pinned.
Expected<void> RemoveTree(const std::string& path, const FileToKeep& keep) {
  const auto root = FindRoot(path);
  if (!root) return root.error();
  const KeptFile kept(keep);
  FirstError failure;
  std::vector<Level> levels;
  bool keptMet = false;
  if (auto top = Enter(root->parent, root->resolvedParent, root->listed, kept, keptMet, failure)) {
    levels.push_back(std::move(*top));
  }
  while (!levels.empty()) {
    Level& level = levels.back();
    if (!level.folders.empty()) {
      const ListedEntry child = level.folders.back();
      level.folders.pop_back();
      bool isKept = false;
      auto next = Enter(level.entry.path, level.entry.resolved, child, kept, isKept, failure);
      level.holdsKept = level.holdsKept || isKept;
      if (next) levels.push_back(std::move(*next));
      continue;
    }
    if (level.holdsKept) {
      // It and every folder above it keep the kept file.
      for (auto& above : levels) above.holdsKept = true;
      failure.Fail(ERROR_DIR_NOT_EMPTY);
    } else {
      failure.Keep(MarkForDeletion(level.entry.handle.get(), level.entry.own.attributes));
    }
    levels.pop_back();  // closing the handle deletes the folder, or frees its name
  }
  // A folder whose delete waits for another program's handle is not gone yet.
  if (!failure.Failed() && StillThere(root->path)) failure.Fail(ERROR_DELETE_PENDING);
  return failure.Result();
}

namespace {

// Has what RemoveTree left deleted: now, where that can be done by now; at
// the next restart, where another program uses it; by itself, where it is
// being deleted already and goes once its holders let go. Never a link, an
// entry that cannot be placed, the kept file or what its access list protects.
class RestartSchedule {
 public:
  explicit RestartSchedule(const KeptFile& kept) : kept_(kept) {}

  /// Files first, each folder after everything in it, the top one last: the
  /// order in which the restart deletes them, so that each folder is empty by then.
  void Tree(const TreeRoot& root) {
    Entry(root.parent, root.resolvedParent, root.listed);
    while (!folders_.empty()) {
      if (folders_.back().listed) {
        const Folder folder = std::move(folders_.back());
        folders_.pop_back();
        if (folder.holdsKept) {
          for (auto& above : folders_) above.holdsKept = true;
          failure_.Fail(ERROR_DIR_NOT_EMPTY);
        } else {
          Schedule(folder.path);
        }
        continue;
      }
      folders_.back().listed = true;
      const Folder folder = folders_.back();  // the pushes below may move it
      WIN32_FIND_DATAW found{};
      const UniqueSearch search(FindFirstFileW((folder.path + L"\\*").c_str(), &found));
      if (!failure_.Check(search.get() != INVALID_HANDLE_VALUE)) continue;
      do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        const DWORD tag =
            (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? found.dwReserved0 : 0;
        Entry(folder.path, folder.resolved, {name, {found.dwFileAttributes, tag}});
      } while (FindNextFileW(search.get(), &found));
    }
  }

  Expected<void> Result() const { return failure_.Result(); }

 private:
  struct Folder {
    std::wstring path;
    std::optional<std::wstring> resolved;
    bool holdsKept = false;
    bool listed = false;
  };

  void Entry(const std::wstring& parent, const std::optional<std::wstring>& resolvedParent,
             const ListedEntry& listed) {
    const std::wstring path = parent + L"\\" + listed.name;
    const UniqueHandle look = OpenToLookAt(path);
    if (!Valid(look)) {
      const DWORD code = GetLastError();
      if (!IsMissing(code) && !LastFailureWasDeletePending(code)) failure_.Fail(code);
      return;
    }
    const auto own = AttributesOf(look.get());
    if (!failure_.Check(own.has_value())) return;
    if (IsLinkEntry(look.get(), *own, listed.attributes, resolvedParent, listed.name)) {
      failure_.Fail(kLeftAsLink);
      return;
    }
    if ((own->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      folders_.push_back({path, ResolvedName(look.get()), kept_.InsideOf(path), false});
      return;
    }
    if (kept_.Is(path, look.get())) {
      for (auto& above : folders_) above.holdsKept = true;
      failure_.Fail(ERROR_SHARING_VIOLATION);
      return;
    }
    File(path, own->attributes);
  }

  // Tries the delete again, and schedules the file only when its refusal says
  // another program uses it.
  void File(const std::wstring& path, DWORD attributes) {
    const UniqueHandle entry = OpenEntry(path, attributes, false);
    if (!Valid(entry)) {
      const DWORD code = GetLastError();
      if (IsMissing(code) || LastFailureWasDeletePending(code)) return;
      if (!InUse(code, attributes, Refusal::AtOpen)) {
        failure_.Fail(code);
        return;
      }
    } else {
      const DWORD code = MarkForDeletion(entry.get(), attributes);
      if (code == ERROR_SUCCESS) return;
      if (!InUse(code, attributes, Refusal::AtDelete)) {
        failure_.Fail(code);
        return;
      }
    }
    Schedule(path);
  }

  void Schedule(const std::wstring& path) {
    failure_.Check(MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != 0);
  }

  const KeptFile& kept_;
  std::vector<Folder> folders_;
  FirstError failure_;
};

}  // namespace

Expected<void> RemoveTreeAtRestart(const std::string& path, const FileToKeep& keep) {
  const auto root = FindRoot(path);
  if (!root) return root.error();
  const KeptFile kept(keep);
  RestartSchedule schedule(kept);
  schedule.Tree(*root);
  return schedule.Result();
}

Expected<std::vector<StampedFile>> ListFiles(const std::string& folder, const std::string& prefix,
                                             const std::string& extension) {
  std::vector<StampedFile> files;
  WIN32_FIND_DATAW found{};
  const auto pattern = WidePath(folder + prefix + "*." + extension);
  if (!pattern) return pattern.error();
  const UniqueSearch search(FindFirstFileW(pattern->c_str(), &found));
  if (search.get() == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (IsMissing(code)) return files;
    return Win32Error(code);
  }
  const std::wstring folderPart = pattern->substr(0, pattern->find_last_of(L"\\/:") + 1);
  const auto resolvedFolder = ResolvedFolderOf(*pattern);
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    const DWORD tag =
        (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? found.dwReserved0 : 0;
    // Neither a link named like a library, nor what cannot be placed, is one.
    const UniqueHandle entry = OpenToLookAt(folderPart + found.cFileName);
    const auto own = Valid(entry) ? AttributesOf(entry.get()) : std::nullopt;
    if (!own || (own->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        IsLinkEntry(entry.get(), *own, {found.dwFileAttributes, tag}, resolvedFolder,
                    found.cFileName)) {
      continue;
    }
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

}  // namespace platform
