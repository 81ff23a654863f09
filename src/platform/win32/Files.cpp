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

// Not there: nothing at the name or on the way to it, a file where a folder
// was named (ERROR_DIRECTORY; Wine says ERROR_INVALID_NAME), a name that no
// file can have, or a file being deleted, which no open reaches any more.
bool IsMissing(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
         code == ERROR_INVALID_NAME || code == ERROR_DIRECTORY || code == ERROR_DELETE_PENDING;
}

// Kept for an entry left because it is a link or may be one (the system cannot say where
// it leads): deleting through its handle could delete what it points to.
constexpr DWORD kLeftAsLink = ERROR_CANT_RESOLVE_FILENAME;
// Kept for a restart's schedule refused because its path no longer leads to
// the entry held open: the schedule would delete whatever is there at the restart.
constexpr DWORD kNameLeadsElsewhere = ERROR_FILE_INVALID;

// An entry of a folder as its listing gave it; a link may show as one there
// even where opening it says otherwise (a folder link under Wine).
struct ListedEntry {
  std::wstring name;
  OwnAttributes attributes;
  LONGLONG written = 0;
};

// What an open in a folder is for: a look or a delete, which the entry's
// access list decides; or a folder's listing (RelativeOpenOptions).
enum class OpenFor { Entry, Listing };

// Opens name in the folder open as folder, the entry itself and never what a
// link there points to, shared with everyone unless share says otherwise.
Expected<UniqueHandle> OpenIn(HANDLE folder, const std::wstring& name, ACCESS_MASK access,
                              ULONG share = kShareAll, OpenFor purpose = OpenFor::Entry) {
  return OpenRelative(folder, name, access, share, FILE_OPEN,
                      RelativeOpenOptions(access, purpose == OpenFor::Listing));
}

