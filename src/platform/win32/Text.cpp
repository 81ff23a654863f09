// Text on Windows: UTF-8 inside the program, UTF-16 at the system's calls,
// and the code pages where the log and the error report are written.
#include "platform/win32/Win32.h"

namespace platform {

std::wstring Widen(const std::string& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

namespace {

std::string FromWide(const std::wstring& text, UINT codePage) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length =
      WideCharToMultiByte(codePage, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(codePage, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

}  // namespace

std::string Narrow(const std::wstring& text) { return FromWide(text, CP_UTF8); }

std::string ToCodePage(const std::string& text, UINT codePage) {
  return FromWide(Widen(text), codePage);
}

std::wstring ExtendedPath(const std::string& path) {
  std::wstring wide = Widen(path);
  if (wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  // \\?\ turns off the system's own tidying, so the path is tidied first.
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return wide;
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return wide;
  full.resize(length);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::wstring WidePath(const std::string& path) {
  // Below this a path never meets the limit, not even as a folder that a
  // file name is put below (MAX_PATH less an 8.3 name).
  constexpr std::size_t kShortEnough = MAX_PATH - 12;
  std::wstring wide = Widen(path);
  return wide.size() < kShortEnough ? wide : ExtendedPath(path);
}

std::string SystemErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : L"";
  LocalFree(buffer);
  while (!text.empty() && (text.back() <= L' ' || text.back() == L'.')) text.pop_back();
  return Narrow(text);
}

SystemError Win32Error(DWORD code) { return {code, SystemErrorText(code)}; }

std::string ToLogCodePage(const std::string& text) { return ToCodePage(text, CP_ACP); }

}  // namespace platform
