// Helpers shared by the Win32 implementation files.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

namespace platform {

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr) CloseHandle(handle);
  }
};
/// Owns a kernel handle; closes it on destruction.
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

inline bool Valid(const UniqueHandle& handle) {
  return handle && handle.get() != INVALID_HANDLE_VALUE;
}

/// FormatMessage's text for code, without the trailing blanks, line end and
/// full stop, so that the report's own full stop does not double.
std::string SystemErrorText(DWORD code);

/// ANSI text (the system's code page) as UTF-16.
std::wstring AnsiToWide(const std::string& text);

}  // namespace platform
