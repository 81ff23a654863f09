// How a run went, for the exit status that a caller may ask for (/status).
#pragma once

/// What kept a run from doing what it set out to do.
enum class Failure {
  None,
  /// Register mode found no library, or the library folder could not be listed.
  NoLibrary,
  /// The registration tool was not found, or could not be started.
  ToolNotStarted,
  /// The tool ended with a status other than 0, or one that could not be read.
  ToolFailed,
  /// An older library or the runtime folder stays, and is not scheduled for the next restart.
  NotDeleted,
  /// The library folder's name led to another folder, or none, where the run
  /// was to hand it to the tool: the run stopped there.
  FolderMoved,
};

/// The first failure of a run, and whether something waits for the next restart.
class RunOutcome {
 public:
  /// Keeps failure unless an earlier one was kept: the first in the run's order decides.
  void Note(Failure failure) {
    if (first_ == Failure::None) first_ = failure;
  }
  /// Something will be deleted at the next restart.
  void NoteRestart() { restartPending_ = true; }

  Failure First() const { return first_; }
  bool RestartPending() const { return restartPending_; }

 private:
  Failure first_ = Failure::None;
  bool restartPending_ = false;
};

/// The exit status that says how a run went: 0 when every step did its work,
/// 2 for no library, 3 for a tool that did not start, 4 for one that failed,
/// 5 for what could not be deleted or a library folder that moved, else 3010 when something waits
/// for the next restart (Windows' "success, restart required").
int ExitStatus(const RunOutcome& outcome);
