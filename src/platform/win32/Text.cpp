// Text on Windows: UTF-8 inside the program, UTF-16 at the system's calls,
// and the code pages where the log and the error report are written.
#include "platform/win32/Win32.h"  // <windows.h> before the other system headers

#include "platform/common/Wtf8.h"

namespace platform {

std::wstring Widen(const std::string& text) {
  const auto units = Utf16FromWtf8(text);
  return units ? std::wstring(units->begin(), units->end()) : std::wstring();
}

std::string Narrow(const std::wstring& text) {
  return Wtf8FromUtf16(std::u16string(text.begin(), text.end()));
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

std::string ToCodePage(const std::string& text, UINT codePage) {
  return FromWide(Widen(text), codePage);
}

std::wstring ExtendedForm(const std::wstring& full) {
  const auto starts = [&full](const wchar_t* prefix) { return full.rfind(prefix, 0) == 0; };
  // \\.\ is the same namespace as \\?\, only tidied by the system first.
  std::wstring form = L"\\\\?\\";
  std::wstring rest;
  if (starts(L"\\\\?\\") || starts(L"\\\\.\\")) {
    rest = full.substr(4);
  } else if (starts(L"\\\\")) {
    form += L"UNC\\";
    rest = full.substr(2);
  } else {
    rest = full;
  }
  // The system tidies nothing behind \\?\: a doubled separator, as a folder
  // that ends in one gets when a name is joined to it, would name nothing.
  for (const wchar_t c : rest) {
    if (c != L'\\' || form.back() != L'\\') form += c;
  }
  return form;
}

std::wstring ExtendedPath(const std::string& path) {
  std::wstring wide = Widen(path);
  if (wide.rfind(L"\\\\?\\", 0) == 0) return ExtendedForm(wide);
  // \\?\ turns off the system's own tidying, so the path is tidied first.
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return wide;
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return wide;
  full.resize(length);
  return ExtendedForm(full);
}

std::wstring WidePath(const std::string& path) {
  // Below this a path never meets the limit, not even as a folder that a
  // file name is put below (MAX_PATH less an 8.3 name). A path that has the
  // \\?\ prefix already is never tidied by the system, so always here.
  constexpr std::size_t kShortEnough = MAX_PATH - 12;
  std::wstring wide = Widen(path);
  return wide.size() < kShortEnough && wide.rfind(L"\\\\?\\", 0) != 0 ? wide : ExtendedPath(path);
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
