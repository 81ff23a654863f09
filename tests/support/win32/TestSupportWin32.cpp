// Test helpers on the Windows API. Text crosses TestSupport.h as UTF-8 and
// meets the system through the wide calls only.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "TestSupport.h"
#include "platform/Platform.h"

namespace TestSupport {

// Windows lists such as PATH are split at semicolons; a colon would cut a drive letter off its
// path.
const char kSearchPathSeparator = ';';

namespace {

// Converts in two passes, one to measure and one to fill. The explicit length keeps embedded zeros
// and adds no terminator, which TestRegistry::SetValue relies on. Bytes that are not UTF-8 become
// U+FFFD, since no strict flag is passed.
std::wstring Wide(const std::string& text) {
  // MultiByteToWideChar treats a length of zero as an error, so empty text never reaches it.
  if (text.empty()) return {};
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

// With a start position of 0, rfind compares only at the beginning and does not scan the rest of
// the text.
bool StartsWith(const std::wstring& text, const wchar_t* start) {
  return text.rfind(start, 0) == 0;
}

// The path as the file calls take it: from 248 characters on (where
// CreateDirectoryW stops) absolute and behind \\?\, which lifts MAX_PATH.
std::wstring SystemPath(const std::string& path) {
  std::wstring wide = Wide(path);
  if (wide.size() < 248 || StartsWith(wide, L"\\\\?\\") || StartsWith(wide, L"\\\\.\\")) {
    return wide;
  }
  std::wstring full(GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr), L'\0');
  full.resize(
      GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr));
  // C:\a becomes \\?\C:\a. For a share the two leading backslashes give way to the UNC form, so
  // \\server\share\a becomes \\?\UNC\server\share\a.
  return StartsWith(full, L"\\\\") ? L"\\\\?\\UNC\\" + full.substr(2) : L"\\\\?\\" + full;
}

// Opens the entry itself: the reparse flag stops at a link instead of following it, and backup
// semantics are what let CreateFileW open a folder. The caller closes the handle.
HANDLE OpenForAttributes(const std::string& path, DWORD access) {
  return CreateFileW(SystemPath(path).c_str(), access,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

HANDLE InheritableFile(const std::string& path) {
  // TRUE makes the handle inheritable; without it a child started by StartChildren could not write
  // to the file given as its output.
  SECURITY_ATTRIBUTES security{sizeof(security), nullptr, TRUE};
  return CreateFileW(SystemPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     &security, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The host's name for a path under Wine; empty when there is none.
std::string HostPath(const std::string& path) {
  using ToHost = char*(CDECL*)(const wchar_t*);
  // Looked up at run time because only Wine exports this function; linking to it would keep the
  // program from starting on Windows.
  const FARPROC found =
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
  if (found == nullptr) return {};
  // Through void(*)(), the one function type that any other may be cast from.
  const auto toHost = reinterpret_cast<ToHost>(reinterpret_cast<void (*)()>(found));
  const std::wstring systemPath = SystemPath(path);
  char* name = toHost(systemPath.c_str());
  if (name == nullptr) return {};
  // The name comes in a block from the process heap, so it is copied before that block is freed.
  std::string hostName = name;
  HeapFree(GetProcessHeap(), 0, name);
  return hostName;
}

// Runs a host program under Wine to its end; its exit code, -1 when unknown.
// Wine starts a program given its host path, but hands back no handle to wait
// on: a shell runs it and leaves the exit code in a file.
int RunOnHost(const std::vector<std::string>& command) {
  wchar_t folder[MAX_PATH + 1] = {};
  wchar_t mark[MAX_PATH + 1] = {};
  // GetTempFileNameW with a unique number of 0 also creates the file, empty. The wait below
  // depends on that: the file stays empty until the shell writes the exit code.
  if (GetTempPathW(MAX_PATH, folder) == 0 || GetTempFileNameW(folder, L"end", 0, mark) == 0) {
    return -1;
  }
  const std::string markPath = Utf8Text(mark);
  // The word sh after the script becomes $0 and the mark file $1. After the shift, "$@" holds just
  // the command, each argument still whole even with spaces in it.
  std::string line = "/bin/sh -c \"mark=$1; shift; \\\"$@\\\"; echo $? >\\\"$mark\\\"\" sh " +
                     platform::QuoteArgument(HostPath(markPath));
  for (const auto& part : command) line += " " + platform::QuoteArgument(part);
  // Not const, since CreateProcessW may write into the command line it is given.
  std::wstring wideLine = Wide(line);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  std::string ended;
  if (CreateProcessW(L"/bin/sh", wideLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                     &startup, &process)) {
    // Polls up to 1000 times at 10 ms, about ten seconds. A command still running after that is
    // reported as -1, though it has not been stopped.
    for (int i = 0; i < 1000 && ended.empty(); ++i) {
      Sleep(10);
      ended = ReadBytes(markPath);
    }
  }
  DeleteFileW(mark);
  // The shell writes a line such as "1\n"; strtol stops at the line end and gives 1.
  return ended.empty() ? -1 : static_cast<int>(std::strtol(ended.c_str(), nullptr, 10));
}

// Under Wine a link to a file looks like that file, and one to nothing is not
// listed at all: where a handle really lands tells a link from the entry.
std::wstring LandingPlace(const std::string& path) {
  // Yields an empty text when the entry cannot be opened, which IsLink takes as no evidence of a
  // link.
  HANDLE file = OpenForAttributes(path, FILE_READ_ATTRIBUTES);
  if (file == INVALID_HANDLE_VALUE) return {};
  // The first call returns the size with the terminator, the second the length without it, hence
  // the second resize.
  std::wstring landing(GetFinalPathNameByHandleW(file, nullptr, 0, 0), L'\0');
  landing.resize(
      GetFinalPathNameByHandleW(file, landing.data(), static_cast<DWORD>(landing.size()), 0));
  CloseHandle(file);
  return landing;
}

bool IsLink(const std::string& path, const std::wstring& name, DWORD attributes,
            const std::wstring& folderLanding) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return true;
  if (folderLanding.empty()) return false;
  const std::wstring landing = LandingPlace(path);
  const std::wstring expected = folderLanding + L"\\" + name;
  return !landing.empty() &&
         CompareStringOrdinal(landing.c_str(), static_cast<int>(landing.size()), expected.c_str(),
                              static_cast<int>(expected.size()), TRUE) != CSTR_EQUAL;
}

// Removes a folder and all in it, never through a link. Wine turns every call
// on a link (delete, rename, attributes) on what it points to, so there the
// links are left to the host to remove, once the rest of the folder is gone.
void RemoveAll(const std::string& folder) {
  // Taken once per folder and handed to IsLink for each entry, as the place its entries are
  // expected to land in.
  const std::wstring landing = LandingPlace(folder);
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(SystemPath(Join(folder, "*")).c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      // Following these two entries would recurse into the same folder without end, or climb out
      // of it.
      if (name == L"." || name == L"..") continue;
      const std::string child = Join(folder, Utf8Text(name));
      const std::wstring path = SystemPath(child);
      const bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      if (IsLink(child, name, found.dwFileAttributes, landing)) {
        if (UnderWine()) continue;
        if (isFolder) {
          // A link to a folder is itself removed as a folder; the call takes away the link and
          // leaves the target's contents.
          RemoveDirectoryW(path.c_str());
        } else {
          DeleteFileW(path.c_str());
        }
        continue;
      }
      // DeleteFileW refuses read-only files, so the attribute is cleared first. This must come
      // after the link check, or under Wine it would change the file a link points to.
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (isFolder) {
        RemoveAll(child);
      } else {
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(search, &found));
    // An open search keeps the folder in use, so it is closed before the folder itself is removed.
    FindClose(search);
  }
  // Failures are not reported from here; ~TempDir finds out by looking whether the folder is still
  // there. Under Wine a failure may mean that skipped links remain, which the host then deletes.
  if (RemoveDirectoryW(SystemPath(folder).c_str()) || !UnderWine()) return;
  const std::string hostFolder = HostPath(folder);
  if (hostFolder.empty()) return;
  // Only the links right in this folder, and never what they point to.
  RunOnHost(
      {"/usr/bin/find", hostFolder, "-mindepth", "1", "-maxdepth", "1", "-type", "l", "-delete"});
  // Second try, now that the links which kept the folder from being empty may be gone.
  RemoveDirectoryW(SystemPath(folder).c_str());
}

// The size asked for first includes the terminator, so a variable set to nothing gives 1 and
// counts as present, while an unset one gives 0. For the value "ab" the calls return 3 and then 2.
std::wstring GetVar(const std::wstring& name, bool& present) {
  const DWORD needed = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  present = needed > 0;
  if (!present) return {};
  std::wstring value(needed, L'\0');
  value.resize(GetEnvironmentVariableW(name.c_str(), value.data(), needed));
  return value;
}

// A null value deletes the variable, which differs from setting it to an empty text.
void SetVar(const std::wstring& name, const std::wstring& value, bool present) {
  SetEnvironmentVariableW(name.c_str(), present ? value.c_str() : nullptr);
}

}  // namespace

// The counterpart of Wide, with the same two passes and explicit length. A lone surrogate has no
// UTF-8 form and comes out as U+FFFD, so such a name does not survive the round trip.
std::string Utf8Text(const std::wstring& text) {
  if (text.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), length,
                      nullptr, nullptr);
  return utf8;
}

// Builds the name from the process id and a counter shared by the instances in this process, so
// test programs running side by side do not meet.
TempDir::TempDir() {
  wchar_t base[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH, base);
  static unsigned counter = 0;
  for (;;) {
    // GetTempPathW ends its result with a backslash, so the name is appended directly.
    path_ = Utf8Text(base) + "lumedrin-test-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(++counter);
    if (CreateDirectoryW(SystemPath(path_).c_str(), nullptr)) break;
    // A folder left by an earlier process with the same id just moves the counter on. Another
    // error would repeat for each number, so it ends the loop with an exception.
    if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("no temp folder");
  }
}

// Wine keeps a program's image a moment after its process ended (the
// stand-in tool a test put in a library folder; docs/wine-and-windows.md, "a
// tool that has just ended"), so its folder may not be empty yet at the first
// try: the removal is asked again a few times before the folder is left.
TempDir::~TempDir() {
  // Sleeps before the second to fifth attempts only, so the pauses add up to 400 ms at most.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt > 0) Sleep(100);
    RemoveAll(path_);
    if (GetFileAttributesW(SystemPath(path_).c_str()) == INVALID_FILE_ATTRIBUTES) return;
  }
}

// Replaces what the file held. Open failures and short writes both throw, so a test does not go on
// with half a file.
void WriteBytes(const std::string& path, const std::string& bytes) {
  HANDLE file =
      CreateFileW(SystemPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write " + path);
  DWORD written = 0;
  const bool complete =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
      written == bytes.size();
  // Closed before the throw below, which would otherwise leave the file open.
  CloseHandle(file);
  if (!complete) throw std::runtime_error("cannot write " + path);
}

// An absent file and an empty one both read as an empty text; RunOnHost polls on that. The wide
// sharing lets it read a file that another process still has open for writing, if that process
// shares reading.
std::string ReadBytes(const std::string& path) {
  HANDLE file = CreateFileW(SystemPath(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string bytes;
  char chunk[65536];
  DWORD read = 0;
  // At the end of the file ReadFile succeeds with zero bytes, which ends the loop. A read error
  // ends it too and returns what was read so far.
  while (ReadFile(file, chunk, sizeof(chunk), &read, nullptr) && read > 0) {
    bytes.append(chunk, read);
  }
  CloseHandle(file);
  return bytes;
}

// Files and folders both count.
bool PathExists(const std::string& path) {
  return GetFileAttributesW(SystemPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Wine deletes no host FIFO (DeleteFileW fails); the host does, and only that.
bool RemoveFile(const std::string& path) {
  const std::wstring name = SystemPath(path);
  // A read-only file would be refused by DeleteFileW.
  SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (DeleteFileW(name.c_str())) return true;
  const std::string hostPath = UnderWine() ? HostPath(path) : std::string();
  // The test for a FIFO comes first, so an ordinary file that Wine refused to delete is not
  // removed behind its back by the host.
  return !hostPath.empty() && RunOnHost({"/usr/bin/test", "-p", hostPath}) == 0 &&
         RunOnHost({"/bin/rm", "--", hostPath}) == 0;
}

// Takes only an empty folder; RemoveAll is the one that empties it first.
bool RemoveFolder(const std::string& path) {
  return RemoveDirectoryW(SystemPath(path).c_str()) != 0;
}

void MakeDir(const std::string& path) {
  // Starts at index 3, past the root of a path like C:\a\b. The first separator found is then at
  // 4, so C:\a is made before C:\a\b. Results are ignored because a parent that already exists
  // also counts as a failure. Only backslashes are seen as separators.
  for (std::size_t pos = path.find('\\', 3); pos != std::string::npos;
       pos = path.find('\\', pos + 1)) {
    CreateDirectoryW(SystemPath(path.substr(0, pos)).c_str(), nullptr);
  }
  CreateDirectoryW(SystemPath(path).c_str(), nullptr);
}

namespace {

// Backup semantics let this work on folders too. Without the reparse flag it follows a link and
// stamps the target.
void SetWriteTime(const std::string& path, const FILETIME& utc) {
  HANDLE file = CreateFileW(SystemPath(path).c_str(), FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
  // The null pointers leave the creation and last access times as they are.
  SetFileTime(file, nullptr, nullptr, &utc);
  CloseHandle(file);
}

// Only packs the fields together and knows no time zone; whether the result is local or UTC is up
// to the caller.
FILETIME FileTimeOf(int year, int month, int day, int hour, int minute, int second) {
  SYSTEMTIME parts{};
  parts.wYear = static_cast<WORD>(year);
  parts.wMonth = static_cast<WORD>(month);
  parts.wDay = static_cast<WORD>(day);
  parts.wHour = static_cast<WORD>(hour);
  parts.wMinute = static_cast<WORD>(minute);
  parts.wSecond = static_cast<WORD>(second);
  FILETIME time{};
  SystemTimeToFileTime(&parts, &time);
  return time;
}

}  // namespace

// The conversion uses the offset in force today, not the one on the given date. With summer time
// of UTC+2 now, 12:00 on a January day is stored as 10:00 UTC.
void SetLocalWriteTime(const std::string& path, int year, int month, int day, int hour, int minute,
                       int second) {
  const FILETIME localTime = FileTimeOf(year, month, day, hour, minute, second);
  FILETIME utc{};
  LocalFileTimeToFileTime(&localTime, &utc);
  SetWriteTime(path, utc);
}

// The parts are UTC already, which is how SetFileTime expects them, so no conversion is made.
void SetUtcWriteTime(const std::string& path, int year, int month, int day, int hour, int minute,
                     int second) {
  SetWriteTime(path, FileTimeOf(year, month, day, hour, minute, second));
}

// Does nothing, as Windows file attributes have no execute bit to set.
void MakeExecutable(const std::string& /*path*/) {}

// Leaves the rights of the path as they are.
void MakePrivate(const std::string& /*path*/) {}

// Hard links to one file give the same number, which is unique only within a volume. Links are
// followed. Zero stands for a file that cannot be opened or queried.
std::uint64_t FileIndex(const std::string& path) {
  HANDLE file = CreateFileW(SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  // Joins two 32-bit halves: high 1 and low 5 give 4294967301. The cast has to come before the
  // shift, which would otherwise be done in 32 bits.
  return known ? (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow : 0;
}

// A missing folder gives the same empty list as an empty one.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(SystemPath(Join(folder, "*")).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(Utf8Text(name));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  // The order in which the search lists entries depends on the file system. Sorting by bytes makes
  // it fixed, with capital letters ahead of small ones.
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// The search reports the entry itself and not what a link points to. When nothing was made it
// finds nothing and says false, which is how MakeLink sees through an empty success.
bool ShowsAsLink(const std::string& path) {
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(SystemPath(path).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

std::string ShortPath(const std::string& path) {
  const std::wstring system = SystemPath(path);
  // The first call gives the size with the terminator, or 0 on failure; then the second call is
  // skipped.
  std::wstring shortName(GetShortPathNameW(system.c_str(), nullptr, 0), L'\0');
  const DWORD length = shortName.empty() ? 0
                                         : GetShortPathNameW(system.c_str(), shortName.data(),
                                                             static_cast<DWORD>(shortName.size()));
  // A successful filling call returns a length below the buffer size. Anything else means failure
  // or a name that grew in between, and the path is returned as given.
  if (length == 0 || length >= shortName.size()) return path;
  shortName.resize(length);
  // As the program would be given it: without the \\?\ that long paths take here.
  if (shortName.rfind(L"\\\\?\\", 0) == 0) shortName.erase(0, 4);
  return Utf8Text(shortName);
}

// Tells Wine by an export that Windows' own ntdll.dll does not have. Helpers ask this before
// turning to the host through RunOnHost.
bool UnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Wine 8 answers CreateSymbolicLinkW with success and makes nothing, even where
// something is in the way; there the host makes the link, and says whether it did.
bool MakeLink(const std::string& target, const std::string& link) {
  // Has to be checked up front, as the success that Wine reports would hide an occupied name.
  if (PathExists(link)) return false;
  // Windows fixes at creation whether a link is to a file or a folder, so the target is looked at
  // first. A target that does not exist gives a file link.
  const DWORD attributes = GetFileAttributesW(SystemPath(target).c_str());
  const bool toFolder =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const DWORD flags =
      SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (toFolder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
  if (CreateSymbolicLinkW(SystemPath(link).c_str(), SystemPath(target).c_str(), flags) &&
      ShowsAsLink(link)) {
    return true;
  }
  if (!UnderWine()) return false;
  const std::string hostTarget = HostPath(target);
  const std::string hostLink = HostPath(link);
  return !hostTarget.empty() && !hostLink.empty() &&
         RunOnHost({"/bin/ln", "-s", "--", hostTarget, hostLink}) == 0;
}

// CreateHardLinkW takes the new name first, the reverse of the order here. Both names must be on
// one volume.
bool MakeHardLink(const std::string& target, const std::string& link) {
  return CreateHardLinkW(SystemPath(link).c_str(), SystemPath(target).c_str(), nullptr) != 0;
}

// On Windows itself the host path stays empty, so the answer is false and nothing is made.
bool MakeFifo(const std::string& path) {
  const std::string hostPath = UnderWine() ? HostPath(path) : std::string();
  return !hostPath.empty() && RunOnHost({"/usr/bin/mkfifo", "--", hostPath}) == 0;
}

bool RunRestartOperations() {
  if (!UnderWine()) return false;
  wchar_t system[MAX_PATH + 1] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  // Serves as the working folder and is removed only after RunProgram has waited for the end of
  // the program, since a running process keeps its current folder in use.
  const TempDir work;
  return RunProgram(Utf8Text(system) + "\\wineboot.exe", {"-r"}, work.Path()).ExitCode == 0;
}

// Makes nothing and says so with false.
bool MakeDeepTree(const std::string& /*path*/, int /*depth*/) { return false; }

// Replaces the whole attribute set, so a hidden or system mark on the file is lost either way.
void SetReadOnly(const std::string& path, bool readOnly) {
  SetFileAttributesW(SystemPath(path).c_str(),
                     readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL);
}

std::string ExecutableDir() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    // A name cut short returns the full buffer size, so only a smaller length means that it
    // fitted. Otherwise the buffer doubles, from 260 to 520 and on.
    if (length < name.size()) {
      name.resize(length);
      break;
    }
    name.resize(name.size() * 2);
  }
  const std::string path = Utf8Text(name);
  // The result has no trailing backslash; Join is used to add a file name to it.
  return path.substr(0, path.find_last_of('\\'));
}

namespace {

// A started child whose output goes to files.
struct Child {
  // Finish closes this handle. Copies of a Child share it, so Finish must be called just once per
  // started process.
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
  // The program is quoted in as the first word because a child reads its own name from there,
  // though CreateProcessW gets the path separately as well.
  std::string commandLine = platform::QuoteArgument(program);
  for (const auto& arg : args) commandLine += " " + platform::QuoteArgument(arg);
  // Undone when this function returns or throws. The children have their own copy of the
  // environment by then, so our process is changed only while they start.
  std::vector<std::unique_ptr<ScopedEnv>> saved;
  saved.reserve(env.size());
  for (const auto& [name, value] : env) saved.push_back(std::make_unique<ScopedEnv>(name, value));
  std::vector<Child> children(count);
  for (std::size_t i = 0; i < count; ++i) {
    Child& child = children[i];
    // Separate files for each copy keep outputs from mixing; the first copy writes out0.txt and
    // err0.txt.
    child.out = streams / ("out" + std::to_string(i) + ".txt");
    child.err = streams / ("err" + std::to_string(i) + ".txt");
    HANDLE out = InheritableFile(child.out);
    HANDLE err = InheritableFile(child.err);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    // A fresh buffer for each copy, because CreateProcessW may change the text.
    std::wstring line = Wide(commandLine);
    const BOOL started = CreateProcessW(Wide(program).c_str(), line.data(), nullptr, nullptr, TRUE,
                                        0, nullptr, Wide(workDir).c_str(), &startup, &process);
    // Read before the handles are closed, since a later call may overwrite the last error.
    const DWORD failure = started ? ERROR_SUCCESS : GetLastError();
    // The child holds its own duplicates. Closing ours here also keeps the next copy from
    // inheriting the files of this one.
    CloseHandle(out);
    CloseHandle(err);
    if (!started) {
      throw std::runtime_error("cannot start " + program + ": error " + std::to_string(failure));
    }
    CloseHandle(process.hThread);
    child.process = process.hProcess;
  }
  return children;
}

// Waits without a time limit, and reads the files only after the exit, when the output is
// complete.
RunResult Finish(const Child& child) {
  WaitForSingleObject(child.process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(child.process, &code);
  CloseHandle(child.process);
  RunResult result;
  // Codes of crashed programs come out negative: 0xC0000005 becomes -1073741819.
  result.ExitCode = static_cast<int>(code);
  result.StdOut = ReadBytes(child.out);
  result.StdErr = ReadBytes(child.err);
  return result;
}

}  // namespace

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& workDir, const std::map<std::string, std::string>& env) {
  // Must outlive Finish, which reads the output from this folder into the result before the folder
  // is removed.
  const TempDir streams;
  return Finish(StartChildren(1, program, args, workDir, env, streams)[0]);
}

RunResult RunProgramWhile(const std::string& program, const std::vector<std::string>& args,
                          const std::string& workDir, const std::map<std::string, std::string>& env,
                          const std::function<void()>& meanwhile) {
  const TempDir streams;
  const auto child = StartChildren(1, program, args, workDir, env, streams)[0];
  // Runs after the child was started, with our environment already restored. The child may be at
  // any point of its work or have ended, so a test that needs a certain moment must wait for it
  // here.
  meanwhile();
  return Finish(child);
}

std::vector<RunResult> RunProgramsAtOnce(std::size_t count, const std::string& program,
                                         const std::vector<std::string>& args,
                                         const std::string& workDir,
                                         const std::map<std::string, std::string>& env) {
  const TempDir streams;
  const std::vector<Child> children = StartChildren(count, program, args, workDir, env, streams);
  std::vector<RunResult> results(children.size());
  // The copies are all started before the first wait, so they can overlap. Results keep the start
  // order, whichever copy ends first.
  std::transform(children.begin(), children.end(), results.begin(), Finish);
  return results;
}

RunResult RunProgramWithFileSizeLimit(std::uint64_t /*limit*/, const std::string& /*program*/,
                                      const std::vector<std::string>& /*args*/,
                                      const std::string& /*workDir*/,
                                      const std::map<std::string, std::string>& /*env*/) {
  // No program is started; the caller gets a default RunResult.
  return {};
}

RunResult RunProgramInRemovedFolder(const std::string& /*program*/,
                                    const std::vector<std::string>& /*args*/,
                                    const std::map<std::string, std::string>& /*env*/) {
  // Nothing is run here either.
  return {};
}

RunResult RunProgramIgnoringSignals(const std::vector<std::string>& /*signals*/,
                                    const std::string& /*program*/,
                                    const std::vector<std::string>& /*args*/,
                                    const std::string& /*workDir*/,
                                    const std::map<std::string, std::string>& /*env*/) {
  // The signal names are ignored and no program is started.
  return {};
}

// Changes the current folder of the whole process, so other threads see it too. Windows does not
// remove a folder that is current, so this object has to end before a TempDir it entered.
InFolder::InFolder(const std::string& folder) {
  std::wstring current(GetCurrentDirectoryW(0, nullptr), L'\0');
  const DWORD length =
      current.empty() ? 0
                      : GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data());
  // A length that does not fit means the folder changed between the two calls. The name is then
  // dropped, and without a way back the new folder is not entered.
  current.resize(length < current.size() ? length : 0);
  previous_ = Utf8Text(current);
  entered_ = !current.empty() && SetCurrentDirectoryW(SystemPath(folder).c_str());
}

InFolder::~InFolder() {
  // Staying in the wrong folder would make later relative paths point elsewhere, and a destructor
  // has no return value to say so; the process ends instead.
  if (entered_ && !SetCurrentDirectoryW(SystemPath(previous_).c_str())) std::abort();
}

// An empty value removes the variable rather than setting it to nothing. The body uses name_,
// because name has been moved from.
ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  old_ = Utf8Text(GetVar(Wide(name_), had_));
  SetVar(Wide(name_), Wide(value), !value.empty());
}

// had_ decides between putting the old value back and deleting a variable that was not there
// before. Nested objects for one name must end in reverse order.
ScopedEnv::~ScopedEnv() { SetVar(Wide(name_), Wide(old_), had_); }

// --- Registry ----------------------------------------------------------------

TestRegistry::TestRegistry() = default;

// Cuts each recorded key after its second part: Software\Test\A\B gives Software\Test, and that
// whole tree is deleted. Whatever else lives under it goes too, so tests need a second-level key
// of their own. Keys with a common top repeat the call, which then finds nothing to delete.
TestRegistry::~TestRegistry() {
  for (const auto& [key, values] : keys_) {
    (void)values;
    const std::string top = key.substr(0, key.find('\\', key.find('\\') + 1));
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, Wide(top).c_str());
  }
}

void TestRegistry::CreateKey(const std::string& key) {
  HKEY handle = nullptr;
  // Makes missing parent keys as well, and opens the key if it exists already.
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, Wide(key).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &handle, nullptr) != ERROR_SUCCESS) {
    throw std::runtime_error("cannot create key " + key);
  }
  RegCloseKey(handle);
  // Naming the entry is enough to record the key for the destructor. It happens only after the key
  // was really made.
  keys_[key];
}

void TestRegistry::SetValue(const std::string& key, const std::string& name, std::uint32_t type,
                            const std::string& data) {
  // Makes sure that the key exists and is recorded for removal before a value goes into it.
  CreateKey(key);
  HKEY handle = nullptr;
  RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(key).c_str(), 0, KEY_ALL_ACCESS, &handle);
  // Windows keeps string values in UTF-16: every zero in data stays where it is.
  const bool text = type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
  // Has to live until RegSetValueExW returns, as bytes points into it.
  const std::wstring wide = text ? Wide(data) : std::wstring();
  const auto* bytes = text ? reinterpret_cast<const BYTE*>(wide.data())
                           : reinterpret_cast<const BYTE*>(data.data());
  // Counts bytes, not characters: the three characters "ab\0" take 6. No terminator is added here,
  // so data must bring its own.
  const std::size_t size = text ? wide.size() * sizeof(wchar_t) : data.size();
  RegSetValueExW(handle, Wide(name).c_str(), 0, type, bytes, static_cast<DWORD>(size));
  RegCloseKey(handle);
}

// Children need no extra variables, since they read the same registry that SetValue writes to.
std::map<std::string, std::string> TestRegistry::ChildEnv() const { return {}; }

// SetValue has already written to the registry, so nothing is waiting to be stored.
void TestRegistry::Flush() {}

// Keys that come in this way are not recorded in a TestRegistry; they are removed only if they lie
// under a tree that one of them deletes.
bool ImportRegistryFile(const std::string& path) {
  wchar_t system[MAX_PATH + 1] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  TempDir work;
  return RunProgram(Utf8Text(system) + "\\reg.exe", {"import", path}, work.Path()).ExitCode == 0;
}

// --- Rights and sharing ------------------------------------------------------

int RunUnprivileged(const std::function<bool()>& /*body*/) { return -1; }
// Changes no rights.
void OpenToEveryone(const std::string& /*path*/) {}
// The body is not called; -1 tells the caller so.
int RunWithFileSizeLimit(std::uint64_t /*limit*/, const std::function<bool()>& /*body*/) {
  return -1;
}

// As above, returns -1 without calling the body.
int RunWithStackLimit(std::size_t /*stackBytes*/, const std::function<bool()>& /*body*/) {
  return -1;
}

// Windows keeps no ended children waiting to be reaped, so there is nothing to look for.
bool NoUnreapedChild() { return true; }

bool SystemSplitCommandLine(const std::string& text, std::vector<std::string>& args) {
  // The first word of a command line is split by different quoting rules, and an empty line would
  // give the path of the running program. A made-up program name takes that place, and the loop
  // skips it by starting at 1.
  const std::wstring line = Wide("program.exe " + text);
  int count = 0;
  LPWSTR* parts = CommandLineToArgvW(line.c_str(), &count);
  if (parts == nullptr) return false;
  // Emptied only after the split succeeded, so on failure the caller's list is unchanged.
  args.clear();
  for (int i = 1; i < count; ++i) args.push_back(Utf8Text(parts[i]));
  // The array and its strings are one block, freed by one call.
  LocalFree(parts);
  return true;
}

HeldOpen::HeldOpen(const std::string& path, Share share) {
  // Sharing says what others may do while the file is held. The last case, 0, shuts out further
  // opens for reading, writing or deleting.
  const DWORD sharing = share == Share::Read        ? FILE_SHARE_READ
                        : share == Share::ReadWrite ? FILE_SHARE_READ | FILE_SHARE_WRITE
                        : share == Share::Everything
                            ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                            : 0;
  // A reader asks only to read: it cannot open what a writer holds unshared.
  const DWORD access = share == Share::Read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  HANDLE file = CreateFileW(SystemPath(path).c_str(), access, sharing, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  // On failure handle_ is left alone; the destructor takes -1 to mean that nothing is held.
  if (file != INVALID_HANDLE_VALUE) handle_ = reinterpret_cast<std::intptr_t>(file);
}

HeldOpen::~HeldOpen() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

// Loads a copy placed at path, so that the file there is in use as a library. FALSE lets the copy
// replace an existing file.
LoadedLibrary::LoadedLibrary(const std::string& path) {
  const std::wstring copy = SystemPath(path);
  if (!CopyFileW(SystemPath(Join(ExecutableDir(), LOADED_LIBRARY_NAME)).c_str(), copy.c_str(),
                 FALSE)) {
    return;
  }
  // A failed load gives a null handle, stored as 0, which the destructor skips.
  module_ = reinterpret_cast<std::intptr_t>(LoadLibraryW(copy.c_str()));
}

// A loaded library cannot be deleted, so this has to run before the folder with the copy is
// removed. The copy itself stays on disk.
LoadedLibrary::~LoadedLibrary() {
  if (module_ != 0) FreeLibrary(reinterpret_cast<HMODULE>(module_));
}

// A missing path counts as not read-only.
bool IsReadOnly(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// Finds out by taking the lock for a moment; the probe gives it back on return. A file that cannot
// be opened also answers false. The length is 1 because HeldLock reads 0 as "to the end".
bool ByteLockable(const std::string& path, std::uint64_t offset) {
  const HeldLock probe(path, offset, 1);
  return probe.Held();
}

void MoveOver(const std::string& from, const std::string& to) {
  // The flag lets the move replace an existing file at the new name.
  if (MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return;
  }
  // Wine replaces no file that a handle holds, whatever it shares; the host does.
  if (!UnderWine() || RunOnHost({"/bin/mv", "-f", "--", HostPath(from), HostPath(to)}) != 0) {
    throw std::runtime_error("cannot move " + from);
  }
}

// Windows has no such flag; under Wine the host's immutable flag, where the
// host lets this process set it (root outside a user namespace).
bool SetUndeletable(const std::string& path, bool undeletable) {
  const std::string hostPath = UnderWine() ? HostPath(path) : std::string();
  return !hostPath.empty() &&
         RunOnHost({"/usr/bin/chattr", undeletable ? "+i" : "-i", "--", hostPath}) == 0;
}

HeldLock::HeldLock(const std::string& path, std::uint64_t offset, std::uint64_t length) {
  HANDLE file = CreateFileW(SystemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  handle_ = reinterpret_cast<std::intptr_t>(file);
  // A length of 0 reaches to the top of the 64-bit range: for offset 100 that is 2^64 - 101 bytes.
  // Windows lets a lock go past the end of the file, so later growth is covered too.
  const std::uint64_t bytes = length == 0 ? ~std::uint64_t{0} - offset : length;
  OVERLAPPED at{};
  // The 64-bit offset travels in two halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  // Does not wait for a lock that another handle holds, but leaves held_ false. The file stays
  // open in that case until the destructor.
  held_ = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                     static_cast<DWORD>(bytes), static_cast<DWORD>(bytes >> 32), &at) != 0;
}

// Closing the handle also gives up the lock, so no separate unlock is made.
HeldLock::~HeldLock() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

// Only keeps the path; nothing is mounted, so the destructor has nothing to undo.
MountedFolder::MountedFolder(std::string path) : path_(std::move(path)) {}

MountedFolder::~MountedFolder() = default;

}  // namespace TestSupport
