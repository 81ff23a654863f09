#include "core/Run.h"

#include <algorithm>

#include "core/ErrorReport.h"
#include "core/LogText.h"
#include "core/Product.h"
#include "core/ProductSettings.h"
#include "core/Registration.h"
#include "core/RunLog.h"
#include "platform/Platform.h"

namespace {

// The runtime folder's fixed part is written with backslashes.
std::string WithPathSeparators(std::string path) {
  std::replace(path.begin(), path.end(), '\\', platform::kPathSeparator);
  return path;
}

}  // namespace

Mode SelectMode(const std::vector<std::string>& arguments) {
  const bool unregister = !arguments.empty() && (arguments[0] == "/u" || arguments[0] == "/U");
  return unregister ? Mode::Unregister : Mode::Register;
}

void RunRegistration(Mode mode, RunLog& log) {
  log.StartSection(mode == Mode::Unregister ? log_text::kUnregistering : log_text::kRegistering);

  // Whether or not these succeed, the run goes on and says where it meant to be.
  const std::string runtimeFolder = platform::ProgramFilesFolder().value_or("") +
                                    WithPathSeparators(product::kRuntimeProgramFolder);
  (void)platform::SetCurrentFolder(runtimeFolder);
  log.Write(log_text::kSetCurrentDir + runtimeFolder);

  (void)platform::AppendToSearchPath(runtimeFolder);

  const std::string libraryFolder = ReadLibraryFolder();
  log.Write(log_text::kReadLibraryFolder + libraryFolder);

  if (mode == Mode::Unregister) {
    RetireOlder(libraryFolder, log);
  } else {
    RegisterNewest(libraryFolder, log);
  }
}

int RunFromCommandLine(const std::vector<std::string>& arguments) {
  try {
    platform::IgnoreFileSizeLimitSignal();
    const auto startFolder = platform::CurrentFolder();
    if (!startFolder) {
      throw StartFolderError("Cannot find the folder the run started in. " +
                             startFolder.error().text);
    }
    RunLog log(*startFolder);
    RunRegistration(SelectMode(arguments), log);
    log.Close();
    return 0;
  } catch (...) {
    ReportException(std::current_exception(), reinterpret_cast<const void*>(&RunFromCommandLine));
    return 1;
  }
}
