// The file calls of Platform.h on Windows: the held folder, the single-file
// calls and the library listing. Each goes through the held folder's handle
// and the relative open (Entries.h); deletes go through the Remover
// (Remover.h), which guards against what may change on the way.
#include "platform/win32/Win32.h"  // <windows.h> before the other system headers

#include <vector>

#include "platform/Platform.h"
#include "platform/win32/Entries.h"
#include "platform/win32/Remover.h"
#include "platform/win32/Verdicts.h"

namespace platform {

namespace {

bool SameLetters(const wchar_t* a, const std::wstring& b) {
  return CompareStringOrdinal(a, static_cast<int>(b.size()), b.data(), static_cast<int>(b.size()),
                              TRUE) == CSTR_EQUAL;
}

// True when listed in folder in is a file of its own on a disk: no folder, no
// link nor what may be one (no resolved name), and no pipe: Wine shows a Unix
// FIFO as a file, and opens it as one (ListFiles.APipeNamedLikeALibraryIsNoLibraryFile).
// The listing's attributes and tag are the entry's own (Wine lists a link to
// a folder as a folder: ListFiles.ALinkNamedLikeALibraryIsNoLibraryFile); a
// file that becomes a folder after the listing is refused where it is deleted.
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
  // the removal: Wine deletes nothing while any handle holds it (docs/wine-and-windows.md,
  // "a delete with POSIX semantics").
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
