#include "platform/win32/Verdicts.h"

namespace platform {

namespace {

bool SameName(const wchar_t* a, std::size_t aLength, const wchar_t* b, std::size_t bLength) {
  return CompareStringOrdinal(a, static_cast<int>(aLength), b, static_cast<int>(bLength), TRUE) ==
         CSTR_EQUAL;
}

// The shell and the working folder it sets take fewer than MAX_PATH
// characters, the folder with room for its trailing separator.
constexpr std::size_t kShellLimit = MAX_PATH - 2;

}  // namespace

bool IsLink(DWORD attributes, const std::wstring& resolvedEntry, const std::wstring& resolvedFolder,
            const std::wstring& name) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return true;
  // Where the system cannot say where either lies, only the attributes count.
  if (resolvedEntry.empty() || resolvedFolder.empty()) return false;
  const std::wstring expected =
      resolvedFolder.back() == L'\\' ? resolvedFolder + name : resolvedFolder + L"\\" + name;
  return !SameName(resolvedEntry.data(), resolvedEntry.size(), expected.data(), expected.size());
}

bool Holds(const std::wstring& resolved, const std::wstring& kept) {
  if (resolved.empty() || kept.empty() || kept.size() < resolved.size()) return false;
  if (kept.size() == resolved.size()) {
    return SameName(resolved.data(), resolved.size(), kept.data(), kept.size());
  }
  const bool separated = resolved.back() == L'\\' || kept[resolved.size()] == L'\\';
  return separated && SameName(resolved.data(), resolved.size(), kept.data(), resolved.size());
}

bool InUse(DWORD code, DWORD attributes) {
  constexpr DWORD kNotAFile =
      FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & kNotAFile) != 0) return false;
  return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED;
}

ShellName ChooseShellName(std::size_t fullLength, std::size_t shortLength) {
  if (fullLength < kShellLimit) return ShellName::Full;
  if (shortLength > 0 && shortLength < kShellLimit) return ShellName::Short;
  return ShellName::None;
}

}  // namespace platform
