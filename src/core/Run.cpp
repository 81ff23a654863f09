#include "core/Run.h"

#include <algorithm>
#include <string_view>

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

// A switch's letters match without regard to case, the same in every locale.
bool IsSwitch(std::string_view argument, std::string_view name) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return std::equal(argument.begin(), argument.end(), name.begin(), name.end(),
                    [&](char a, char b) { return lower(a) == lower(b); });
}

}  // namespace

Mode SelectMode(const std::vector<std::string>& arguments) {
  const bool unregister = !arguments.empty() && (arguments[0] == "/u" || arguments[0] == "/U");
  return unregister ? Mode::Unregister : Mode::Register;
}

bool StatusRequested(const std::vector<std::string>& arguments) {
  const std::size_t firstTwo = std::min<std::size_t>(arguments.size(), 2);
  return std::any_of(arguments.begin(), arguments.begin() + static_cast<std::ptrdiff_t>(firstTwo),
                     [](const std::string& argument) { return IsSwitch(argument, "/status"); });
}

RunOutcome RunRegistration(Mode mode, RunLog& log) {
  log.StartSection(mode == Mode::Unregister ? log_text::kUnregistering : log_text::kRegistering);

  // Whether or not these succeed, the run goes on and says where it meant to be.
  const std::string runtimeFolder = platform::ProgramFilesFolder().value_or("") +
                                    WithPathSeparators(product::kRuntimeProgramFolder);
  (void)platform::SetCurrentFolder(runtimeFolder);
  log.Write(log_text::kSetCurrentDir + runtimeFolder);

  (void)platform::AppendToSearchPath(runtimeFolder);

  const std::string libraryFolder = ReadLibraryFolder();
  log.Write(log_text::kReadLibraryFolder + libraryFolder);

  RunOutcome outcome;
  if (mode == Mode::Unregister) {
    RetireOlder(libraryFolder, log, outcome);
  } else {
    RegisterNewest(libraryFolder, log, outcome);
  }
  return outcome;
}

int RunFromCommandLine(const std::vector<std::string>& arguments) {
  try {
    platform::SetSignalsForRun();
    // Held from the first line to the last: the run's lines stay in this
    // folder whatever is put at its name meanwhile.
    const auto startFolder = platform::CurrentFolder();
    auto held = startFolder ? platform::Folder::Open("") : startFolder.error();
    if (!held) {
      throw StartFolderError("Cannot find the folder the run started in. " + held.error().text);
    }
    RunLog log(std::move(*held), *startFolder);
    const RunOutcome outcome = RunRegistration(SelectMode(arguments), log);
    // Callers that did not ask rely on 0 whatever the run found.
    const bool statusAsked = StatusRequested(arguments);
    const int status = statusAsked ? ExitStatus(outcome) : 0;
    if (statusAsked) log.Write(log_text::kExitStatus + std::to_string(status));
    log.Close();
    return status;
  } catch (...) {
    ReportException(std::current_exception(), reinterpret_cast<const void*>(&RunFromCommandLine));
    return 1;
  }
}