// name below the folder path, with one separator between them (a volume's
// root ends in one already).
std::wstring Child(const std::wstring& folder, const std::wstring& name) {
  return !folder.empty() && folder.back() == L'\\' ? folder + name : folder + L"\\" + name;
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
// error when the listing fails, at once or part-way, or when the file system
// answers with a record that does not fit the buffer (ERROR_INVALID_DATA).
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
    const auto records = ListingRecords(bytes, kBytes);
    if (!records) return Win32Error(ERROR_INVALID_DATA);
    for (const std::size_t offset : *records) {
      const auto* record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes + offset);
      std::wstring name(record->FileName, record->FileNameLength / sizeof(wchar_t));
      // A reparse point's listing holds its tag where other entries hold their EA size.
      const DWORD tag =
          (record->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? record->EaSize : 0;
      if (name != L"." && name != L"..") {
        entries.push_back(
            {std::move(name), {record->FileAttributes, tag}, record->LastWriteTime.QuadPart});
      }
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

// An entry, open, with what the system says of it: its name in the folder it
// was opened in, and its path as given below the held folder (the restart's
// schedule and the kept file go by paths); a folder's resolved name, for its
// entries' verdicts.
struct Entry : FolderState {
  std::wstring name;
  OwnAttributes own;
  EntryKind kind = EntryKind::Folder;
};

struct Level {  // a folder being emptied, open to list it
  Entry entry;
  std::vector<ListedEntry> folders;  // the subfolders left to empty
  bool holdsKept = false;
  std::size_t leftBefore = 0;  // what the run had left (Remover::left_) when it was entered
};

// Removes files and trees below a held folder. What another program uses is
// moved aside and scheduled for the restart; links and what cannot be placed
// are left, never followed; so is the kept file.
class Remover {
 public:
  /// holds: the run's wait for brief holds, which every delete shares.
  Remover(const FileToKeep& keep, BriefHolds& holds) : kept_(keep), holds_(holds) {}

  /// Opens listed in folder in, or says why not. A file's or a link's handle
  /// may delete it; a folder's lists it. A sharing violation is asked again
  /// while the run's wait for brief holds lasts.
  Expected<Entry> Open(const FolderState& in, const ListedEntry& listed) {
    Entry entry;
    entry.name = listed.name;
    entry.path = Child(in.path, listed.name);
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
    const OpenFor purpose = folder ? OpenFor::Listing : OpenFor::Entry;
    auto opened = OpenIn(in.handle.get(), listed.name, access, kShareAll, purpose);
    if (!opened) holds_.Begin();
    while (!opened && opened.error().code == ERROR_SHARING_VIOLATION && holds_.Pause()) {
      opened = OpenIn(in.handle.get(), listed.name, access, kShareAll, purpose);
    }
    if (!opened) return opened.error();
    entry.handle = std::move(*opened);
    const auto own = AttributesOf(entry.handle.get());
    if (!own) return Win32Error();
    entry.own = *own;
    if (IsLinkEntry(entry.handle.get(), entry.own, listed.attributes, in, listed.name)) {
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
  void Refused(const FolderState& in, const ListedEntry& listed, const SystemError& refusal) {
    if (IsMissing(refusal)) return;
    if (refusal.code == ERROR_SHARING_VIOLATION) {
      const auto look = OpenIn(in.handle.get(), listed.name, FILE_READ_ATTRIBUTES);
      const auto own = look ? AttributesOf(look->get()) : std::nullopt;
      if (own && !IsLinkEntry(look->get(), *own, listed.attributes, in, listed.name) &&
          InUse(refusal.code, own->attributes, Refusal::AtOpen)) {
        Schedule(Child(in.path, listed.name), look->get(), refusal.code);
        return;
      }
    }
    Fail(refusal.code);
  }

  /// Deletes a file, or a link itself, in folder in, unless it is the kept
  /// file. A handle that holds what a link points to (Wine opens no link
  /// itself), or an entry that cannot be placed, is left alone: that could
  /// delete the target. True when it was the kept file.
  bool Delete(const FolderState& in, Entry entry) {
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
    if (code == ERROR_SUCCESS) {
      entry.handle.reset();
      Confirm(in, entry.name);
    } else if (entry.kind == EntryKind::File &&
               InUse(code, entry.own.attributes, Refusal::AtDelete)) {
      SetAside(in, entry, code);
    } else {
      Fail(code);
    }
    return false;
  }

  /// Removes the tree listed as top in folder in: files first, each folder
  /// after everything in it. Depth-first without recursion.
  void Tree(const FolderState& in, const ListedEntry& top) {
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
        DeleteFolder(levels.size() > 1 ? levels[levels.size() - 2].entry : in, level.entry,
                     left_ == level.leftBefore);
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
  std::optional<Level> Enter(const FolderState& in, const ListedEntry& listed, bool& isKept) {
    auto opened = Open(in, listed);
    if (!opened) {
      Refused(in, listed, opened.error());
      return std::nullopt;
    }
    if (opened->kind != EntryKind::Folder) {
      isKept = Delete(in, std::move(*opened));
      return std::nullopt;
    }
    Level level{std::move(*opened), {}, false, left_};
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
        level.holdsKept = Delete(level.entry, std::move(*entry)) || level.holdsKept;
      }
    }
    return level;
  }

  // Deletes an emptied folder, open as folder in in, through a handle opened
  // from its own. One that still holds what goes at the restart, or what
  // another program's handle keeps pending, or that another program holds,
  // goes at the restart after it.
  // nothingLeft: this run left nothing inside it, so only another program
  // can keep it from being empty (a file it holds pending a classic delete),
  // which may be a brief hold.
  void DeleteFolder(const FolderState& in, Entry& folder, bool nothingLeft) {
    constexpr ACCESS_MASK kAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
    auto deleter = OpenIn(folder.handle.get(), L"", kAccess);
    if (!deleter) holds_.Begin();
    while (!deleter && deleter.error().code == ERROR_SHARING_VIOLATION && holds_.Pause()) {
      deleter = OpenIn(folder.handle.get(), L"", kAccess);
    }
    if (!deleter) {
      // Held by another program without delete sharing (a process's current
      // folder): in use like a file, it goes at the restart.
      const DWORD refusal = deleter.error().code;
      if (InUse(refusal, folder.own.attributes, Refusal::AtEmptiedFolder)) {
        Schedule(folder.path, folder.handle.get(), refusal);
      } else {
        Fail(refusal);
      }
      return;
    }
    DWORD code = MarkForDeletion(deleter->get(), folder.own.attributes);
    if (code != ERROR_SUCCESS) holds_.Begin();
    // The delete is asked again only once the listing is empty: Wine accepts
    // a second FileDispositionInfo on a folder that still lists a file
    // pending its delete, and then keeps the folder at its last close
    // (EndToEnd.AFileThatAScannerHoldsLetsItsFolderGo).
    while (code == ERROR_DIR_NOT_EMPTY && nothingLeft && holds_.Pause()) {
      const auto entries = ListEntries(folder.handle.get());
      if (entries && entries->empty()) code = MarkForDeletion(deleter->get(), folder.own.attributes);
    }
    if (code == ERROR_SUCCESS) {
      deleter->reset();
      folder.handle.reset();
      Confirm(in, folder.name);
    } else if (code == ERROR_DIR_NOT_EMPTY) {
      Schedule(folder.path, folder.handle.get(), code);
    } else {
      Fail(code);
    }
  }

  // Tells whether a delete took, once this run's last handle to the entry
  // is closed. Windows frees the name then (at once for a POSIX-semantics
  // delete), or keeps it pending while another program holds the file. Wine
  // accepts a delete that the file system then refuses at the last close (an
  // immutable folder on the Unix side) and says nothing of it; and it shows a
  // file that another program holds at its name until that one lets go. An
  // open of the name that shares nothing tells these apart: on Windows it is
  // one failed open.
  void Confirm(const FolderState& in, const std::wstring& name) {
    const auto look = OpenIn(in.handle.get(), name, FILE_READ_DATA | FILE_READ_ATTRIBUTES, 0);
    Fail(DeleteOutcome(look ? ERROR_SUCCESS : look.error().code));
  }

  // Moves a file in use out of its name's way, through its handle, to a name
  // of this run's making in its own folder, and schedules that name: what is
  // put at the freed name meanwhile (a repair, a new runtime) stays at the
  // restart. Where it cannot be moved, its own name is scheduled. refusal:
  // why it could not be deleted, the failure where no restart reaches it: it
  // is not even moved then, so no aside name is left for good.
  void SetAside(const FolderState& in, const Entry& entry, DWORD refusal) {
    if (!RestartReaches(DeviceOf(entry.handle.get()))) {
      Fail(refusal);
      return;
    }
    constexpr unsigned kAttempts = 100;
    for (unsigned attempt = 0; attempt < kAttempts; ++attempt) {
      const std::wstring aside = AsideName(GetCurrentProcessId(), attempt);
      const DWORD code = RenameIn(entry.handle.get(), in.handle.get(), aside);
      if (code == ERROR_ALREADY_EXISTS) continue;
      if (code != ERROR_SUCCESS) break;
      if (!Schedule(Child(in.path, aside), entry.handle.get(), refusal)) {
        // Back to its own name, so that it stays as it was found.
        RenameIn(entry.handle.get(), in.handle.get(), entry.name);
      }
      return;
    }
    Schedule(entry.path, entry.handle.get(), refusal);
  }

  // Schedules path for deletion at the next restart. MoveFileExW takes a
  // path, no handle: the path is opened first (the entry itself, links not
  // followed) and must reach the entry held open, else a folder renamed and
  // another put at its name meanwhile would have that one's file deleted.
  // Nothing on a remote share is scheduled (RestartReaches): refusal, why it
  // could not go now, is the failure then.
  bool Schedule(const std::wstring& path, HANDLE held, DWORD refusal) {
    if (!RestartReaches(DeviceOf(held))) {
      Fail(refusal);
      return false;
    }
    const UniqueHandle named(
        CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!SameEntry(IdentityOf(held), Valid(named) ? IdentityOf(named.get()) : std::nullopt)) {
      Fail(kNameLeadsElsewhere);
      return false;
    }
    if (!MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
      Fail(GetLastError());
      return false;
    }
    ++left_;
    atRestart_ = true;
    return true;
  }

  void Fail(DWORD code) {
    if (code == ERROR_SUCCESS) return;
    ++left_;
    if (failure_ == ERROR_SUCCESS) failure_ = code;
  }

  const KeptFile kept_;
  BriefHolds& holds_;
  std::size_t left_ = 0;  // what was left so far: failed, or scheduled for the restart
  DWORD failure_ = ERROR_SUCCESS;
  bool atRestart_ = false;
};

bool SameLetters(const wchar_t* a, const std::wstring& b) {
  return CompareStringOrdinal(a, static_cast<int>(b.size()), b.data(), static_cast<int>(b.size()),
                              TRUE) == CSTR_EQUAL;
}

// True when listed in folder in is a file of its own on a disk: no folder, no
// link nor what may be one (no resolved name), and no pipe: Wine shows a Unix
// FIFO as a file, and opens it as one. The listing's attributes and tag are
// the entry's own (Wine lists a link to a folder as a folder); a file that
// becomes a folder after the listing is refused where it is deleted.
bool IsDiskFile(const FolderState& in, const ListedEntry& listed) {
  if ((listed.attributes.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  const auto opened = OpenIn(in.handle.get(), listed.name, FILE_READ_ATTRIBUTES);
  return opened &&
         !IsLinkEntry(opened->get(), listed.attributes, listed.attributes, in, listed.name) &&
         GetFileType(opened->get()) == FILE_TYPE_DISK;
}

// A name in a held folder, for a call that takes one: an empty name would
// reach the folder itself.
Expected<std::wstring> NameIn(const std::string& name) {
  if (name.empty()) return Win32Error(ERROR_INVALID_NAME);
  return Widen(name);
}

}  // namespace

Folder::Folder(std::unique_ptr<FolderState> state) : state_(std::move(state)) {}
Folder::~Folder() = default;
Folder::Folder(Folder&&) noexcept = default;
Folder& Folder::operator=(Folder&&) noexcept = default;

Expected<Folder> Folder::Open(const std::string& path) {
  auto full = ExtendedPath(path.empty() ? "." : path);
  if (!full) return full.error();
  auto state = std::make_unique<FolderState>();
  state->handle.reset(
      CreateFileW(full->c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                  kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!Valid(state->handle)) {
    const DWORD code = GetLastError();
    return Win32Error(LastFailureWasDeletePending(code) ? ERROR_DELETE_PENDING : code);
  }
  // FILE_FLAG_BACKUP_SEMANTICS opens a file as well as a folder.
  const auto own = AttributesOf(state->handle.get());
  if (!own) return Win32Error();
  if ((own->attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Win32Error(ERROR_DIRECTORY);
  state->path = std::move(*full);
  state->resolved = ResolvedName(state->handle.get());
  return Folder(std::move(state));
}

bool Folder::StillAtItsName() const {
  const UniqueHandle named(CreateFileW(state_->path.c_str(), FILE_READ_ATTRIBUTES, kShareAll,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                       nullptr));
  if (!Valid(named)) return false;
  if (!state_->identity) state_->identity = IdentityOf(state_->handle.get());
  return SameEntry(state_->identity, IdentityOf(named.get()));
}

bool Exists(const std::string& path) {
  const auto wide = ExtendedPath(path);
  return !wide || GetFileAttributesW(wide->c_str()) != INVALID_FILE_ATTRIBUTES ||
         !IsMissing(GetLastError());
}

bool Exists(const Folder& folder, const std::string& name) {
  const auto wide = NameIn(name);
  if (!wide) return true;
  const auto opened = OpenIn(folder.State().handle.get(), *wide, FILE_READ_ATTRIBUTES);
  return opened || !IsMissing(opened.error());
}

bool IsRegularFile(const std::string& path) {
  const auto wide = ExtendedPath(path);
  const DWORD attributes = wide ? GetFileAttributesW(wide->c_str()) : INVALID_FILE_ATTRIBUTES;
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsMissing(const SystemError& failure) { return IsMissing(DWORD{failure.code}); }

Expected<Removal> RemoveFile(const Folder& folder, const std::string& name) {
  const auto wide = NameIn(name);
  if (!wide) return wide.error();
  const FolderState& in = folder.State();
  const ListedEntry listed{*wide, {}};
  Remover remover({}, in.briefHolds);
  auto entry = remover.Open(in, listed);
  if (!entry) {
    if (IsMissing(entry.error())) return entry.error();
    remover.Refused(in, listed, entry.error());
    return remover.Result();
  }
  // As DeleteFile: never a folder, nor a read-only file.
  if ((entry->own.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    return Win32Error(ERROR_ACCESS_DENIED);
  }
  remover.Delete(in, std::move(*entry));
  return remover.Result();
}

// Our own removal, not the shell's: the shell's goes through a link to a
// folder and deletes what it points to, and it may show a dialog.
Expected<Removal> RemoveTree(const Folder& folder, const std::string& name,
                             const FileToKeep& keep) {
  const auto wide = NameIn(name);
  if (!wide) return wide.error();
  const FolderState& in = folder.State();
  // The top is looked at first, as its folder's listing would show it: a
  // tree that is not there is said to be missing. The look is closed before
  // the removal: Wine deletes nothing while any handle holds it.
  std::optional<OwnAttributes> own;
  {
    const auto top = OpenIn(in.handle.get(), *wide, FILE_READ_ATTRIBUTES);
    if (!top) return top.error();
    own = AttributesOf(top->get());
  }
  if (!own) return Win32Error();
  Remover remover(keep, in.briefHolds);
  remover.Tree(in, {*wide, *own});
  return remover.Result();
}

Expected<std::vector<StampedFile>> ListFiles(const Folder& folder, const std::string& prefix,
                                             const std::string& extension) {
  std::vector<StampedFile> files;
  const auto wantedStart = Widen(prefix);
  const auto wantedEnd = Widen("." + extension);
  if (!wantedStart || !wantedEnd) return Win32Error(ERROR_NO_UNICODE_TRANSLATION);
  const FolderState& in = folder.State();
  const auto entries = ListEntries(in.handle.get());
  if (!entries) return entries.error();
  for (const auto& entry : *entries) {
    const std::wstring& name = entry.name;
    if (name.size() < wantedStart->size() + wantedEnd->size() ||
        !SameLetters(name.c_str(), *wantedStart) ||
        !SameLetters(name.c_str() + name.size() - wantedEnd->size(), *wantedEnd) ||
        !IsDiskFile(in, entry)) {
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

Expected<std::vector<std::string>> FilesLeftAside(const Folder& folder) {
  const FolderState& in = folder.State();
  const auto entries = ListEntries(in.handle.get());
  if (!entries) return entries.error();
  std::vector<std::string> names;
  for (const auto& entry : *entries) {
    if (IsAsideName(entry.name) && IsDiskFile(in, entry)) names.push_back(Narrow(entry.name));
  }
  return names;
}

}  // namespace platform
