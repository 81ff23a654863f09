/*
 * Maps a run's first failure to its exit status; a pending restart counts only when no failure was
 * noted.
 */
#include "core/RunOutcome.h"

int ExitStatus(const RunOutcome& outcome) {
  switch (outcome.First()) {
    case Failure::None:
      break;
    case Failure::NoLibrary:
      return 2;
    case Failure::ToolNotStarted:
      return 3;
    case Failure::ToolFailed:
      return 4;
    case Failure::NotDeleted:
    case Failure::FolderMoved:
      return 5;
  }
  return outcome.RestartPending() ? 3010 : 0;
}
