// The process, its environment, text, local time and the error report on Windows.
#include "platform/win32/Win32.h"  // <windows.h> before the other system headers

#include <shlobj.h>

#include <vector>

#include "platform/Platform.h"

// Arguments reach main exactly as the command line holds them, never globbed.
extern "C" {
int _dowildcard = 0;  // NOLINT(bugprone-reserved-identifier)
}

namespace platform {

const char kPathSeparator = '\\';
const char* const kFolderEnds = "\\:";

std::string SystemErrorText(DWORD code) {
  char* buffer = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text = length > 0 && buffer != nullptr ? std::string(buffer, length) : std::string();
  LocalFree(buffer);
  while (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

std::wstring AnsiToWide(const std::string& text) {
  if (text.empty()) return {};
  const int length =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::optional<std::string> CurrentFolder(std::string& error) {
  const DWORD needed = GetCurrentDirectoryA(0, nullptr);
  std::string buffer(needed, '\0');
  const DWORD length = needed == 0 ? 0 : GetCurrentDirectoryA(needed, buffer.data());
  if (length == 0 || length >= needed) {
    error = SystemErrorText(GetLastError());
    return std::nullopt;
  }
  buffer.resize(length);
  return buffer;
}

bool SetCurrentFolder(const std::string& folder) {
  return SetCurrentDirectoryA(folder.c_str()) != 0;
}

std::string EnvironmentValue(const std::string& name) {
  const DWORD needed = GetEnvironmentVariableA(name.c_str(), nullptr, 0);
  if (needed == 0) return {};
  std::string value(needed, '\0');
  const DWORD length = GetEnvironmentVariableA(name.c_str(), value.data(), needed);
  value.resize(length < needed ? length : 0);
  return value;
}

void AppendToSearchPath(const std::string& folder) {
  // The system's limit for a variable's value; a longer PATH reads as empty.
  std::vector<char> buffer(0x7FFF, '\0');
  GetEnvironmentVariableA("PATH", buffer.data(), static_cast<DWORD>(buffer.size()));
  const std::string value = std::string(buffer.data()) + ";" + folder;
  SetEnvironmentVariableA("PATH", value.c_str());
}

std::optional<std::string> ProgramFilesFolder() {
  char buffer[MAX_PATH + 1] = {};
  if (SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, buffer) != S_OK) {
    return std::nullopt;
  }
  return std::string(buffer);
}

void ReportFileSizeLimitAsError() {}

LocalTime Now() {
  SYSTEMTIME st{};
  GetLocalTime(&st);
  return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

namespace {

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
  char buffer[128] = {};
  GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, buffer, sizeof(buffer));
  return buffer;
}

std::string FormatLongTime(const LocalTime& time) {
  const SYSTEMTIME st = ToSystemTime(time);
  char buffer[128] = {};
  GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &st, nullptr, buffer, sizeof(buffer));
  return buffer;
}

CodeLocation LocateCode(const void* address) {
  HMODULE handle = nullptr;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<const char*>(address), &handle)) {
    handle = GetModuleHandleA(nullptr);
  }
  char name[MAX_PATH + 1] = {};
  GetModuleFileNameA(handle, name, MAX_PATH);
  CodeLocation location;
  location.module = name;
  const auto slash = location.module.find_last_of("\\:/");
  if (slash != std::string::npos) location.module.erase(0, slash + 1);
  location.offset =
      reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(handle);
  return location;
}

std::string ToConsoleCodePage(const std::string& text) {
  std::string oem(text.size(), '\0');
  if (!text.empty()) CharToOemBuffA(text.data(), oem.data(), static_cast<DWORD>(text.size()));
  return oem;
}

void WriteToStandardError(const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
            nullptr);
}

TextInterface StartInterface() {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof(info);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const bool known = GetVersionExA(&info) != 0;
#pragma GCC diagnostic pop
  return known && info.dwPlatformId == VER_PLATFORM_WIN32_NT ? TextInterface::Unicode
                                                             : TextInterface::Ansi;
}

}  // namespace platform
