// Win32 implementation of the platform services: the Windows API calls only.
#include "platform/Platform.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstring>

// Arguments reach main exactly as the command line holds them, never globbed.
extern "C" {
int _dowildcard = 0;  // NOLINT(bugprone-reserved-identifier)
}

namespace Platform {

const char kPathDelimiter = '\\';
const char* const kFolderDelimiters = "\\:";

namespace {

// Windows calls report failure in two ways, CreateFile with INVALID_HANDLE_VALUE and others with
// null. unique_ptr skips only null by itself, so the other one has to be tested here.
struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// A search handle must be ended with FindClose, never CloseHandle, hence a deleter of its own.
struct FindCloser {
  void operator()(HANDLE h) const {
    if (h != INVALID_HANDLE_VALUE) FindClose(h);
  }
};

// FormatMessage's text without the trailing blanks, line end and full stop.
std::string SystemErrorText(DWORD code) {
  char* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in buffer, so the
  // address of the pointer is passed and LocalFree must follow. IGNORE_INSERTS leaves marks such
  // as %1 alone, since no arguments are given to fill them.
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text = length > 0 && buffer != nullptr ? std::string(buffer, length) : std::string();
  LocalFree(buffer);
  // The cast matters where char is signed: an accented ANSI letter would be negative and be cut
  // off as a blank. "Access is denied.\r\n" loses its line end, then the full stop.
  while (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

// The delimiter stays on: "C:\b.txt" gives "C:\", whereas "C:" alone would mean the current folder
// of that drive. A bare "b.txt" gives ".".
std::string FolderOf(const std::string& path) {
  const auto pos = path.find_last_of("\\:");
  return pos == std::string::npos ? std::string(".") : path.substr(0, pos + 1);
}

bool WriteAll(HANDLE file, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // At most 1 MiB (1 << 20 bytes) goes out per call, so the count fits a DWORD whatever the size
    // of data.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1U << 20));
    DWORD written = 0;
    // A call may write less than asked, so the loop advances by written. Zero bytes counts as
    // failure, or the loop would never end.
    if (!WriteFile(file, data.data() + done, chunk, &written, nullptr) || written == 0)
      return false;
    done += written;
  }
  return true;
}

SYSTEMTIME ToSystemTime(const LocalTime& time) {
  // wDayOfWeek stays zero; the date formatting calls work the weekday out from the date itself.
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(time.Year);
  st.wMonth = static_cast<WORD>(time.Month);
  st.wDay = static_cast<WORD>(time.Day);
  st.wHour = static_cast<WORD>(time.Hour);
  st.wMinute = static_cast<WORD>(time.Minute);
  st.wSecond = static_cast<WORD>(time.Second);
  st.wMilliseconds = static_cast<WORD>(time.Millisecond);
  return st;
}

}  // namespace

// --- Process and environment -------------------------------------------------

std::uint32_t GetPlatformId() {
  OSVERSIONINFOA info{};
  // The structure's size must be set before the call, which refuses the structure otherwise.
  info.dwOSVersionInfoSize = sizeof(info);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!GetVersionExA(&info)) return 0;
#pragma GCC diagnostic pop
  return info.dwPlatformId;
}

std::int32_t GetShellFolderPath(std::int32_t csidl, std::string& folder) {
  char buffer[MAX_PATH + 1] = {};
  const HRESULT result = SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer);
  // Only S_OK fills folder. Any other result, S_FALSE included, leaves the caller's string as it
  // was, so test for S_OK and not just for a non-negative value.
  if (result == S_OK) folder = buffer;
  return static_cast<std::int32_t>(result);
}

std::string GetCurrentDir() {
  // Asked with no buffer, the call returns the size with the terminating zero; the second call
  // returns the length without it. For "C:\Temp" that is 8, then 7. Should the folder change to a
  // longer one in between, length is not below needed and the result is empty.
  const DWORD needed = GetCurrentDirectoryA(0, nullptr);
  if (needed == 0) return {};
  std::string buffer(needed, '\0');
  const DWORD length = GetCurrentDirectoryA(needed, buffer.data());
  buffer.resize(length < needed ? length : 0);
  return buffer;
}

bool SetCurrentDir(const std::string& folder) { return SetCurrentDirectoryA(folder.c_str()) != 0; }

