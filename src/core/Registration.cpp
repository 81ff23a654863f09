#include "core/Registration.h"

#include "core/LibraryFiles.h"
#include "core/Product.h"
#include "core/RunLog.h"
#include "core/ToolLauncher.h"

namespace {

bool RunTool(const std::string& libraryFolder, const std::vector<std::string>& arguments,
             RunLog& log) {
  return RunAndWait(log, libraryFolder + product::kToolName, arguments, std::nullopt);
}

}  // namespace

void RegisterNewest(const std::string& libraryFolder, RunLog& log) {
  const std::string newest =
      NewestFile(libraryFolder, product::kLibraryPrefix, product::kLibraryExtension);
  log.Write("Get latest curvefit dll: " + newest);
  if (newest.empty()) {
    log.Write("No dll found! Exit!!");
    return;
  }
  const std::vector<std::string> arguments{newest};
  log.Write("Call registering: " + platform::CommandLineText(arguments));
  if (!RunTool(libraryFolder, arguments, log)) log.Write("Call registering failed!");
}

void RetireOlder(const std::string& libraryFolder, RunLog& log) {
  const std::vector<std::string> olds =
      OlderFiles(libraryFolder, product::kLibraryPrefix, product::kLibraryExtension);
  log.Write("Get all old curvefit dlls.");
  if (olds.empty()) {
    log.Write("No old dll found! Exit!!");
    return;
  }
  for (const auto& file : olds) {
    log.Write("File: " + file);
    const std::vector<std::string> arguments{"/u", file};
    log.Write("Call unregistering: " + platform::CommandLineText(arguments));
    if (!RunTool(libraryFolder, arguments, log)) {
      log.Write("Call unregistering failed!");
      return;
    }
    if (platform::RemoveFile(file)) {
      log.Write("File " + file + " deleted");
    } else {
      log.Write("ERROR deleting file: " + file);
    }
  }
  const std::string folder = libraryFolder + product::kLibraryRuntimeFolder;
  if (platform::RemoveTree(folder)) {
    log.Write("Directory " + folder + " deleted");
  } else {
    log.Write("ERROR deleting Directory: " + folder);
  }
}
