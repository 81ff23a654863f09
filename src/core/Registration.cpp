#include "core/Registration.h"

#include "core/LibraryFiles.h"
#include "core/LogText.h"
#include "core/Product.h"
#include "core/RunLog.h"
#include "core/ToolLauncher.h"

namespace {

bool RunTool(const std::string& libraryFolder, const std::vector<std::string>& arguments,
             RunLog& log) {
  return RunAndWait(log, libraryFolder + product::kToolName, arguments);
}

}  // namespace

void RegisterNewest(const std::string& libraryFolder, RunLog& log) {
  const std::string newest =
      NewestFile(libraryFolder, product::kLibraryPrefix, product::kLibraryExtension);
  log.Write(log_text::kNewestLibrary + newest);
  if (newest.empty()) {
    log.Write(log_text::kNoLibrary);
    return;
  }
  const std::vector<std::string> arguments{newest};
  log.Write(log_text::kCallRegistering + platform::CommandLineText(arguments));
  if (!RunTool(libraryFolder, arguments, log)) log.Write(log_text::kRegisteringFailed);
}

void RetireOlder(const std::string& libraryFolder, RunLog& log) {
  const std::vector<std::string> olds =
      OlderFiles(libraryFolder, product::kLibraryPrefix, product::kLibraryExtension);
  log.Write(log_text::kOlderLibraries);
  if (olds.empty()) {
    log.Write(log_text::kNoOlderLibrary);
    return;
  }
  for (const auto& file : olds) {
    log.Write(log_text::kOlderLibrary + file);
    const std::vector<std::string> arguments{"/u", file};
    log.Write(log_text::kCallUnregistering + platform::CommandLineText(arguments));
    if (!RunTool(libraryFolder, arguments, log)) {
      log.Write(log_text::kUnregisteringFailed);
      return;
    }
    const auto removed = platform::RemoveFile(file);
    if (removed) {
      log.Write(log_text::kFileDeletedBefore + file + log_text::kDeletedAfter);
      continue;
    }
    log.Write(log_text::kFileNotDeleted + file);
    // A library another program still uses goes once the restart has ended that use.
    if (platform::RemoveFileAtRestart(file, removed.error())) {
      log.Write(log_text::kFileDeletedBefore + file + log_text::kAtRestartAfter);
    }
  }
  // The run's own log may lie inside: it stays, with the folders that hold it.
  const std::string folder = libraryFolder + product::kLibraryRuntimeFolder;
  if (platform::RemoveTree(folder, log.Path())) {
    log.Write(log_text::kFolderDeletedBefore + folder + log_text::kDeletedAfter);
    return;
  }
  log.Write(log_text::kFolderNotDeleted + folder);
  if (platform::RemoveTreeAtRestart(folder, log.Path())) {
    log.Write(log_text::kFolderDeletedBefore + folder + log_text::kAtRestartAfter);
  }
}
