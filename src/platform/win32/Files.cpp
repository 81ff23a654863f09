// Files and folders on Windows, through handles, as Rust's remove_dir_all
// works: a folder is opened once and listed through its handle; each entry is
// opened relative to it (NtCreateFile with RootDirectory), judged from its
// own handle and deleted, moved aside or scheduled through it. No name below
// is cut at MAX_PATH, and nothing on the way can be swapped for a link.
#include "platform/win32/Win32.h"  // <windows.h> before the other system headers

#include <winternl.h>

#include <cstring>
#include <vector>

#include "platform/Platform.h"
#include "platform/win32/Entries.h"
#include "platform/win32/Verdicts.h"

// FILE_OPEN_REPARSE_POINT opens a link itself on Windows. Wine opens what a
// link points to whatever the flags (OBJ_DONT_REPARSE included): there only
// the name the system resolved an open entry to tells it was reached through
// a link (IsLink). An entry whose resolved name cannot be known is left too.

namespace platform {

namespace {

constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS kStatusDeletePending = static_cast<NTSTATUS>(0xC0000056);

// Not there: nothing at the name or on the way to it, a file where a folder
// was named (ERROR_DIRECTORY; Wine says ERROR_INVALID_NAME), a name that no
// file can have, or a file being deleted, which no open reaches any more.
bool IsMissing(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
         code == ERROR_INVALID_NAME || code == ERROR_DIRECTORY || code == ERROR_DELETE_PENDING;
}

// The Win32 code of an NT status, where RtlNtStatusToDosError reads
// STATUS_DELETE_PENDING as access denied.
DWORD CodeOf(NTSTATUS status) {
  return status == kStatusDeletePending ? ERROR_DELETE_PENDING : RtlNtStatusToDosError(status);
}

// Kept for an entry left because it is a link or may be one (the system cannot say where
// it leads): deleting through its handle could delete what it points to.
constexpr DWORD kLeftAsLink = ERROR_CANT_RESOLVE_FILENAME;

// An entry of a folder as its listing gave it; a link may show as one there
// even where opening it says otherwise (a folder link under Wine).
struct ListedEntry {
  std::wstring name;
  OwnAttributes attributes;
  LONGLONG written = 0;
};

// Opens name in the folder open as folder, the entry itself and never what a
// link there points to, shared with everyone.
Expected<UniqueHandle> OpenIn(HANDLE folder, const std::wstring& name, ACCESS_MASK access) {
  UNICODE_STRING text{};
  text.Buffer = const_cast<wchar_t*>(name.c_str());
  text.Length = text.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  // OBJ_DONT_REPARSE refuses a reparse point met on the way; systems before
  // Windows 10 1703 refuse the flag itself, and are asked again without it.
  ULONG objectFlags = OBJ_CASE_INSENSITIVE | OBJ_DONT_REPARSE;
  for (;;) {
    OBJECT_ATTRIBUTES object{};
    InitializeObjectAttributes(&object, &text, objectFlags, folder, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    const NTSTATUS status = NtCreateFile(
        &handle, access | SYNCHRONIZE, &object, &io, nullptr, 0, kShareAll, FILE_OPEN,
        FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT,
        nullptr, 0);
    if (NT_SUCCESS(status)) return UniqueHandle(handle);
    if (status == kStatusInvalidParameter && (objectFlags & OBJ_DONT_REPARSE) != 0) {
      objectFlags &= ~static_cast<ULONG>(OBJ_DONT_REPARSE);
      continue;
    }
    return Win32Error(CodeOf(status));
  }
}

// Renames what file holds open (DELETE access) to name in the folder open as
// folder, never over another file. ERROR_SUCCESS, or why not.
DWORD RenameIn(HANDLE file, HANDLE folder, const std::wstring& name) {
  const std::size_t bytes = sizeof(FILE_RENAME_INFORMATION) + name.size() * sizeof(wchar_t);
  std::vector<std::uint64_t> buffer(bytes / sizeof(std::uint64_t) + 1);  // aligned for the record
  auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = folder;
  info->FileNameLength = static_cast<ULONG>(name.size()) * ULONG{sizeof(wchar_t)};
  std::memcpy(info->FileName, name.data(), info->FileNameLength);
  IO_STATUS_BLOCK io{};
  const NTSTATUS status =
      NtSetInformationFile(file, &io, info, static_cast<ULONG>(bytes), FileRenameInformation);
  return NT_SUCCESS(status) ? ERROR_SUCCESS : CodeOf(status);
}

// The entries of the folder open as handle, read through that handle; an
// error when the listing fails, at once or part-way.
Expected<std::vector<ListedEntry>> ListEntries(HANDLE folder) {
  std::vector<ListedEntry> entries;
  constexpr DWORD kBytes = 64 << 10;
  std::vector<std::uint64_t> buffer(kBytes / sizeof(std::uint64_t));  // aligned for the records
  for (bool first = true;; first = false) {
    if (!GetFileInformationByHandleEx(
            folder, first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo, buffer.data(),
            kBytes)) {
      const DWORD code = GetLastError();
      if (ListingEnded(code, first)) return entries;
      return Win32Error(code);
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
    for (;;) {
      const auto* record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes);
      std::wstring name(record->FileName, record->FileNameLength / sizeof(wchar_t));
      // A reparse point's listing holds its tag where other entries hold their EA size.
      const DWORD tag =
          (record->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? record->EaSize : 0;
      if (name != L"." && name != L"..") {
        entries.push_back(
            {std::move(name), {record->FileAttributes, tag}, record->LastWriteTime.QuadPart});
      }
      if (record->NextEntryOffset == 0) break;
      bytes += record->NextEntryOffset;
    }
  }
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

// An entry, open, with what the system says of it. path is its name as given
// below the folder the call named: the restart's schedule and the kept file
// go by names.
struct Entry {
  std::wstring path;
  UniqueHandle handle;
  OwnAttributes own;
  std::optional<std::wstring> resolved;  // a folder's, for its entries' verdicts
  EntryKind kind = EntryKind::Folder;
};

// The folder at path, open to list it and to reach its entries, its own
// links resolved. One being deleted is as good as gone.
Expected<Entry> OpenFolder(const std::wstring& path) {
  Entry folder;
  folder.path = path;
  folder.handle.reset(
      CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!Valid(folder.handle)) {
    const DWORD code = GetLastError();
    return Win32Error(LastFailureWasDeletePending(code) ? ERROR_DELETE_PENDING : code);
  }
  folder.resolved = ResolvedName(folder.handle.get());
  return folder;
}

struct Level {  // a folder being emptied, open to list it
  Entry entry;
  std::vector<ListedEntry> folders;  // the subfolders left to empty
  bool holdsKept = false;
};

// Removes files and trees below a folder open as an entry. What another
// program uses is moved aside and scheduled for the restart; links and what
// cannot be placed are left, never followed; so is the kept file.
class Remover {
 public:
  explicit Remover(const FileToKeep& keep) : kept_(keep) {}

  /// Opens listed in folder in, or says why not. A file's or a link's handle
  /// may delete it; a folder's lists it.
  Expected<Entry> Open(const Entry& in, const ListedEntry& listed) const {
    Entry entry;
    entry.path = in.path + L"\\" + listed.name;
    const DWORD attributes = listed.attributes.attributes;
    // A folder's listing handle has no DELETE access: with it, the renames
    // inside, whose target opens share no deletes, would be refused. A link
    // to a folder is deleted itself (a synced folder, which is none, listed).
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool reparse = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const ACCESS_MASK access =
        FILE_READ_ATTRIBUTES | (folder ? FILE_LIST_DIRECTORY : 0) |
        (!folder || reparse ? DELETE : 0) |
        ((attributes & FILE_ATTRIBUTE_READONLY) != 0 ? FILE_WRITE_ATTRIBUTES : 0);
    auto opened = OpenIn(in.handle.get(), listed.name, access);
    if (!opened) return opened.error();
    entry.handle = std::move(*opened);
    const auto own = AttributesOf(entry.handle.get());
    if (!own) return Win32Error();
    entry.own = *own;
    if (IsLinkEntry(entry.handle.get(), entry.own, listed.attributes, in.resolved, listed.name)) {
      entry.kind = EntryKind::Link;
    } else if ((entry.own.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      entry.resolved = ResolvedName(entry.handle.get());
    } else {
      entry.kind = EntryKind::File;
    }
    return entry;
  }

  /// Takes an open of listed in folder in that failed with refusal: what is
  /// gone is nothing to do; a file that another program holds without delete
  /// sharing is scheduled by its name, unless it is no plain file; anything
  /// else is a failure.
  void Refused(const Entry& in, const ListedEntry& listed, const SystemError& refusal) {
    if (IsMissing(refusal)) return;
    if (refusal.code == ERROR_SHARING_VIOLATION) {
      const auto look = OpenIn(in.handle.get(), listed.name, FILE_READ_ATTRIBUTES);
      const auto own = look ? AttributesOf(look->get()) : std::nullopt;
      if (own && !IsLinkEntry(look->get(), *own, listed.attributes, in.resolved, listed.name) &&
          InUse(refusal.code, own->attributes, Refusal::AtOpen)) {
        Schedule(in.path + L"\\" + listed.name);
        return;
      }
    }
    Fail(refusal.code);
  }

  /// Deletes a file, or a link itself, in folder in, unless it is the kept
  /// file. A handle that holds what a link points to (Wine opens no link
  /// itself), or an entry that cannot be placed, is left alone: that could
  /// delete the target. True when it was the kept file.
  bool Delete(const Entry& in, const Entry& entry) {
    const bool linkItself = (entry.own.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                            IsReparseTagNameSurrogate(entry.own.reparseTag);
    if (entry.kind == EntryKind::Link && !linkItself) {
      Fail(kLeftAsLink);
      return false;
    }
    if (entry.kind == EntryKind::File && kept_.Is(entry.path, entry.handle.get())) {
      Fail(ERROR_SHARING_VIOLATION);
      return true;
    }
    const DWORD code = MarkForDeletion(entry.handle.get(), entry.own.attributes);
    if (code == ERROR_SUCCESS) return false;
    if (entry.kind == EntryKind::File && InUse(code, entry.own.attributes, Refusal::AtDelete)) {
      SetAside(in, entry);
    } else {
      Fail(code);
    }
    return false;
  }

  /// Removes the tree listed as top in folder in: files first, each folder
  /// after everything in it. Depth-first without recursion.
  void Tree(const Entry& in, const ListedEntry& top) {
    std::vector<Level> levels;
    if (bool isKept = false; auto level = Enter(in, top, isKept))
      levels.push_back(std::move(*level));
    while (!levels.empty()) {
      Level& level = levels.back();
      if (!level.folders.empty()) {
        const ListedEntry child = std::move(level.folders.back());
        level.folders.pop_back();
        bool isKept = false;
        auto next = Enter(level.entry, child, isKept);
        level.holdsKept = level.holdsKept || isKept;
        if (next) levels.push_back(std::move(*next));
        continue;
      }
      if (level.holdsKept) {
        // It and every folder above it keep the kept file.
        for (auto& above : levels) above.holdsKept = true;
        Fail(ERROR_DIR_NOT_EMPTY);
      } else {
        DeleteFolder(level.entry);
      }
      levels.pop_back();
    }
  }

  /// Now: all gone; AtRestart: what stays goes at the next restart; else
  /// the first failure, past which the removal went on to remove what it could.
  Expected<Removal> Result() const {
    if (failure_ != ERROR_SUCCESS) return Win32Error(failure_);
    return atRestart_ ? Removal::AtRestart : Removal::Now;
  }

 private:
  // Opens listed in folder in: a real folder becomes a level, listed, its
  // files and links deleted at once; anything else is deleted. isKept: set
  // when that is the kept file.
  std::optional<Level> Enter(const Entry& in, const ListedEntry& listed, bool& isKept) {
    auto opened = Open(in, listed);
    if (!opened) {
      Refused(in, listed, opened.error());
      return std::nullopt;
    }
    if (opened->kind != EntryKind::Folder) {
      isKept = Delete(in, *opened);
      return std::nullopt;
    }
    Level level{std::move(*opened), {}, false};
    level.holdsKept = kept_.InsideOf(level.entry.path);
    const auto entries = ListEntries(level.entry.handle.get());
    if (!entries) {
      Fail(entries.error().code);
      return level;
    }
    for (const auto& entryListed : *entries) {
      if ((entryListed.attributes.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        level.folders.push_back(entryListed);
        continue;
      }
      auto entry = Open(level.entry, entryListed);
      if (!entry) {
        Refused(level.entry, entryListed, entry.error());
      } else if (entry->kind == EntryKind::Folder) {
        level.folders.push_back(entryListed);
      } else {
        level.holdsKept = Delete(level.entry, *entry) || level.holdsKept;
      }
    }
    return level;
  }

  // Deletes an emptied folder through a handle opened from its own. One that
  // still holds what goes at the restart, or what another program's handle
  // keeps pending, goes at the restart after it.
  void DeleteFolder(const Entry& folder) {
    const auto deleter =
        OpenIn(folder.handle.get(), L"", DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
    if (!deleter) {
      Fail(deleter.error().code);
      return;
    }
    const DWORD code = MarkForDeletion(deleter->get(), folder.own.attributes);
    if (code == ERROR_DIR_NOT_EMPTY) {
      Schedule(folder.path);
    } else {
      Fail(code);
    }
  }

  // Moves a file in use out of its name's way, through its handle, to a name
  // of this run's making in its own folder, and schedules that name: what is
  // put at the freed name meanwhile (a repair, a new runtime) stays at the
  // restart. Where it cannot be moved, its own name is scheduled.
  void SetAside(const Entry& in, const Entry& entry) {
    constexpr unsigned kAttempts = 100;
    for (unsigned attempt = 0; attempt < kAttempts; ++attempt) {
      const std::wstring aside = AsideName(GetCurrentProcessId(), attempt);
      const DWORD code = RenameIn(entry.handle.get(), in.handle.get(), aside);
      if (code == ERROR_ALREADY_EXISTS) continue;
      if (code != ERROR_SUCCESS) break;
      if (!Schedule(in.path + L"\\" + aside)) {
        // Back to its own name, so that it stays as it was found.
        RenameIn(entry.handle.get(), in.handle.get(), LastName(entry.path));
      }
      return;
    }
    Schedule(entry.path);
  }

  bool Schedule(const std::wstring& path) {
    if (!MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
      Fail(GetLastError());
      return false;
    }
    atRestart_ = true;
    return true;
  }

  void Fail(DWORD code) {
    if (failure_ == ERROR_SUCCESS) failure_ = code;
  }

  const KeptFile kept_;
  DWORD failure_ = ERROR_SUCCESS;
  bool atRestart_ = false;
};

// The folder that holds path, open, and path's own name there.
struct Start {
  Entry folder;
  ListedEntry name;
};
Expected<Start> StartAt(const std::string& path) {
  const auto full = ExtendedPath(path);
  if (!full) return full.error();
  const auto last = full->find_last_of(L'\\');
  // No name at its end (an empty path, a bare root): nothing that could be removed.
  if (last + 1 >= full->size()) return Win32Error(ERROR_PATH_NOT_FOUND);
  // The separator stays: \\?\C: is the volume, \\?\C:\ its root folder.
  auto folder = OpenFolder(full->substr(0, last + 1));
  if (!folder) return folder.error();
  folder->path.pop_back();
  return Start{std::move(*folder), {full->substr(last + 1), {}}};
}

bool SameLetters(const wchar_t* a, const std::wstring& b) {
  return CompareStringOrdinal(a, static_cast<int>(b.size()), b.data(), static_cast<int>(b.size()),
                              TRUE) == CSTR_EQUAL;
}

}  // namespace

bool Exists(const std::string& path) {
  const auto wide = ExtendedPath(path);
  return !wide || GetFileAttributesW(wide->c_str()) != INVALID_FILE_ATTRIBUTES ||
         !IsMissing(GetLastError());
}

bool IsRegularFile(const std::string& path) {
  const auto wide = ExtendedPath(path);
  const DWORD attributes = wide ? GetFileAttributesW(wide->c_str()) : INVALID_FILE_ATTRIBUTES;
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsMissing(const SystemError& failure) { return IsMissing(DWORD{failure.code}); }

Expected<Removal> RemoveFile(const std::string& path) {
  const auto start = StartAt(path);
  if (!start) return start.error();
  Remover remover({});
  const auto entry = remover.Open(start->folder, start->name);
  if (!entry) {
    if (IsMissing(entry.error())) return entry.error();
    remover.Refused(start->folder, start->name, entry.error());
    return remover.Result();
  }
  // As DeleteFile: never a folder, nor a read-only file.
  if ((entry->own.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    return Win32Error(ERROR_ACCESS_DENIED);
  }
  remover.Delete(start->folder, *entry);
  return remover.Result();
}

// Our own removal, not the shell's: the shell's goes through a link to a
// folder and deletes what it points to, and it may show a dialog.
Expected<Removal> RemoveTree(const std::string& path, const FileToKeep& keep) {
  auto start = StartAt(path);
  if (!start) return start.error();
  // The top is looked at first, as its folder's listing would show it: a
  // tree that is not there is said to be missing.
  const auto top = OpenIn(start->folder.handle.get(), start->name.name, FILE_READ_ATTRIBUTES);
  if (!top) return top.error();
  const auto own = AttributesOf(top->get());
  if (!own) return Win32Error();
  start->name.attributes = *own;
  Remover remover(keep);
  remover.Tree(start->folder, start->name);
  return remover.Result();
}

Expected<std::vector<StampedFile>> ListFiles(const std::string& folder, const std::string& prefix,
                                             const std::string& extension) {
  std::vector<StampedFile> files;
  const auto path = ExtendedPath(folder.empty() ? "." : folder);
  const auto wantedStart = Widen(prefix);
  const auto wantedEnd = Widen("." + extension);
  if (!path || !wantedStart || !wantedEnd) return Win32Error(ERROR_NO_UNICODE_TRANSLATION);
  auto listed = OpenFolder(*path);
  if (!listed) {
    if (IsMissing(listed.error())) return files;
    return listed.error();
  }
  // A file where the folder was named holds no library either.
  const auto own = AttributesOf(listed->handle.get());
  if (own && (own->attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return files;
  const auto entries = ListEntries(listed->handle.get());
  if (!entries) return entries.error();
  for (const auto& entry : *entries) {
    const std::wstring& name = entry.name;
    if ((entry.attributes.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        name.size() < wantedStart->size() + wantedEnd->size() ||
        !SameLetters(name.c_str(), *wantedStart) ||
        !SameLetters(name.c_str() + name.size() - wantedEnd->size(), *wantedEnd)) {
      continue;
    }
    // No link named like a library is one, nor an entry that may be one (no resolved name).
    const auto opened = OpenIn(listed->handle.get(), name, FILE_READ_ATTRIBUTES);
    const auto attributes = opened ? AttributesOf(opened->get()) : std::nullopt;
    if (!attributes || (attributes->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        IsLinkEntry(opened->get(), *attributes, entry.attributes, listed->resolved, name)) {
      continue;
    }
    // Not FileTimeToDosDateTime: it fails outside 1980..2107, where the
    // stamp must still keep its order.
    const auto time = static_cast<ULONGLONG>(entry.written);
    const FILETIME written{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
    FILETIME local{};
    SYSTEMTIME parts{};
    std::uint32_t stamp = 0;
    if (FileTimeToLocalFileTime(&written, &local) && FileTimeToSystemTime(&local, &parts)) {
      stamp = PackDosDateTime(parts.wYear, parts.wMonth, parts.wDay, parts.wHour, parts.wMinute,
                              parts.wSecond);
    }
    files.push_back({Narrow(name), stamp});
  }
  return files;
}

}  // namespace platform
