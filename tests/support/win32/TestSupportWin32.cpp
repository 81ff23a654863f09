// Test helpers on the Windows API.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "TestSupport.h"
#include "platform/Platform.h"

namespace TestSupport {

const char kSearchPathSeparator = ';';

std::string AnsiText(const std::wstring& text) {
  if (text.empty()) return {};
  const int length = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string ansi(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), ansi.data(), length,
                      nullptr, nullptr);
  return ansi;
}

namespace {

HANDLE InheritableFile(const std::string& path) {
  SECURITY_ATTRIBUTES security{sizeof(security), nullptr, TRUE};
  return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &security,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void RemoveTree(const std::string& path) {
  WIN32_FIND_DATAA found{};
  HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = found.cFileName;
      if (name == "." || name == "..") continue;
      const std::string child = path + "\\" + name;
      SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(child);
      } else {
        DeleteFileA(child.c_str());
      }
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  RemoveDirectoryA(path.c_str());
}

std::string GetVar(const std::string& name, bool& present) {
  const DWORD needed = GetEnvironmentVariableA(name.c_str(), nullptr, 0);
  present = needed > 0;
  if (!present) return {};
  std::string value(needed, '\0');
  value.resize(GetEnvironmentVariableA(name.c_str(), value.data(), needed));
  return value;
}

void SetVar(const std::string& name, const std::string& value, bool present) {
  SetEnvironmentVariableA(name.c_str(), present ? value.c_str() : nullptr);
}

}  // namespace

TempDir::TempDir() {
  char base[MAX_PATH + 1] = {};
  GetTempPathA(MAX_PATH, base);
  static unsigned counter = 0;
  for (;;) {
    path_ = std::string(base) + "lumedrin-test-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(++counter);
    if (CreateDirectoryA(path_.c_str(), nullptr)) break;
    if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("no temp folder");
  }
}

TempDir::~TempDir() { RemoveTree(path_); }

bool PathExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void MakeDir(const std::string& path) {
  for (std::size_t pos = path.find('\\', 3); pos != std::string::npos;
       pos = path.find('\\', pos + 1)) {
    CreateDirectoryA(path.substr(0, pos).c_str(), nullptr);
  }
  CreateDirectoryA(path.c_str(), nullptr);
}

void SetLocalWriteTime(const std::string& path, int year, int month, int day, int hour, int minute,
                       int second) {
  SYSTEMTIME local{};
  local.wYear = static_cast<WORD>(year);
  local.wMonth = static_cast<WORD>(month);
  local.wDay = static_cast<WORD>(day);
  local.wHour = static_cast<WORD>(hour);
  local.wMinute = static_cast<WORD>(minute);
  local.wSecond = static_cast<WORD>(second);
  FILETIME localTime{};
  FILETIME utc{};
  SystemTimeToFileTime(&local, &localTime);
  LocalFileTimeToFileTime(&localTime, &utc);
  HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
  SetFileTime(file, nullptr, nullptr, &utc);
  CloseHandle(file);
}

void MakeExecutable(const std::string& /*path*/) {}

void MakePrivate(const std::string& /*path*/) {}

std::uint64_t FileIndex(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  return known ? (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow : 0;
}

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found{};
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = found.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

bool SetOwnerAndMode(const std::string& /*path*/, int /*user*/, int /*group*/, int /*mode*/) {
  return false;
}

OwnerAndMode GetOwnerAndMode(const std::string& /*path*/) { return {}; }

bool MakeLink(const std::string& /*target*/, const std::string& /*link*/) { return false; }

bool MakeDeepTree(const std::string& /*path*/, int /*depth*/) { return false; }

void SetReadOnly(const std::string& path, bool readOnly) {
  SetFileAttributesA(path.c_str(), readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL);
}

std::string ExecutableDir() {
  char name[MAX_PATH + 1] = {};
  GetModuleFileNameA(nullptr, name, MAX_PATH);
  std::string path = name;
  return path.substr(0, path.find_last_of('\\'));
}

namespace {

// A started child whose output goes to files.
struct Child {
  HANDLE process = nullptr;
  std::string out;
  std::string err;
};

// Starts count copies at once; the children take their environment from ours,
// so ours holds the extra variables meanwhile.
std::vector<Child> StartChildren(std::size_t count, const std::string& program,
                                 const std::vector<std::string>& args, const std::string& workDir,
                                 const std::map<std::string, std::string>& env,
                                 const TempDir& streams) {
  std::string commandLine = platform::QuoteArgument(program);
  for (const auto& arg : args) commandLine += " " + platform::QuoteArgument(arg);
  std::vector<std::unique_ptr<ScopedEnv>> saved;
  saved.reserve(env.size());
  for (const auto& [name, value] : env) saved.push_back(std::make_unique<ScopedEnv>(name, value));
  std::vector<Child> children(count);
  for (std::size_t i = 0; i < count; ++i) {
    Child& child = children[i];
    child.out = streams / ("out" + std::to_string(i) + ".txt");
    child.err = streams / ("err" + std::to_string(i) + ".txt");
    HANDLE out = InheritableFile(child.out);
    HANDLE err = InheritableFile(child.err);
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    std::string line = commandLine;
    const BOOL started = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, workDir.c_str(), &startup, &process);
    CloseHandle(out);
    CloseHandle(err);
    if (!started) throw std::runtime_error("cannot start " + program);
    CloseHandle(process.hThread);
    child.process = process.hProcess;
  }
  return children;
}

RunResult Finish(const Child& child) {
  WaitForSingleObject(child.process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(child.process, &code);
  CloseHandle(child.process);
  RunResult result;
  result.ExitCode = static_cast<int>(code);
  result.StdOut = ReadBytes(child.out);
  result.StdErr = ReadBytes(child.err);
  return result;
}

}  // namespace

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& workDir, const std::map<std::string, std::string>& env) {
  const TempDir streams;
  return Finish(StartChildren(1, program, args, workDir, env, streams)[0]);
}

