#include "core/Registration.h"

#include <optional>

#include "core/LibraryFiles.h"
#include "core/LogText.h"
#include "core/Product.h"
#include "core/RunLog.h"
#include "core/RunOutcome.h"
#include "core/ToolLauncher.h"

namespace {

// The library folder, held from its listing to the run's last step; none
// when it is not there (it holds no library then) or cannot be opened.
std::optional<platform::Folder> HoldLibraryFolder(const std::string& libraryFolder, RunLog& log,
                                                  RunOutcome& outcome) {
  auto folder = platform::Folder::Open(libraryFolder);
  if (folder) return std::move(*folder);
  if (!platform::IsMissing(folder.error())) {
    log.Write(log_text::kListingFailed + libraryFolder + " " + folder.error().text);
    outcome.Note(Failure::NoLibrary);
  }
  return std::nullopt;
}

// The library files; none, with the error's line, when the folder is there
// but cannot be listed.
std::vector<platform::StampedFile> Libraries(const std::optional<platform::Folder>& folder,
                                             const std::string& libraryFolder, RunLog& log,
                                             RunOutcome& outcome) {
  if (!folder) return {};
  auto listed = ListLibraries(*folder, product::kLibraryPrefix, product::kLibraryExtension);
  if (listed) return std::move(*listed);
  log.Write(log_text::kListingFailed + libraryFolder + " " + listed.error().text);
  outcome.Note(Failure::NoLibrary);
  return {};
}

// True while the library folder's name still leads to the folder the run
// holds. The tool is handed names, not the folder: once the name leads
// elsewhere, the run starts, deletes and schedules nothing more.
bool StillThere(const platform::Folder& folder, const std::string& libraryFolder, RunLog& log,
                RunOutcome& outcome) {
  if (folder.StillAtItsName()) return true;
  log.Write(log_text::kFolderMoved + libraryFolder);
  outcome.Note(Failure::FolderMoved);
  return false;
}

enum class ToolResult { Started, NotStarted, FolderMoved };

// Runs the tool and notes how that went.
ToolResult RunTool(const platform::Folder& folder, const std::string& libraryFolder,
                   const std::vector<std::string>& arguments, RunLog& log, RunOutcome& outcome,
                   std::optional<std::uint32_t> timeLimit) {
  if (!StillThere(folder, libraryFolder, log, outcome)) return ToolResult::FolderMoved;
  const ToolRun run = RunAndWait(log, libraryFolder + product::kToolName, arguments, timeLimit);
  if (run.start != ToolRun::Start::Started) {
    outcome.Note(Failure::ToolNotStarted);
    return ToolResult::NotStarted;
  }
  // Looked at before the tool's failure is noted: the run stops here for it.
  if (!StillThere(folder, libraryFolder, log, outcome)) return ToolResult::FolderMoved;
  if (!run.exitCode || *run.exitCode != 0) outcome.Note(Failure::ToolFailed);
  return ToolResult::Started;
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

void DeleteLibrary(const platform::Folder& folder, const std::string& libraryFolder,
                   const std::string& name, RunLog& log, RunOutcome& outcome) {
  LogRemoval(platform::RemoveFile(folder, name), log_text::kFileDeletedBefore,
             log_text::kFileNotDeleted, libraryFolder + name, log, outcome);
}

// A run ended between moving a file in use aside and scheduling it leaves
// the file under its aside name, which no listing of libraries finds.
void DeleteLeftAside(const platform::Folder& folder, const std::string& libraryFolder, RunLog& log,
                     RunOutcome& outcome) {
  for (const auto& name : platform::FilesLeftAside(folder).value_or({})) {
    DeleteLibrary(folder, libraryFolder, name, log, outcome);
  }
}

}  // namespace

void RegisterNewest(const std::string& libraryFolder, RunLog& log, RunOutcome& outcome,
                    std::optional<std::uint32_t> toolTimeLimit) {
  const auto folder = HoldLibraryFolder(libraryFolder, log, outcome);
  const std::string newest =
      NewestFile(libraryFolder, Libraries(folder, libraryFolder, log, outcome));
  log.Write(log_text::kNewestLibrary + newest);
  if (newest.empty()) {
    log.Write(log_text::kNoLibrary);
    outcome.Note(Failure::NoLibrary);
    return;
  }
  const std::vector<std::string> arguments{newest};
  log.Write(log_text::kCallRegistering + platform::CommandLineText(arguments));
  if (RunTool(*folder, libraryFolder, arguments, log, outcome, toolTimeLimit) ==
      ToolResult::NotStarted) {
    log.Write(log_text::kRegisteringFailed);
  }
}

void RetireOlder(const std::string& libraryFolder, RunLog& log, RunOutcome& outcome,
                 std::optional<std::uint32_t> toolTimeLimit) {
  const auto folder = HoldLibraryFolder(libraryFolder, log, outcome);
  if (folder) DeleteLeftAside(*folder, libraryFolder, log, outcome);
  const std::vector<std::string> olds = OlderFiles(Libraries(folder, libraryFolder, log, outcome));
  log.Write(log_text::kOlderLibraries);
  if (olds.empty()) {
    log.Write(log_text::kNoOlderLibrary);
    return;
  }
  for (const auto& name : olds) {
    const std::string file = libraryFolder + name;
    log.Write(log_text::kOlderLibrary + file);
    const std::vector<std::string> arguments{"/u", file};
    log.Write(log_text::kCallUnregistering + platform::CommandLineText(arguments));
    switch (RunTool(*folder, libraryFolder, arguments, log, outcome, toolTimeLimit)) {
      case ToolResult::NotStarted:
        log.Write(log_text::kUnregisteringFailed);
        return;
      case ToolResult::FolderMoved:
        return;
      case ToolResult::Started:
        break;
    }
    DeleteLibrary(*folder, libraryFolder, name, log, outcome);
  }
  LogRemoval(platform::RemoveTree(*folder, product::kLibraryRuntimeFolder, log.ToKeep()),
             log_text::kFolderDeletedBefore, log_text::kFolderNotDeleted,
             libraryFolder + product::kLibraryRuntimeFolder, log, outcome);
}
