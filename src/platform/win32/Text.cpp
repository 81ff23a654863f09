// Text on Windows: UTF-8 inside the program, UTF-16 at the system's calls,
// and the code pages where the log and the error report are written.
#include "platform/win32/Win32.h"  // <windows.h> before the other system headers

#include "platform/common/Wtf8.h"

namespace platform {

Expected<std::wstring> Widen(const std::string& text) {
  const auto units = Utf16FromWtf8(text);
  if (!units) return Win32Error(ERROR_NO_UNICODE_TRANSLATION);
  return std::wstring(units->begin(), units->end());
}

std::string Narrow(const std::wstring& text) {
  return Wtf8FromUtf16(std::u16string(text.begin(), text.end()));
}

std::string ToCodePage(const std::string& text, UINT codePage) {
  std::wstring wide;
  if (auto exact = Widen(text)) {
    wide = std::move(*exact);
  } else {
    // Only shown, never a name: bytes that are not WTF-8 show as U+FFFD.
    wide.resize(text.size());
    wide.resize(static_cast<std::size_t>(
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                            static_cast<int>(wide.size()))));
  }
  if (wide.empty()) return {};
  // One call: no code page takes more than four bytes for a UTF-16 unit.
  std::string narrow(wide.size() * 4, '\0');
  const int length =
      WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), narrow.data(),
                          static_cast<int>(narrow.size()), nullptr, nullptr);
  narrow.resize(static_cast<std::size_t>(length));
  return narrow;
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

Expected<std::wstring> ExtendedPath(const std::string& path) {
  auto wide = Widen(path);
  if (!wide) return wide;
  if (wide->rfind(L"\\\\?\\", 0) == 0) return ExtendedForm(*wide);
  // \\?\ turns off the system's own tidying, so the path is tidied first.
  // One call as a rule: the path's length and MAX_PATH more hold its full form
  // unless a relative path meets a current folder longer than MAX_PATH. Given
  // too small a buffer, GetFullPathNameW says the size it needs (its zero
  // included), and the next call fits unless the current folder changed.
  std::wstring full(wide->size() + MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD length =
        GetFullPathNameW(wide->c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return wide;
    if (length < full.size()) {
      full.resize(length);
      return ExtendedForm(full);
    }
    full.resize(length);
  }
  return wide;
}

std::string SystemErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : L"";
  LocalFree(buffer);
  while (!text.empty() && (text.back() <= L' ' || text.back() == L'.')) text.pop_back();
  // ninja's way: a code says more than no text at all.
  return text.empty() ? "error " + std::to_string(code) : Narrow(text);
}

SystemError Win32Error(DWORD code) { return {code, SystemErrorText(code)}; }

std::string ToLogCodePage(const std::string& text) { return ToCodePage(text, CP_ACP); }

}  // namespace platform
