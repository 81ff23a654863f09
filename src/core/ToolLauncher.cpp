#include "core/ToolLauncher.h"

#include <cstring>

#include "core/RunLog.h"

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

bool RunAndWait(RunLog& log, const std::string& program, const std::vector<std::string>& arguments,
                std::optional<std::chrono::milliseconds> limit, platform::TextInterface via) {
  if (program.empty()) return false;
  if (!platform::IsRegularFile(program)) {
    log.Write("ExecAndWait: File not found: " + program);
    return false;
  }
  auto process = platform::StartProgram(program, arguments, FileFolder(program), via);
  const char* const variant = via == platform::TextInterface::Unicode ? "ShellExecuteExW result: "
                                                                      : "ShellExecuteExA result: ";
  log.Write(variant + std::string(process ? "succeded" : "failed"));
  if (process) process->Wait(limit);
  return process.has_value();
}
