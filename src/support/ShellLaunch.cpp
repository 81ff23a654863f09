/*
 * Starts a program through the shell in its own folder, logs whether that worked and waits for it.
 * An empty name fails without a log line, a missing file with one.
 */
#include "support/ShellLaunch.h"

#include <cstring>

#include "support/CommonTypes.h"
#include "support/RunLog.h"

namespace {

bool IsFolderDelimiter(wchar_t c) {
  // The cast keeps only the low byte, which would turn U+015C into a backslash but for the range
  // check; zero is excluded because strchr also matches the terminator.
  return c < 0x80 && c != 0 && std::strchr(Platform::kFolderDelimiters, static_cast<char>(c));
}

}  // namespace

std::wstring FileFolder(const std::wstring& file) {
  std::size_t end = file.size();
  while (end > 0 && !IsFolderDelimiter(file[end - 1])) --end;
  if (end > 1 && file[end - 1] == static_cast<wchar_t>(Platform::kPathDelimiter) &&
      !IsFolderDelimiter(file[end - 2])) {
    --end;
  } else if (end == 1 && file[0] == static_cast<wchar_t>(Platform::kPathDelimiter)) {
    end = 0;
  }
  return file.substr(0, end);
}

bool ExecAndWait(const std::wstring& file, const std::wstring& parameters, std::uint32_t timeLimit,
                 std::uint16_t showCommand) {
  if (file.empty()) return false;
  const std::string ansiFile = Platform::WideToAnsi(file);
  if (!Platform::IsRegularFile(ansiFile)) {
    WriteLog("ExecAndWait: File not found: " + ansiFile, false);
    return false;
  }
  Platform::ShellStart start;
  start.Verb = L"open";
  start.File = file;
  start.Parameters = parameters;
  start.Directory = FileFolder(file);
  start.Show = showCommand;
  Platform::ChildProcess child;
  const bool started = Platform::ShellExecuteStart(start, UseWideApi, child);
  const std::string variant = UseWideApi ? "ShellExecuteExW" : "ShellExecuteExA";
  WriteLog(variant + " result: " + (started ? "succeded" : "failed"), false);
  // The result tells of the start only: a program still running at timeLimit also returns true.
  if (started) child.Wait(timeLimit);
  return started;
}
