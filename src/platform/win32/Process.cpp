// Starting programs through the shell and waiting for them on Windows.
#include "platform/win32/Win32.h"  // <windows.h> before the other system headers

#include <shellapi.h>

#include <stdexcept>

#include "platform/Platform.h"
#include "platform/win32/Entries.h"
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

// Where the file or folder at path lies, as a drive letter names it (\\?\C:\x,
// \\?\UNC\server\x); none when the system cannot say (a volume with no drive
// letter; Wine past MAX_PATH).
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
// its stack). The shell reads no \\?\ form, nor the doubled separator a
// folder setting that ends in one gives; a path that has no plain form
// (\\?\Volume{...}) takes the one its drive letter gives, never a relative one.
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

Expected<Process> StartProgram(const std::string& program,
                               const std::vector<std::string>& arguments,
                               const std::string& folder) {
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
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = kMask;
  info.hwnd = GetForegroundWindow();
  info.lpVerb = L"open";
  info.lpFile = file.name.c_str();
  info.lpParameters = parameters->c_str();
  info.lpDirectory = entered || folder.empty() ? nullptr : directory.name.c_str();
  info.nShow = SW_HIDE;
  const bool started = ShellExecuteExW(&info) != 0;
  const SystemError failure = started ? SystemError{} : Win32Error();
  auto state = std::make_unique<ProcessState>();
  state->process.reset(started ? info.hProcess : nullptr);
  if (entered) {
    // Nothing more may run in the tool's folder: relative names would name
    // other files there.
    const auto left = entered->Leave();
    if (!left) {
      // The tool is always waited for: a setup that runs this program takes
      // its end for the tool's.
      if (started) (void)Process(std::move(state)).Wait();
      throw std::runtime_error("Cannot go back to the current folder. " + left.error().text);
    }
  }
  if (!started) return failure;
  return Process(std::move(state));
}

}  // namespace platform
