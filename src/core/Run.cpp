#include "core/Run.h"

#include <algorithm>
#include <string_view>

#include "core/ErrorReport.h"
#include "core/LogText.h"
#include "core/Options.h"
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

RunOutcome RunRegistration(Mode mode, RunLog& log, std::optional<std::uint32_t> toolTimeLimit) {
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
    RetireOlder(libraryFolder, log, outcome, toolTimeLimit);
  } else {
    RegisterNewest(libraryFolder, log, outcome, toolTimeLimit);
  }
  return outcome;
}

namespace {

// The log the caller named, its folder held as the start folder is: a
// relative name is found from the folder the run was started from, which is
// still the current one here.
RunLog NamedLog(const std::string& file, bool tee) {
  const std::string ends = std::string(platform::kFolderEnds) + '/';
  const auto last = file.find_last_of(ends);
  const std::string folder = last == std::string::npos ? std::string() : file.substr(0, last + 1);
  const std::string name = file.substr(folder.size());
  if (name.empty()) throw FileCreateError("Cannot create file \"" + file + "\". No file is named");
  auto held = platform::Folder::Open(folder);
  if (!held) throw FileCreateError("Cannot create file \"" + file + "\". " + held.error().text);
  return {std::move(*held), file, name, tee};
}

// The default log, in the folder the run was started from, held from the
// first line to the last: the run's lines stay in that folder whatever is
// put at its name meanwhile.
RunLog StartFolderLog(bool tee) {
  const auto startFolder = platform::CurrentFolder();
  auto held = startFolder ? platform::Folder::Open("") : startFolder.error();
  if (!held) {
    throw StartFolderError("Cannot find the folder the run started in. " + held.error().text);
  }
  return RunLog::InFolder(std::move(*held), *startFolder, tee);
}

}  // namespace

int RunFromCommandLine(const std::vector<std::string>& arguments) {
  try {
    const auto options = ReadOptions(arguments);
    if (!options) throw UsageError(options.error());
    if (options->usage) {
      (void)platform::WriteStandardOutput(kUsage);
      return 0;
    }
    platform::SetSignalsForRun();
    RunLog log = options->logFile.empty() ? StartFolderLog(options->tee)
                                          : NamedLog(options->logFile, options->tee);
    const RunOutcome outcome =
        RunRegistration(SelectMode(options->rest), log, options->toolTimeLimit);
    // Callers that did not ask rely on 0 whatever the run found.
    const bool statusAsked = StatusRequested(options->rest);
    const int status = statusAsked ? ExitStatus(outcome) : 0;
    if (statusAsked) log.Write(log_text::kExitStatus + std::to_string(status));
    log.Close();
    return status;
  } catch (...) {
    ReportException(std::current_exception(), reinterpret_cast<const void*>(&RunFromCommandLine));
    return 1;
  }
}
