// Starting programs through the shell and waiting for them on Windows.
#include "platform/win32/Win32.h"  // <windows.h> before the other system headers

#include <shellapi.h>

#include "platform/Platform.h"

namespace platform {

struct ProcessState {
  UniqueHandle process;
};

Process::Process(std::unique_ptr<ProcessState> state) : state_(std::move(state)) {}
Process::~Process() = default;
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;

Expected<std::uint32_t> Process::Wait() {
  // The shell may hand a file to a program already running, and no process back.
  if (!Valid(state_->process)) return Win32Error(ERROR_INVALID_HANDLE);
  if (WaitForSingleObject(state_->process.get(), INFINITE) != WAIT_OBJECT_0) return Win32Error();
  DWORD exitCode = 0;
  if (!GetExitCodeProcess(state_->process.get(), &exitCode)) return Win32Error();
  return exitCode;
}

namespace {

// No box may wait on anyone: a program that cannot start (FLAG_NO_UI), or a
// file from elsewhere that would raise the attachment check (NOZONECHECKS),
// must not leave an unattended setup waiting on a dialog.
constexpr ULONG kMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOZONECHECKS;

HANDLE StartUnicode(const std::string& program, const std::string& parameters,
                    const std::string& folder, bool& started) {
  const std::wstring file = Widen(program);
  const std::wstring wideParameters = Widen(parameters);
  const std::wstring directory = Widen(folder);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = kMask;
  info.hwnd = GetForegroundWindow();
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.lpParameters = wideParameters.c_str();
  info.lpDirectory = directory.c_str();
  info.nShow = SW_HIDE;
  started = ShellExecuteExW(&info) != FALSE;
  return info.hProcess;
}

}  // namespace

Expected<Process> StartProgram(const std::string& program,
                               const std::vector<std::string>& arguments,
                               const std::string& folder) {
  const std::string parameters = CommandLineText(arguments);
  bool started = false;
  UniqueHandle process(StartUnicode(program, parameters, folder, started));
  if (!started) return Win32Error();
  auto state = std::make_unique<ProcessState>();
  state->process = std::move(process);
  return Process(std::move(state));
}

}  // namespace platform
