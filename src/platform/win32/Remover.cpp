#include "platform/win32/Remover.h"

#include <winternl.h>

#include <cstring>
#include <vector>

#include "platform/win32/Verdicts.h"

namespace platform {

namespace {

// Kept for an entry left because it is a link or may be one (the system cannot say where
// it leads): deleting through its handle could delete what it points to.
constexpr DWORD kLeftAsLink = ERROR_CANT_RESOLVE_FILENAME;
// Kept for a restart's schedule refused because its path no longer leads to
// the entry held open: the schedule would delete whatever is there at the restart.
constexpr DWORD kNameLeadsElsewhere = ERROR_FILE_INVALID;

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

}  // namespace

struct Remover::Level {  // a folder being emptied, open to list it
  Entry entry;
  std::vector<ListedEntry> folders;  // the subfolders left to empty
  bool holdsKept = false;
  std::size_t leftBefore = 0;  // what the run had left (Remover::left_) when it was entered
};

KeptFile::KeptFile(const FileToKeep& keep) : identity_(keep.identity) {
  // Its name as given is a full path already: no call is needed for its long form.
  if (auto wide = Widen(keep.path); wide && !wide->empty()) path_ = ExtendedForm(*wide);
}

bool KeptFile::Is(const std::wstring& path, HANDLE handle) const {
  if (!path_.empty() && Holds(path, path_) && path.size() == path_.size()) return true;
  if (!identity_) return false;
  const auto identity = IdentityOf(handle);
  // What cannot say which file it is may be the kept one.
  return !identity || *identity == *identity_;
}

bool KeptFile::InsideOf(const std::wstring& path) const { return Holds(path, path_); }

Expected<Entry> Remover::Open(const FolderState& in, const ListedEntry& listed) {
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

void Remover::Refused(const FolderState& in, const ListedEntry& listed,
                      const SystemError& refusal) {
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

bool Remover::Delete(const FolderState& in, Entry entry) {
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

void Remover::Tree(const FolderState& in, const ListedEntry& top) {
  std::vector<Level> levels;
  if (bool isKept = false; auto level = Enter(in, top, isKept)) levels.push_back(std::move(*level));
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

Expected<Removal> Remover::Result() const {
  if (failure_ != ERROR_SUCCESS) return Win32Error(failure_);
  return atRestart_ ? Removal::AtRestart : Removal::Now;
}

std::optional<Remover::Level> Remover::Enter(const FolderState& in, const ListedEntry& listed,
                                             bool& isKept) {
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

void Remover::DeleteFolder(const FolderState& in, Entry& folder, bool nothingLeft) {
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

void Remover::Confirm(const FolderState& in, const std::wstring& name) {
  const auto look = OpenIn(in.handle.get(), name, FILE_READ_DATA | FILE_READ_ATTRIBUTES, 0);
  Fail(DeleteOutcome(look ? ERROR_SUCCESS : look.error().code));
}

void Remover::SetAside(const FolderState& in, const Entry& entry, DWORD refusal) {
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

bool Remover::Schedule(const std::wstring& path, HANDLE held, DWORD refusal) {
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

void Remover::Fail(DWORD code) {
  if (code == ERROR_SUCCESS) return;
  ++left_;
  if (failure_ == ERROR_SUCCESS) failure_ = code;
}

}  // namespace platform
