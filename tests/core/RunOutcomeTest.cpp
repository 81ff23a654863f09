#include <gtest/gtest.h>

#include "core/RunOutcome.h"

namespace {

// Each failure has its status, with or without something waiting for the
// restart: a failure always outranks the restart.
TEST(ExitStatus, EachOutcomeHasItsStatus) {
  struct Case {
    Failure First;
    bool RestartPending;
    int Status;
  };
  const Case cases[] = {
      {Failure::None, false, 0},           {Failure::None, true, 3010},
      {Failure::NoLibrary, false, 2},      {Failure::NoLibrary, true, 2},
      {Failure::ToolNotStarted, false, 3}, {Failure::ToolNotStarted, true, 3},
      {Failure::ToolFailed, false, 4},     {Failure::ToolFailed, true, 4},
      {Failure::NotDeleted, false, 5},     {Failure::NotDeleted, true, 5},
  };
  for (const auto& c : cases) {
    RunOutcome outcome;
    outcome.Note(c.First);
    if (c.RestartPending) outcome.NoteRestart();
    EXPECT_EQ(ExitStatus(outcome), c.Status)
        << static_cast<int>(c.First) << (c.RestartPending ? " with a restart" : "");
  }
}

// The first failure in the run's order decides, whichever comes later.
TEST(RunOutcome, KeepsTheFirstFailure) {
  RunOutcome outcome;
  outcome.Note(Failure::None);
  outcome.NoteRestart();
  outcome.Note(Failure::ToolFailed);
  outcome.Note(Failure::NotDeleted);
  outcome.Note(Failure::NoLibrary);
  EXPECT_EQ(outcome.First(), Failure::ToolFailed);
  EXPECT_TRUE(outcome.RestartPending());
  EXPECT_EQ(ExitStatus(outcome), 4);
}

}  // namespace
