// Helpers shared by the Win32 implementation files. The program holds text as
// UTF-8; it is widened at each system call and only there.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "platform/Expected.h"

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

/// The program's text (WTF-8) as UTF-16, and back, both without loss. Text
/// that is not WTF-8 is an error (ERROR_NO_UNICODE_TRANSLATION), never another
/// name nor an empty one, which would mean the current folder or a key's root.
Expected<std::wstring> Widen(const std::string& text);
std::string Narrow(const std::wstring& text);
/// UTF-8 in a code page (CP_ACP, CP_OEMCP), for people to read; what the code
/// page cannot show becomes what the system's conversion makes of it.
std::string ToCodePage(const std::string& text, UINT codePage);
/// path made absolute, with the \\?\ prefix whatever its length: names put
/// below it are never cut at MAX_PATH either. As it stands when that fails.
Expected<std::wstring> ExtendedPath(const std::string& path);
/// The \\?\ form of a full path (as GetFullPathNameW gives it, or one that has
/// the prefix already): \\.\ becomes \\?\, \\server\share \\?\UNC\server\share,
/// and a run of separators one.
std::wstring ExtendedForm(const std::wstring& full);

/// FormatMessage's text for code, without the trailing blanks, line end and
/// full stop, so that the report's own full stop does not double; "error N"
/// where the system has no text for it.
std::string SystemErrorText(DWORD code);
/// The failure that code (by default the thread's last error) stands for.
SystemError Win32Error(DWORD code = GetLastError());

}  // namespace platform