std::string GetEnvVar(const std::string& name) {
  // 0x7FFF characters is the system's limit for a variable. The buffer starts zeroed, so an unset
  // variable comes back as an empty string, just like one that is set but empty.
  std::vector<char> buffer(0x7FFF, '\0');
  GetEnvironmentVariableA(name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
  return std::string(buffer.data());
}

bool SetEnvVar(const std::string& name, const std::string& value) {
  // An empty value is still passed as a string; a null pointer would remove the variable.
  return SetEnvironmentVariableA(name.c_str(), value.c_str()) != 0;
}

std::string AppendToSearchPath(const std::string& list, const std::string& folder) {
  return list + ";" + folder;
}

// --- Text --------------------------------------------------------------------

std::wstring AnsiToWide(const std::string& text) {
  // The conversion call treats a length of zero as an error, so empty text is answered here.
  if (text.empty()) return {};
  // The first call only measures. As the length is given explicitly, no terminating zero is
  // counted, and zeros inside the text are converted like other characters.
  const int length =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string WideToAnsi(const std::wstring& text) {
  if (text.empty()) return {};
  // Measured and then converted, as in AnsiToWide. A character that the ANSI code page lacks
  // becomes the system's default character, so a round trip can lose text.
  const int length = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string ansi(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), ansi.data(), length,
                      nullptr, nullptr);
  return ansi;
}

std::string ToOemCodePage(const std::string& text) {
  // The conversion works in place for length: it gives as many bytes as it takes, so no measuring
  // call is needed.
  std::string oem(text.size(), '\0');
  if (!text.empty()) CharToOemBuffA(text.data(), oem.data(), static_cast<DWORD>(text.size()));
  return oem;
}

// --- Files -------------------------------------------------------------------

bool IsRegularFile(const std::string& path) {
  // A path that is missing or cannot be queried gives INVALID_FILE_ATTRIBUTES. It has all bits
  // set, so it must be told apart before the directory bit is tested.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool RemoveFile(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }

bool DeleteTree(const std::string& path) {
  std::string from = path;
  from.append(2, '\0');  // a list of one entry, ended by an empty one
  SHFILEOPSTRUCTA operation{};
  operation.wFunc = FO_DELETE;
  operation.pFrom = from.c_str();
  // Without FOF_ALLOWUNDO the tree is deleted for good and does not go to the recycle bin.
  operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION;
  return SHFileOperationA(&operation) == 0;
}

bool ReadWholeFile(const std::string& path, std::string& data, std::string& error) {
  // Sharing only reads makes the open fail while another program has the file open for writing.
  UniqueHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    error = SystemErrorText(GetLastError());
    return false;
  }
  // A failed open leaves data untouched, but from here on the old contents are gone, and a read
  // error leaves the part read so far.
  data.clear();
  LARGE_INTEGER size{};
  // Room to append a few lines without moving a large file's text again.
  if (GetFileSizeEx(file.get(), &size) && size.QuadPart > 0) {
    data.reserve(static_cast<std::size_t>(size.QuadPart) + 65536);
  }
  char buffer[65536];
  // The size above is only a hint for the reservation. The loop runs until a read yields zero
  // bytes, so a file that grows meanwhile, or whose size is unknown, is still read to its end.
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof(buffer), &got, nullptr)) {
      error = SystemErrorText(GetLastError());
      return false;
    }
    if (got == 0) return true;
    data.append(buffer, got);
  }
}

