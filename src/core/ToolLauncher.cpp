#include "core/ToolLauncher.h"

#include <cstring>

#include "core/LogText.h"
#include "core/RunLog.h"
#include "platform/Platform.h"

std::string FileFolder(const std::string& file) {
  const auto last = file.find_last_of(platform::kFolderEnds);
  if (last == std::string::npos) return {};
  std::size_t end = last + 1;
  if (file[last] == platform::kPathSeparator &&
      (last == 0 || std::strchr(platform::kFolderEnds, file[last - 1]) == nullptr)) {
    end = last;
  }
  return file.substr(0, end);
}

namespace {

// Waits for the tool, at most timeLimit seconds where one is given: no exit
// code then means that it and what it started were ended at the limit.
platform::Expected<std::optional<std::uint32_t>> WaitFor(platform::Process& process,
                                                         std::optional<std::uint32_t> timeLimit) {
  if (timeLimit) return process.Wait(*timeLimit);
  const auto exitCode = process.Wait();
  if (!exitCode) return exitCode.error();
  return std::optional<std::uint32_t>(*exitCode);
}

}  // namespace

ToolRun RunAndWait(RunLog& log, const std::string& program,
                   const std::vector<std::string>& arguments,
                   std::optional<std::uint32_t> timeLimit) {
  if (program.empty()) return {};
  if (!platform::IsRegularFile(program)) {
    log.Write(log_text::kToolNotFound + program);
    return {};
  }
  // Only a limit needs the start that holds the tool's programs together;
  // without one the tool is started as it always was.
  const auto start = timeLimit ? platform::Start::EndTogether : platform::Start::Shell;
  auto process = platform::StartProgram(program, arguments, FileFolder(program), start);
  try {
    log.Write((timeLimit ? log_text::kStartedTogether : log_text::kStartedUnicode) +
              std::string(process ? log_text::kStarted : log_text::kNotStarted));
  } catch (...) {
    // A log that fails (a full disk) ends the run, but never before the tool
    // it started has ended: whoever waits on the run may then go on safely.
    if (process) (void)WaitFor(*process, timeLimit);
    throw;
  }
  if (!process) return {ToolRun::Start::NotStarted, std::nullopt};
  const auto ended = WaitFor(*process, timeLimit);
  // Another program may have moved or deleted the log while the tool ran.
  log.LookBeforeNextLine();
  if (!ended) return {ToolRun::Start::Started, std::nullopt};
  if (!*ended) {
    log.Write(log_text::kTimeLimitBefore + std::to_string(*timeLimit) + log_text::kTimeLimitAfter);
    return {ToolRun::Start::Started, std::nullopt};
  }
  // A tool that failed says so in the log; the run goes on all the same.
  const std::uint32_t exitCode = **ended;
  if (exitCode != 0) log.Write(log_text::kToolExitCode + std::to_string(exitCode));
  return {ToolRun::Start::Started, exitCode};
}
