// Starting programs through the shell and waiting for them on Windows.
#include "platform/win32/Win32.h"  // <windows.h> before the other system headers

#include <shellapi.h>

#include "platform/Platform.h"
#include "platform/win32/Verdicts.h"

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

// An extended path (\\?\ or \\?\UNC\) in the plain form the shell reads.
std::wstring PlainForm(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

// The name of path that the shell can take, and which of its names that is:
// its plain full form while that fits, else its short (8.3) name; none when
// neither fits, since the shell fails on such a path (and Wine's overflows
// its stack). The shell reads no \\?\ form, nor the doubled separator a
// folder setting that ends in one gives.
struct ShellForm {
  std::wstring name;
  ShellName kind = ShellName::None;
};
ShellForm ShellFormOf(const std::string& path) {
  const std::wstring extended = ExtendedPath(path);
  const std::wstring full = PlainForm(extended);
  std::wstring shortName;
  if (ChooseShellName(full.size(), 0) != ShellName::Full) {
    shortName.resize(GetShortPathNameW(extended.c_str(), nullptr, 0));
    const DWORD length = shortName.empty()
                             ? 0
                             : GetShortPathNameW(extended.c_str(), shortName.data(),
                                                 static_cast<DWORD>(shortName.size()));
    shortName.resize(length < shortName.size() ? length : 0);
    shortName = PlainForm(shortName);
  }
  const ShellName kind = ChooseShellName(full.size(), shortName.size());
  return {kind == ShellName::Full ? full : shortName, kind};
}

// Makes folder the current folder while it lives, then goes back.
class EnteredFolder {
 public:
  explicit EnteredFolder(const std::wstring& folder) {
    previous_.resize(GetCurrentDirectoryW(0, nullptr));
    const DWORD length =
        GetCurrentDirectoryW(static_cast<DWORD>(previous_.size()), previous_.data());
    previous_.resize(length < previous_.size() ? length : 0);
    entered_ = !previous_.empty() && SetCurrentDirectoryW(folder.c_str());
  }
  ~EnteredFolder() {
    if (entered_) SetCurrentDirectoryW(previous_.c_str());
  }
  EnteredFolder(const EnteredFolder&) = delete;
  EnteredFolder& operator=(const EnteredFolder&) = delete;
  bool Entered() const { return entered_; }

 private:
  std::wstring previous_;
  bool entered_ = false;
};

}  // namespace

Expected<Process> StartProgram(const std::string& program,
                               const std::vector<std::string>& arguments,
                               const std::string& folder) {
  // The parameters keep the long names: only the tool and its folder must fit.
  const ShellForm file = ShellFormOf(program);
  const ShellForm directory = ShellFormOf(folder);
  if (file.kind == ShellName::None || directory.kind == ShellName::None) {
    return Win32Error(ERROR_FILENAME_EXCED_RANGE);
  }
  // A working folder known by its short name is entered for the start and
  // inherited, not handed over: Wine turns a folder it is handed back into
  // its long name, which does not fit.
  std::optional<EnteredFolder> entered;
  if (directory.kind == ShellName::Short) {
    entered.emplace(directory.name);
    if (!entered->Entered()) return Win32Error();
  }
  const std::wstring parameters = Widen(CommandLineText(arguments));
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = kMask;
  info.hwnd = GetForegroundWindow();
  info.lpVerb = L"open";
  info.lpFile = file.name.c_str();
  info.lpParameters = parameters.c_str();
  info.lpDirectory = entered ? nullptr : directory.name.c_str();
  info.nShow = SW_HIDE;
  if (!ShellExecuteExW(&info)) return Win32Error();
  auto state = std::make_unique<ProcessState>();
  state->process.reset(info.hProcess);
  return Process(std::move(state));
}

}  // namespace platform
