#include "app/RegistrationPaths.h"

#include "support/CommonTypes.h"
#include "support/LibraryFiles.h"
#include "support/RunLog.h"
#include "support/ShellLaunch.h"

namespace {

const char kLibraryPrefix[] = "Vellicor";
const char kLibraryExtension[] = "dll";
const char kToolName[] = "mwregsvr.exe";
const char kRuntimeFolderName[] = "Vellicor_mcr";
constexpr std::uint16_t kSwHide = 0;

bool RunTool(const std::string& libraryFolder, const std::string& params) {
  return ExecAndWait(Platform::AnsiToWide(libraryFolder + kToolName), Platform::AnsiToWide(params),
                     Platform::kInfinite, kSwHide);
}

void Register(const std::string& libraryFolder) {
  const std::string newest = GetNewestFile(libraryFolder, kLibraryPrefix, kLibraryExtension);
  WriteLog("Get latest curvefit dll: " + newest, false);
  if (newest.empty()) {
    WriteLog("No dll found! Exit!!", false);
    return;
  }
  // Windows file names hold no quote, so there this is the path in quotes; a
  // POSIX name may, and that quote must not end the argument early.
  const std::string params = " " + Platform::QuoteArgument(newest);
  WriteLog("Call registering: " + params, false);
  if (!RunTool(libraryFolder, params)) WriteLog("Call registering failed!", false);
}

void Unregister(const std::string& libraryFolder) {
  const std::vector<std::string> olds =
      GetOlderFiles(libraryFolder, kLibraryPrefix, kLibraryExtension);
  WriteLog("Get all old curvefit dlls.", false);
  if (olds.empty()) {
    WriteLog("No old dll found! Exit!!", false);
    return;
  }
  for (const auto& file : olds) {
    WriteLog("File: " + file, false);
    const std::string params = " /u " + Platform::QuoteArgument(file);
    WriteLog("Call unregistering: " + params, false);
    if (!RunTool(libraryFolder, params)) {
      WriteLog("Call unregistering failed!", false);
      return;
    }
    if (Platform::RemoveFile(file)) {
      WriteLog("File " + file + " deleted", false);
    } else {
      WriteLog("ERROR deleting file: " + file, false);
    }
  }
  const std::string folder = libraryFolder + kRuntimeFolderName;
  if (DeleteDirectory(folder)) {
    WriteLog("Directory " + folder + " deleted", false);
  } else {
    WriteLog("ERROR deleting Directory: " + folder, false);
  }
}

}  // namespace

bool DeleteDirectory(const std::string& path) { return Platform::DeleteTree(path); }

void RunModePath(const std::string& libraryFolder) {
  if (UnregisterMode) {
    Unregister(libraryFolder);
  } else {
    Register(libraryFolder);
  }
}
