#include "core/Registration.h"

#include "core/LibraryFiles.h"
#include "core/LogText.h"
#include "core/Product.h"
#include "core/RunLog.h"
#include "core/RunOutcome.h"
#include "core/ToolLauncher.h"

namespace {

// The library files; none, with the error's line, when the folder is there
// but cannot be listed.
std::vector<platform::StampedFile> Libraries(const std::string& libraryFolder, RunLog& log,
                                             RunOutcome& outcome) {
  auto listed = ListLibraries(libraryFolder, product::kLibraryPrefix, product::kLibraryExtension);
  if (listed) return std::move(*listed);
  log.Write(log_text::kListingFailed + libraryFolder + " " + listed.error().text);
  outcome.Note(Failure::NoLibrary);
  return {};
}

// Runs the tool and notes how that went. True when it started.
bool RunTool(const std::string& libraryFolder, const std::vector<std::string>& arguments,
             RunLog& log, RunOutcome& outcome) {
  const ToolRun run = RunAndWait(log, libraryFolder + product::kToolName, arguments);
  if (run.start != ToolRun::Start::Started) {
    outcome.Note(Failure::ToolNotStarted);
    return false;
  }
  if (!run.exitCode || *run.exitCode != 0) outcome.Note(Failure::ToolFailed);
  return true;
}

// Logs how a removal of name went. What another program still uses goes at
// the next restart; what is not there is nothing to delete (the tool may tidy
// up after itself, and a setup run twice must not fail).
void LogRemoval(const platform::Expected<platform::Removal>& removed, const std::string& before,
                const std::string& notDeleted, const std::string& name, RunLog& log,
                RunOutcome& outcome) {
  if (removed && *removed == platform::Removal::Now) {
    log.Write(before + name + log_text::kDeletedAfter);
    return;
  }
  log.Write(notDeleted + name);
  if (removed) {
    log.Write(before + name + log_text::kAtRestartAfter);
    outcome.NoteRestart();
  } else if (!platform::IsMissing(removed.error())) {
    outcome.Note(Failure::NotDeleted);
  }
}

// Removes what path names, through the folder that holds it, opened by name
// for this removal alone.
platform::Expected<platform::Removal> RemoveAt(const std::string& path,
                                               const platform::FileToKeep* keep) {
  const auto end = path.find_last_of(platform::kFolderEnds);
  const std::string folder = end == std::string::npos ? std::string() : path.substr(0, end + 1);
  const std::string name = end == std::string::npos ? path : path.substr(end + 1);
  const auto held = platform::Folder::Open(folder);
  if (!held) return held.error();
  return keep ? platform::RemoveTree(*held, name, *keep) : platform::RemoveFile(*held, name);
}

void DeleteLibrary(const std::string& file, RunLog& log, RunOutcome& outcome) {
  LogRemoval(RemoveAt(file, nullptr), log_text::kFileDeletedBefore, log_text::kFileNotDeleted,
             file, log, outcome);
}

void DeleteRuntimeFolder(const std::string& folder, RunLog& log, RunOutcome& outcome) {
  // The run's own log may lie inside: it stays, with the folders that hold it.
  const platform::FileToKeep keep = log.ToKeep();
  LogRemoval(RemoveAt(folder, &keep), log_text::kFolderDeletedBefore, log_text::kFolderNotDeleted,
             folder, log, outcome);
}

}  // namespace

void RegisterNewest(const std::string& libraryFolder, RunLog& log, RunOutcome& outcome) {
  const std::string newest = NewestFile(libraryFolder, Libraries(libraryFolder, log, outcome));
  log.Write(log_text::kNewestLibrary + newest);
  if (newest.empty()) {
    log.Write(log_text::kNoLibrary);
    outcome.Note(Failure::NoLibrary);
    return;
  }
  const std::vector<std::string> arguments{newest};
  log.Write(log_text::kCallRegistering + platform::CommandLineText(arguments));
  if (!RunTool(libraryFolder, arguments, log, outcome)) log.Write(log_text::kRegisteringFailed);
}

void RetireOlder(const std::string& libraryFolder, RunLog& log, RunOutcome& outcome) {
  const std::vector<std::string> olds =
      OlderFiles(libraryFolder, Libraries(libraryFolder, log, outcome));
  log.Write(log_text::kOlderLibraries);
  if (olds.empty()) {
    log.Write(log_text::kNoOlderLibrary);
    return;
  }
  for (const auto& file : olds) {
    log.Write(log_text::kOlderLibrary + file);
    const std::vector<std::string> arguments{"/u", file};
    log.Write(log_text::kCallUnregistering + platform::CommandLineText(arguments));
    if (!RunTool(libraryFolder, arguments, log, outcome)) {
      log.Write(log_text::kUnregisteringFailed);
      return;
    }
    DeleteLibrary(file, log, outcome);
  }
  DeleteRuntimeFolder(libraryFolder + product::kLibraryRuntimeFolder, log, outcome);
}
