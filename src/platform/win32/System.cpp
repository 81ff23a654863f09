// The process, its environment, text, local time and the error report on Windows.
#include "platform/win32/Win32.h"  // <windows.h> before the other system headers

#include <shellapi.h>
#include <shlobj.h>

#include <vector>

#include "platform/Platform.h"

// Arguments reach main exactly as the command line holds them, never globbed.
extern "C" {
// The MinGW runtime's start-up code finds this switch by its unmangled name, so it needs the C
// linkage around it.
int _dowildcard = 0;  // NOLINT(bugprone-reserved-identifier)
}

namespace platform {

const char kPathSeparator = '\\';
// A colon ends a folder too: in C:name the folder part is the drive's C: alone.
const char* const kFolderEnds = "\\:";
const char* const kLongHelpSwitch = "";

// The arguments are split anew from the UTF-16 command line, since argv holds them in the ANSI
// code page, where some characters are lost. The program's own name is left out, and a failed
// split gives an empty list.
std::vector<std::string> ProgramArguments(int /*argc*/, char** /*argv*/) {
  int count = 0;
  // The pointers and the strings share one block, so a single LocalFree releases both.
  const std::unique_ptr<LPWSTR, decltype(&LocalFree)> wide(
      CommandLineToArgvW(GetCommandLineW(), &count), LocalFree);
  std::vector<std::string> arguments;
  for (int i = 1; wide && i < count; ++i) arguments.push_back(Narrow(wide.get()[i]));
  return arguments;
}

Expected<std::string> CurrentFolder() {
  // Without a buffer the call counts the closing zero, with one it does not: C:\a gives 5 here and
  // 4 below. A second result of 5 or more means the folder grew in between and the buffer does not
  // hold it.
  const DWORD needed = GetCurrentDirectoryW(0, nullptr);
  std::wstring buffer(needed, L'\0');
  const DWORD length = needed == 0 ? 0 : GetCurrentDirectoryW(needed, buffer.data());
  if (length == 0 || length >= needed) return Win32Error();
  buffer.resize(length);
  return Narrow(buffer);
}

Expected<void> SetCurrentFolder(const std::string& folder) {
  const auto wide = Widen(folder);
  if (!wide) return wide.error();
  if (!SetCurrentDirectoryW(wide->c_str())) return Win32Error();
  return {};
}

// A variable that is unset, empty or unreadable gives an empty string alike.
std::string EnvironmentValue(const std::string& name) {
  const auto wideName = Widen(name);
  if (!wideName) return {};
  const DWORD needed = GetEnvironmentVariableW(wideName->c_str(), nullptr, 0);
  if (needed == 0) return {};
  std::wstring value(needed, L'\0');
  const DWORD length = GetEnvironmentVariableW(wideName->c_str(), value.data(), needed);
  // A value that grew between the two calls did not fit, and reads as empty.
  value.resize(length < needed ? length : 0);
  return Narrow(value);
}

// Changes this process's own PATH, which child processes started later inherit by default.
Expected<void> AppendToSearchPath(const std::string& folder) {
  const auto wideFolder = Widen(folder);
  if (!wideFolder) return wideFolder.error();
  // The system's limit for a variable's value; a longer PATH reads as empty.
  std::wstring buffer(0x7FFF, L'\0');
  GetEnvironmentVariableW(L"PATH", buffer.data(), static_cast<DWORD>(buffer.size()));
  // The buffer starts as zeros, so the first zero ends the value even where the call wrote
  // nothing.
  buffer.resize(buffer.find(L'\0'));
  const std::wstring value = buffer + L";" + *wideFolder;
  if (!SetEnvironmentVariableW(L"PATH", value.c_str())) return Win32Error();
  return {};
}

Expected<std::string> ProgramFilesFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const HRESULT result =
      SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, buffer);
  // S_FALSE too: the folder is named but does not exist.
  if (result != S_OK) return Win32Error(static_cast<DWORD>(result));
  return Narrow(buffer);
}

void SetSignalsForRun() {}

LocalTime Now() {
  SYSTEMTIME st{};
  GetLocalTime(&st);
  // Filled by position, so the order must match LocalTime's fields; the weekday is passed over.
  return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

namespace {

// The weekday stays zero, which does no harm: the system works it out from the date.
SYSTEMTIME ToSystemTime(const LocalTime& time) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(time.year);
  st.wMonth = static_cast<WORD>(time.month);
  st.wDay = static_cast<WORD>(time.day);
  st.wHour = static_cast<WORD>(time.hour);
  st.wMinute = static_cast<WORD>(time.minute);
  st.wSecond = static_cast<WORD>(time.second);
  st.wMilliseconds = static_cast<WORD>(time.millisecond);
  return st;
}

}  // namespace

std::string FormatShortDate(const LocalTime& time) {
  const SYSTEMTIME st = ToSystemTime(time);
  wchar_t buffer[128] = {};
  // If the call fails, the zeroed buffer yields empty text.
  GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, buffer, 128);
  return Narrow(buffer);
}

std::string FormatLongTime(const LocalTime& time) {
  const SYSTEMTIME st = ToSystemTime(time);
  wchar_t buffer[128] = {};
  GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &st, nullptr, buffer, 128);
  return Narrow(buffer);
}

// A module's handle is its load address, so the offset stays the same wherever the module is
// loaded: 0x7FF612341234 in a module at 0x7FF612340000 gives 0x1234.
CodeLocation LocateCode(const void* address) {
  HMODULE handle = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<const wchar_t*>(address), &handle)) {
    // An address in no module is counted from the program's own start.
    handle = GetModuleHandleW(nullptr);
  }
  // The name may be longer than MAX_PATH; only the part after the last folder is kept.
  std::wstring name(MAX_PATH, L'\0');
  DWORD length = 0;
  // A result equal to the buffer's size means the name was cut. The buffer doubles from 260 up to
  // 33280 characters; a failure returns 0, which ends the loop with an empty name.
  while ((length = GetModuleFileNameW(handle, name.data(), static_cast<DWORD>(name.size()))) ==
             name.size() &&
         name.size() < 0x8000) {
    name.resize(name.size() * 2);
  }
  name.resize(length);
  CodeLocation location;
  location.module = Narrow(name);
  const auto slash = location.module.find_last_of("\\:/");
  if (slash != std::string::npos) location.module.erase(0, slash + 1);
  location.offset =
      reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(handle);
  return location;
}

// Writes the bytes unchanged; a missing output or a partial write gives false.
bool WriteStandardOutput(std::string_view bytes) {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  return WriteFile(output, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

void WriteErrorReport(const std::string& text) {
  const HANDLE standardError = GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  DWORD mode = 0;
  // A console shows its own UTF-16 text, whatever code page chcp set.
  const auto wide = Widen(text);
  // GetConsoleMode succeeds only on a console, so a file or pipe takes the byte path below, as
  // does text that cannot be widened.
  if (wide && GetConsoleMode(standardError, &mode)) {
    WriteConsoleW(standardError, wide->data(), static_cast<DWORD>(wide->size()), &written, nullptr);
    return;
  }
  const std::string bytes = ToCodePage(text, CP_OEMCP);
  WriteFile(standardError, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace platform