std::vector<RunResult> RunProgramsAtOnce(std::size_t count, const std::string& program,
                                         const std::vector<std::string>& args,
                                         const std::string& workDir,
                                         const std::map<std::string, std::string>& env) {
  const TempDir streams;
  const std::vector<Child> children = StartChildren(count, program, args, workDir, env, streams);
  std::vector<RunResult> results(children.size());
  std::transform(children.begin(), children.end(), results.begin(), Finish);
  return results;
}

RunResult RunProgramWithFileSizeLimit(std::uint64_t /*limit*/, const std::string& /*program*/,
                                      const std::vector<std::string>& /*args*/,
                                      const std::string& /*workDir*/,
                                      const std::map<std::string, std::string>& /*env*/) {
  return {};
}

RunResult RunProgramInRemovedFolder(const std::string& /*program*/,
                                    const std::vector<std::string>& /*args*/,
                                    const std::map<std::string, std::string>& /*env*/) {
  return {};
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  old_ = GetVar(name_, had_);
  SetVar(name_, value, !value.empty());
}

ScopedEnv::~ScopedEnv() { SetVar(name_, old_, had_); }

// --- Registry ----------------------------------------------------------------

TestRegistry::TestRegistry() = default;

TestRegistry::~TestRegistry() {
  for (const auto& [key, values] : keys_) {
    (void)values;
    const std::string top = key.substr(0, key.find('\\', key.find('\\') + 1));
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, top.c_str());
  }
}

void TestRegistry::CreateKey(const std::string& key) {
  HKEY handle = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &handle, nullptr) != ERROR_SUCCESS) {
    throw std::runtime_error("cannot create key " + key);
  }
  RegCloseKey(handle);
  keys_[key];
}

void TestRegistry::SetValue(const std::string& key, const std::string& name, std::uint32_t type,
                            const std::string& data) {
  CreateKey(key);
  HKEY handle = nullptr;
  RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &handle);
  RegSetValueExA(handle, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                 static_cast<DWORD>(data.size()));
  RegCloseKey(handle);
}

std::map<std::string, std::string> TestRegistry::ChildEnv() const { return {}; }

void TestRegistry::Flush() {}

bool ImportRegistryFile(const std::string& path) {
  char system[MAX_PATH + 1] = {};
  GetSystemDirectoryA(system, MAX_PATH);
  TempDir work;
  return RunProgram(std::string(system) + "\\reg.exe", {"import", path}, work.Path()).ExitCode == 0;
}

// --- Rights and sharing ------------------------------------------------------

int RunUnprivileged(const std::function<bool()>& /*body*/) { return -1; }
void OpenToEveryone(const std::string& /*path*/) {}
int RunWithFileSizeLimit(std::uint64_t /*limit*/, const std::function<bool()>& /*body*/) {
  return -1;
}

int RunWithStackLimit(std::size_t /*stackBytes*/, const std::function<bool()>& /*body*/) {
  return -1;
}

int RunAndKill(int /*delayMs*/, const std::function<bool()>& /*body*/) { return -1; }

bool NoUnreapedChild() { return true; }

bool SystemSplitCommandLine(const std::string& text, std::vector<std::string>& args) {
  const std::string line = "program.exe " + text;
  std::wstring wide(line.begin(), line.end());
  int count = 0;
  LPWSTR* parts = CommandLineToArgvW(wide.c_str(), &count);
  if (parts == nullptr) return false;
  args.clear();
  for (int i = 1; i < count; ++i) {
    std::wstring part = parts[i];
    args.emplace_back(part.begin(), part.end());
  }
  LocalFree(parts);
  return true;
}

HeldOpen::HeldOpen(const std::string& path, Share share) {
  const DWORD sharing = share == Share::ReadWrite ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, sharing, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) handle_ = reinterpret_cast<std::intptr_t>(file);
}

HeldOpen::~HeldOpen() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace TestSupport
