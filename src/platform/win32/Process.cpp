// Starting programs through the shell and waiting for them on Windows.
#include "platform/win32/Win32.h"  // <windows.h> before the other system headers

#include <objbase.h>
#include <shellapi.h>

#include <stdexcept>

#include "platform/Platform.h"
#include "platform/win32/Entries.h"
#include "platform/win32/Verdicts.h"

namespace platform {

struct ProcessState {
  UniqueHandle process;
  UniqueHandle job;  // what it starts is in it too, where it was started to end together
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

Expected<std::optional<std::uint32_t>> Process::Wait(std::uint32_t seconds) {
  if (!Valid(state_->process)) return Win32Error(ERROR_INVALID_HANDLE);
  const DWORD waited = WaitForSingleObject(state_->process.get(), seconds * 1000);
  if (waited == WAIT_OBJECT_0) {
    const auto exitCode = Wait();
    if (!exitCode) return exitCode.error();
    return std::optional<std::uint32_t>(*exitCode);
  }
  if (waited != WAIT_TIMEOUT) return Win32Error();
  // The job holds every process the tool started, also one started an
  // instant ago; without one the tool alone can be ended.
  const bool ended = Valid(state_->job) ? TerminateJobObject(state_->job.get(), ERROR_TIMEOUT)
                                        : TerminateProcess(state_->process.get(), ERROR_TIMEOUT);
  if (!ended) return Win32Error();
  if (WaitForSingleObject(state_->process.get(), INFINITE) != WAIT_OBJECT_0) return Win32Error();
  return std::optional<std::uint32_t>();
}

namespace {

// No box may wait on anyone: a program that cannot start (FLAG_NO_UI), or a
// file from elsewhere that would raise the attachment check (NOZONECHECKS),
// must not leave an unattended setup waiting on a dialog.
constexpr ULONG kMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOZONECHECKS;

// Where the file or folder at path lies, as a drive letter names it (\\?\C:\x,
// \\?\UNC\server\x); none when the system cannot say (a volume with no drive
// letter; Wine past MAX_PATH: EndToEnd.ALibraryFolderPastThePathLimitHasItsToolStarted).
std::optional<std::wstring> FinalDosPath(const std::wstring& path) {
  const UniqueHandle handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  std::wstring final(MAX_PATH, L'\0');
  while (Valid(handle)) {
    const DWORD length =
        GetFinalPathNameByHandleW(handle.get(), final.data(), static_cast<DWORD>(final.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) break;
    if (length < final.size()) {
      final.resize(length);
      return final;
    }
    final.resize(length + 1);  // the size it asked for, its zero included
  }
  return std::nullopt;
}

// The plain form of path's short (8.3) name; none where it has none.
std::optional<std::wstring> ShortPlainForm(const std::wstring& path) {
  std::wstring shortName(GetShortPathNameW(path.c_str(), nullptr, 0), L'\0');
  if (shortName.empty()) return std::nullopt;
  const DWORD length =
      GetShortPathNameW(path.c_str(), shortName.data(), static_cast<DWORD>(shortName.size()));
  if (length == 0 || length >= shortName.size()) return std::nullopt;
  shortName.resize(length);
  return PlainForm(shortName);
}

// The name of path that the shell can take, and which of its names that is:
// its plain full form while that fits, else its short (8.3) name; none when
// neither fits, since the shell fails on such a path (and Wine's overflows
// its stack: EndToEnd.PastThePathLimitWithoutAShortNameThatFitsTheToolIsNotStarted).
// The shell reads no \\?\ form, nor the doubled separator a folder setting
// that ends in one gives; a path that has no plain form (\\?\Volume{...})
// takes the one its drive letter gives, never a relative one.
struct ShellForm {
  std::wstring name;
  ShellName kind = ShellName::None;
};
ShellForm ShellFormOf(const std::string& path) {
  const auto extended = ExtendedPath(path);
  if (!extended) return {};
  std::wstring named = *extended;
  auto full = PlainForm(named);
  if (!full) {
    if (auto final = FinalDosPath(named)) {
      named = std::move(*final);
      full = PlainForm(named);
    }
  }
  const std::size_t fullLength = full ? full->size() : std::wstring::npos;
  std::optional<std::wstring> shortName;
  if (ChooseShellName(fullLength, 0) != ShellName::Full) shortName = ShortPlainForm(named);
  const ShellName kind = ChooseShellName(fullLength, shortName ? shortName->size() : 0);
  if (kind == ShellName::Full) return {*full, kind};
  if (kind == ShellName::Short) return {*shortName, kind};
  return {};
}

// Makes folder the current folder while it lives, then goes back, and says
// whether it could.
class EnteredFolder {
 public:
  explicit EnteredFolder(const std::wstring& folder) {
    previous_.resize(GetCurrentDirectoryW(0, nullptr));
    const DWORD length =
        GetCurrentDirectoryW(static_cast<DWORD>(previous_.size()), previous_.data());
    previous_.resize(length < previous_.size() ? length : 0);
    entered_ = !previous_.empty() && SetCurrentDirectoryW(folder.c_str());
  }
  ~EnteredFolder() { (void)Leave(); }
  EnteredFolder(const EnteredFolder&) = delete;
  EnteredFolder& operator=(const EnteredFolder&) = delete;
  bool Entered() const { return entered_; }
  /// Goes back to the folder it came from; an error when that cannot be done.
  Expected<void> Leave() {
    if (!entered_) return {};
    entered_ = false;
    if (!SetCurrentDirectoryW(previous_.c_str())) return Win32Error();
    return {};
  }

 private:
  std::wstring previous_;
  bool entered_ = false;
};

}  // namespace

namespace {

// COM for the calling thread while it lives. ShellExecuteExW's documentation
// asks for it, single-threaded and without OLE1 DDE, since the shell may hand
// the open to an extension that uses COM. A thread that has it already (in
// another mode, say) keeps what it has.
class ComForThisThread {
 public:
  ComForThisThread()
      : initialized_(
            SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {
  }
  ~ComForThisThread() {
    if (initialized_) CoUninitialize();
  }
  ComForThisThread(const ComForThisThread&) = delete;
  ComForThisThread& operator=(const ComForThisThread&) = delete;

 private:
  bool initialized_;
};

// Starts file through the shell, as a user's open does.
Expected<Process> StartThroughShell(const std::wstring& file, const std::wstring& parameters,
                                    const wchar_t* directory) {
  const ComForThisThread com;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = kMask;
  info.hwnd = GetForegroundWindow();
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.c_str();
  info.lpDirectory = directory;
  info.nShow = SW_HIDE;
  if (!ShellExecuteExW(&info)) return Win32Error();
  auto state = std::make_unique<ProcessState>();
  state->process.reset(info.hProcess);
  return Process(std::move(state));
}

// Starts file suspended, puts it into a job object of its own and only then
// lets it run: whatever it starts is in the job from its first instruction
// on, so that TerminateJobObject ends them all. The shell hands back no
// process before it runs, so this start is CreateProcessW's.
Expected<Process> StartInJob(const std::wstring& file, const std::wstring& parameters,
                             const wchar_t* directory) {
  auto state = std::make_unique<ProcessState>();
  state->job.reset(CreateJobObjectW(nullptr, nullptr));
  if (!Valid(state->job)) return Win32Error();
  // No path holds a double quote, so the quotes keep the file one argument.
  std::wstring commandLine = L"\"" + file + L"\" " + parameters;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(file.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                      CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, nullptr, directory, &startup,
                      &started)) {
    return Win32Error();
  }
  state->process.reset(started.hProcess);
  const UniqueHandle thread(started.hThread);
  if (!AssignProcessToJobObject(state->job.get(), state->process.get()) ||
      ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    const SystemError failure = Win32Error();
    // It never ran a line of its own: ended, it has started nothing.
    TerminateProcess(state->process.get(), ERROR_CANCELLED);
    WaitForSingleObject(state->process.get(), INFINITE);
    return failure;
  }
  return Process(std::move(state));
}

}  // namespace

Expected<Process> StartProgram(const std::string& program,
                               const std::vector<std::string>& arguments, const std::string& folder,
                               Start start) {
  const auto parameters = Widen(CommandLineText(arguments));
  if (!parameters) return parameters.error();
  // The parameters keep the long names: only the tool and its folder must fit.
  // No folder is the current one, which the started program inherits.
  const ShellForm file = ShellFormOf(program);
  const ShellForm directory = folder.empty() ? ShellForm{{}, ShellName::Full} : ShellFormOf(folder);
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
  const wchar_t* workingFolder = entered || folder.empty() ? nullptr : directory.name.c_str();
  auto process = start == Start::EndTogether
                     ? StartInJob(file.name, *parameters, workingFolder)
                     : StartThroughShell(file.name, *parameters, workingFolder);
  if (entered) {
    // Nothing more may run in the tool's folder: relative names would name
    // other files there. A tool that started is waited for all the same.
    const auto left = entered->Leave();
    if (!left) {
      if (process) (void)process->Wait();
      throw std::runtime_error("Cannot go back to the current folder. " + left.error().text);
    }
  }
  return process;
}

}  // namespace platform
