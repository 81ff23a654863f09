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

bool Process::Wait(std::optional<std::chrono::milliseconds> limit) {
  if (!Valid(state_->process)) return true;
  const DWORD milliseconds = limit ? static_cast<DWORD>(limit->count()) : INFINITE;
  return WaitForSingleObject(state_->process.get(), milliseconds) == WAIT_OBJECT_0;
}

namespace {

// SEE_MASK_FLAG_NO_UI: a program that cannot start must not raise a box that
// an unattended setup would wait on.
constexpr ULONG kMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;

HANDLE StartUnicode(const std::string& program, const std::string& parameters,
                    const std::string& folder, bool& started) {
  const std::wstring file = AnsiToWide(program);
  const std::wstring wideParameters = AnsiToWide(parameters);
  const std::wstring directory = AnsiToWide(folder);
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

HANDLE StartAnsi(const std::string& program, const std::string& parameters,
                 const std::string& folder, bool& started) {
  SHELLEXECUTEINFOA info{};
  info.cbSize = sizeof(info);
  info.fMask = kMask;
  info.hwnd = GetForegroundWindow();
  info.lpVerb = "open";
  info.lpFile = program.c_str();
  info.lpParameters = parameters.c_str();
  info.lpDirectory = folder.c_str();
  info.nShow = SW_HIDE;
  started = ShellExecuteExA(&info) != FALSE;
  return info.hProcess;
}

}  // namespace

std::optional<Process> StartProgram(const std::string& program,
                                    const std::vector<std::string>& arguments,
                                    const std::string& folder, TextInterface via) {
  const std::string parameters = CommandLineText(arguments);
  bool started = false;
  UniqueHandle process(via == TextInterface::Unicode
                           ? StartUnicode(program, parameters, folder, started)
                           : StartAnsi(program, parameters, folder, started));
  if (!started) return std::nullopt;
  auto state = std::make_unique<ProcessState>();
  state->process = std::move(process);
  return Process(std::move(state));
}

}  // namespace platform