// The new text goes to a temporary file in the same folder, which then takes the place of path in
// one move, so until that move path keeps its old contents. NoTempFile means that nothing was
// written; Failed means that the write, the flush or the move did not succeed.
ReplaceResult ReplaceWholeFile(const std::string& path, const std::string& data,
                               std::string& error) {
  char temp[MAX_PATH + 1] = {};
  // Given the number 0, the call picks a free name and also creates the empty file, which is why
  // the open below uses TRUNCATE_EXISTING. This failure leaves error unset.
  if (GetTempFileNameA(FolderOf(path).c_str(), "lum", 0, temp) == 0)
    return ReplaceResult::NoTempFile;
  bool ok = false;
  {
    // The handle shares nothing, so it has to be closed at the end of this block before the file
    // can be moved.
    UniqueHandle file(CreateFileA(temp, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
      // The error is read before DeleteFileA, which may set another one.
      error = SystemErrorText(GetLastError());
      DeleteFileA(temp);
      return ReplaceResult::NoTempFile;
    }
    ok = WriteAll(file.get(), data) && FlushFileBuffers(file.get());
  }
  if (ok) ok = MoveFileExA(temp, path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (ok) return ReplaceResult::Replaced;
  error = SystemErrorText(GetLastError());
  DeleteFileA(temp);
  return ReplaceResult::Failed;
}

bool RewriteWholeFile(const std::string& path, const std::string& data, std::string_view previous,
                      std::string& error) {
  // OPEN_ALWAYS does not truncate: the old bytes stay until they are overwritten. previous must be
  // what the file held before the call, as it is what gets written back on failure.
  UniqueHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    error = SystemErrorText(GetLastError());
    return false;
  }
  // SetEndOfFile cuts at the current position, so it must follow the write: 60 new bytes over 100
  // old ones leave a file of 60.
  if (WriteAll(file.get(), data) && SetEndOfFile(file.get()) && FlushFileBuffers(file.get())) {
    return true;
  }
  error = SystemErrorText(GetLastError());
  // The earlier contents fit where they stood, so putting them back needs no new space.
  SetFilePointer(file.get(), 0, nullptr, FILE_BEGIN);
  // The cut drops whatever the failed write added past the old end. The result is false whether or
  // not the old text is back.
  if (WriteAll(file.get(), previous)) SetEndOfFile(file.get());
  return false;
}

// Nothing is filtered: folders, and "." and ".." where the pattern matches them, are listed too.
// No match and a failed search both give an empty list.
std::vector<SearchRec> FindEntries(const std::string& pattern) {
  std::vector<SearchRec> entries;
  WIN32_FIND_DATAA found{};
  std::unique_ptr<void, FindCloser> search(FindFirstFileA(pattern.c_str(), &found));
  if (search.get() == INVALID_HANDLE_VALUE) return entries;
  do {
    SearchRec entry;
    FILETIME local{};
    WORD date = 0;
    WORD time = 0;
    if (FileTimeToLocalFileTime(&found.ftLastWriteTime, &local) &&
        FileTimeToDosDateTime(&local, &date, &time)) {
      // The DOS date fills the high half and the time the low half: 5 March 2024, 10:30:20 is
      // 0x5865 and 0x53CA, so 0x586553CA. Seconds are kept in steps of two. The shift is unsigned
      // because dates from 2044 on reach the top bit.
      entry.Time = static_cast<std::int32_t>((static_cast<std::uint32_t>(date) << 16) | time);
    }
    // The high half is widened before the shift, which would otherwise exceed 32 bits. A 5 GiB
    // file has 1 in the high half and 0x40000000 in the low one.
    entry.Size = (static_cast<std::int64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    entry.Attr = found.dwFileAttributes;
    entry.Name = found.cFileName;
    entries.push_back(std::move(entry));
  } while (FindNextFileA(search.get(), &found));
  return entries;
}

// --- Local time --------------------------------------------------------------

LocalTime Now() {
  SYSTEMTIME st{};
  GetLocalTime(&st);
  // The values are matched to LocalTime's fields by position, so their order here must follow the
  // struct; the weekday is left out.
  return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

std::string FormatShortDate(const LocalTime& time) {
  const SYSTEMTIME st = ToSystemTime(time);
  char buffer[128] = {};
  // The pattern comes from the user's regional settings. If the call fails, the zeroed buffer
  // makes the result empty; FormatLongTime works the same way.
  GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, buffer, sizeof(buffer));
  return buffer;
}

std::string FormatLongTime(const LocalTime& time) {
  const SYSTEMTIME st = ToSystemTime(time);
  char buffer[128] = {};
  GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &st, nullptr, buffer, sizeof(buffer));
  return buffer;
}

// --- Registry ----------------------------------------------------------------

struct RegistryData {
  // Null means that no key is open; Close and QueryValue rely on it.
  HKEY Key = nullptr;
};

RegistryKey::RegistryKey() : data_(std::make_unique<RegistryData>()) {}
RegistryKey::~RegistryKey() { Close(); }

void RegistryKey::Close() {
  if (data_->Key != nullptr) RegCloseKey(data_->Key);
  // Resetting to null lets Close run again, as it does when Open is followed by the destructor.
  data_->Key = nullptr;
}

bool RegistryKey::Open(const std::string& path) {
  // The earlier key goes first, so a failed Open leaves no key open rather than the old one.
  Close();
  // The registry call wants no leading backslash: "\Software\X" becomes "Software\X". Just one is
  // removed.
  const std::string relative = !path.empty() && path[0] == '\\' ? path.substr(1) : path;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, relative.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  data_->Key = key;
  return true;
}

bool RegistryKey::QueryValue(const std::string& name, std::uint32_t& type,
                             std::vector<std::uint8_t>& data) const {
  if (data_->Key == nullptr) return false;
  DWORD valueType = 0;
  DWORD size = 0;
  // Without a buffer the call reports the type and the size. False is returned only when no key is
  // open or this first query fails.
  if (RegQueryValueExA(data_->Key, name.c_str(), nullptr, &valueType, nullptr, &size) !=
      ERROR_SUCCESS) {
    return false;
  }
  data.assign(size, 0);
  if (size > 0 && RegQueryValueExA(data_->Key, name.c_str(), nullptr, &valueType, data.data(),
                                   &size) != ERROR_SUCCESS) {
    // The value exists but its data could not be fetched: the caller gets true with kRegNone, and
    // should not use the bytes in data.
    type = kRegNone;
    return true;
  }
  // The second call sets size to the bytes it really copied, which may be fewer than first
  // announced. They are raw: a string's terminating zero is included only if it was stored.
  data.resize(size);
  type = valueType;
  return true;
}

// --- Processes ---------------------------------------------------------------

ChildProcess::~ChildProcess() { Close(); }

void ChildProcess::Close() {
  // -1 stands for no process. Resetting to it keeps the destructor from closing the same handle
  // twice.
  if (Handle != -1) CloseHandle(reinterpret_cast<HANDLE>(Handle));
  Handle = -1;
}

bool ChildProcess::Wait(std::uint32_t milliseconds) {
  // Without a process there is nothing to wait for, so it counts as ended. This happens when the
  // shell passes a file to a program already running.
  if (Handle == -1) return true;
  // False covers both a timeout and a failed wait.
  return WaitForSingleObject(reinterpret_cast<HANDLE>(Handle), milliseconds) == WAIT_OBJECT_0;
}

bool ShellExecuteStart(const ShellStart& start, bool wide, ChildProcess& child) {
  HANDLE process = nullptr;
  BOOL started = FALSE;
  if (wide) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // This flag asks for the process handle in hProcess; the receiver must close it, a duty that
    // passes to child below.
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.hwnd = GetForegroundWindow();
    info.lpVerb = start.Verb.c_str();
    info.lpFile = start.File.c_str();
    info.lpParameters = start.Parameters.c_str();
    info.lpDirectory = start.Directory.c_str();
    info.nShow = start.Show;
    started = ShellExecuteExW(&info);
    process = info.hProcess;
  } else {
    // The converted strings need names so that they live until the call; pointers into temporaries
    // would dangle by then.
    const std::string verb = WideToAnsi(start.Verb);
    const std::string file = WideToAnsi(start.File);
    const std::string parameters = WideToAnsi(start.Parameters);
    const std::string directory = WideToAnsi(start.Directory);
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.hwnd = GetForegroundWindow();
    info.lpVerb = verb.c_str();
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.lpDirectory = directory.c_str();
    info.nShow = start.Show;
    started = ShellExecuteExA(&info);
    process = info.hProcess;
  }
  // Whatever child held is released even if the start failed. A start that returns no process
  // leaves Handle at -1, so true here does not promise that there is a process to wait for.
  child.Close();
  if (process != nullptr) child.Handle = reinterpret_cast<std::intptr_t>(process);
  return started != FALSE;
}

// --- Error report ------------------------------------------------------------

void DescribeAddress(const void* address, std::string& module, std::uintptr_t& offset) {
  HMODULE handle = nullptr;
  // FROM_ADDRESS makes the call take its second argument as an address instead of a module name.
  // With UNCHANGED_REFCOUNT no reference is added, so none has to be released.
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<const char*>(address), &handle)) {
    // An address in no loaded module is described relative to the program itself.
    handle = GetModuleHandleA(nullptr);
  }
  char name[MAX_PATH + 1] = {};
  GetModuleFileNameA(handle, name, MAX_PATH);
  module = name;
  const auto slash = module.find_last_of("\\:/");
  if (slash != std::string::npos) module.erase(0, slash + 1);
  // A module's handle is its load address, so 0x401234 in a module loaded at 0x400000 gives
  // 0x1234, which stays the same wherever the module is loaded.
  offset = reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(handle);
}

void WriteStdErr(const std::string& text) {
  DWORD written = 0;
  // written must be supplied because no OVERLAPPED is passed. A failed write goes unreported.
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
            nullptr);
}

}  // namespace Platform
