// The removal of files and trees below a held folder on Windows, and what
// it guards against. Between the listing and the delete, another program may
// swap an entry, or a folder on the way, for a link to somewhere else; hold
// a file open for a moment (a scanner) or for good (a loaded library); or
// rename the folder and put another at its name. The answer, as Rust's
// remove_dir_all gives it: a folder is opened once and listed through its
// handle; each entry is opened relative to it (NtCreateFile with
// RootDirectory), never through a link, judged from its own handle, and
// deleted, moved aside or scheduled through that handle. No name is cut at
// MAX_PATH. What is in use goes at the restart, and only by a name that still
// leads to the entry held open.
//
// FILE_OPEN_REPARSE_POINT opens a link itself on Windows. Wine opens what a
// link points to whatever the flags (OBJ_DONT_REPARSE included): there only
// the name the system resolved an open entry to tells it was reached through
// a link (IsLinkEntry; EndToEnd.ALinkInsideTheRuntimeFolderIsNeverFollowed).
// An entry whose resolved name cannot be known is left too.
#pragma once

#include "platform/win32/Win32.h"  // <windows.h> before the other system headers

#include <cstddef>
#include <optional>
#include <string>

#include "platform/Platform.h"
#include "platform/win32/Entries.h"

namespace platform {

// The file that stays: the run's own log. Recognised by its identity where
// the system gave one, and always by its name as given, so that what cannot
// be placed still never takes it.
class KeptFile {
 public:
  explicit KeptFile(const FileToKeep& keep);
  /// True when the entry open as handle, named path, is the kept file.
  bool Is(const std::wstring& path, HANDLE handle) const;
  /// True when the folder named path holds the kept file by its name.
  bool InsideOf(const std::wstring& path) const;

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
  Expected<Entry> Open(const FolderState& in, const ListedEntry& listed);

  /// Takes an open of listed in folder in that failed with refusal: what is
  /// gone is nothing to do; a file that another program holds without delete
  /// sharing is scheduled by its name, unless it is no plain file; anything
  /// else is a failure.
  void Refused(const FolderState& in, const ListedEntry& listed, const SystemError& refusal);

  /// Deletes a file, or a link itself, in folder in, unless it is the kept
  /// file. A handle that holds what a link points to (Wine opens no link
  /// itself), or an entry that cannot be placed, is left alone: that could
  /// delete the target. True when it was the kept file.
  bool Delete(const FolderState& in, Entry entry);

  /// Removes the tree listed as top in folder in: files first, each folder
  /// after everything in it. Depth-first without recursion.
  void Tree(const FolderState& in, const ListedEntry& top);

  /// Now: all gone; AtRestart: what stays goes at the next restart; else
  /// the first failure, past which the removal went on to remove what it could.
  Expected<Removal> Result() const;

 private:
  struct Level;  // a folder being emptied

  // Opens listed in folder in: a real folder becomes a level, listed, its
  // files and links deleted at once; anything else is deleted. isKept: set
  // when that is the kept file.
  std::optional<Level> Enter(const FolderState& in, const ListedEntry& listed, bool& isKept);

  // Deletes an emptied folder (its listing handle folder, in the folder in)
  // through a DELETE handle opened relative to that listing handle. One that still holds what goes
  // at the restart, or what another program's handle keeps pending, or that another program holds,
  // goes at the restart after it.
  // nothingLeft: this run left nothing inside it, so only another program
  // can keep it from being empty (a file it holds pending a classic delete),
  // which may be a brief hold.
  void DeleteFolder(const FolderState& in, Entry& folder, bool nothingLeft);

  // Tells whether a delete took, once this run's last handle to the entry
  // is closed. Windows frees the name then (at once for a POSIX-semantics
  // delete), or keeps it pending while another program holds the file. Wine
  // accepts a delete that the file system then refuses at the last close (an
  // immutable folder on the Unix side: RemoveFile.ADeleteTheFileSystemRefusesIsAFailure)
  // and says nothing of it; and it shows a file that another program holds at
  // its name until that one lets go
  // (RemoveFile.AFileHeldByAProgramThatSharesDeletingGoesWhenItLetsGo). An
  // open of the name that shares nothing tells these apart: on Windows it is
  // one failed open.
  void Confirm(const FolderState& in, const std::wstring& name);

  // Moves a file in use out of its name's way, through its handle, to a name
  // of this run's making in its own folder, and schedules that name: what is
  // put at the freed name meanwhile (a repair, a new runtime) stays at the
  // restart. Where it cannot be moved, its own name is scheduled. refusal:
  // why it could not be deleted, the failure where no restart reaches it: it
  // is not even moved then, so no aside name is left for good.
  void SetAside(const FolderState& in, const Entry& entry, DWORD refusal);

  // Schedules path for deletion at the next restart. MoveFileExW takes a
  // path, no handle: the path is opened first (the entry itself, links not
  // followed) and must reach the entry held open, else a folder renamed and
  // another put at its name meanwhile would have that one's file deleted.
  // Nothing on a remote share is scheduled (RestartReaches): refusal, why it
  // could not go now, is the failure then.
  bool Schedule(const std::wstring& path, HANDLE held, DWORD refusal);

  void Fail(DWORD code);

  const KeptFile kept_;
  BriefHolds& holds_;
  std::size_t left_ = 0;  // what was left so far: failed, or scheduled for the restart
  DWORD failure_ = ERROR_SUCCESS;
  bool atRestart_ = false;
};

}  // namespace platform
