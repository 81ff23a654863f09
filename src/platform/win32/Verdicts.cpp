#include "platform/win32/Verdicts.h"

#include <winioctl.h>

#include <cstddef>
#include <cstring>
#include <string_view>

namespace platform {

namespace {

bool SameName(const wchar_t* a, std::size_t aLength, const wchar_t* b, std::size_t bLength) {
  return CompareStringOrdinal(a, static_cast<int>(aLength), b, static_cast<int>(bLength), TRUE) ==
         CSTR_EQUAL;
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// A path that names the same file from any current folder: C:\x or \\server\x.
bool IsFullPath(const std::wstring& path) {
  if (path.size() >= 3 && path[0] == L'\\' && path[1] == L'\\') return path[2] != L'\\';
  const wchar_t drive = path.empty() ? 0 : path[0];
  const bool letter = (drive >= L'A' && drive <= L'Z') || (drive >= L'a' && drive <= L'z');
  return letter && path.size() >= 3 && path[1] == L':' && path[2] == L'\\';
}

// The shell and the working folder it sets take fewer than MAX_PATH
// characters, the folder with room for its trailing separator.
constexpr std::size_t kShellLimit = MAX_PATH - 2;

}  // namespace

bool IsLink(const EntryFacts& facts, const std::wstring& name) {
  if ((facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      IsReparseTagNameSurrogate(facts.reparseTag)) {
    return true;
  }
  if (!facts.resolvedEntry || !facts.resolvedFolder) return true;
  const std::wstring& folder = *facts.resolvedFolder;
  const std::wstring expected =
      !folder.empty() && folder.back() == L'\\' ? folder + name : folder + L"\\" + name;
  return !SameName(facts.resolvedEntry->data(), facts.resolvedEntry->size(), expected.data(),
                   expected.size());
}

bool Holds(const std::wstring& path, const std::wstring& kept) {
  if (path.empty() || kept.empty() || kept.size() < path.size()) return false;
  if (kept.size() == path.size())
    return SameName(path.data(), path.size(), kept.data(), kept.size());
  const bool separated = path.back() == L'\\' || kept[path.size()] == L'\\';
  return separated && SameName(path.data(), path.size(), kept.data(), path.size());
}

bool InUse(DWORD code, DWORD attributes, Refusal where) {
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  // A folder's read-only flag only asks the shell for its customisation; it
  // protects nothing.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return where == Refusal::AtEmptiedFolder && code == ERROR_SHARING_VIOLATION;
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0 || where == Refusal::AtEmptiedFolder)
    return false;
  if (where == Refusal::AtOpen) return code == ERROR_SHARING_VIOLATION;
  return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
}

DWORD NextPause(DWORD previous, DWORD left) {
  constexpr DWORD kFirst = 10;
  constexpr DWORD kLongest = 200;
  const DWORD next = previous == 0 ? kFirst : (previous >= kLongest / 2 ? kLongest : previous * 2);
  return next < left ? next : left;
}

bool DeletePending(DWORD code, LONG status) {
  constexpr LONG kStatusDeletePending = static_cast<LONG>(0xC0000056);
  return code == ERROR_DELETE_PENDING ||
         (code == ERROR_ACCESS_DENIED && status == kStatusDeletePending);
}

bool ListingEnded(DWORD code, bool first) {
  return code == ERROR_NO_MORE_FILES || (first && code == ERROR_FILE_NOT_FOUND);
}

std::optional<std::vector<std::size_t>> ListingRecords(const unsigned char* bytes,
                                                       std::size_t size) {
  constexpr std::size_t kFixed = offsetof(FILE_ID_BOTH_DIR_INFO, FileName);
  std::vector<std::size_t> records;
  for (std::size_t offset = 0;;) {
    // Copied out, since offset is checked for alignment only once it is known to fit.
    ULONG next = 0;
    ULONG nameBytes = 0;
    if (size - offset < kFixed) return std::nullopt;
    std::memcpy(&next, bytes + offset + offsetof(FILE_ID_BOTH_DIR_INFO, NextEntryOffset),
                sizeof(next));
    std::memcpy(&nameBytes, bytes + offset + offsetof(FILE_ID_BOTH_DIR_INFO, FileNameLength),
                sizeof(nameBytes));
    if (size - offset - kFixed < nameBytes) return std::nullopt;
    records.push_back(offset);
    if (next == 0) return records;
    // The system starts each record on an 8-byte boundary; the caller reads
    // the fields in place.
    if (next >= size - offset || next % alignof(LARGE_INTEGER) != 0) return std::nullopt;
    offset += next;
  }
}

bool ServedByFilter(DWORD attributes, DWORD reparseTag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && !IsReparseTagNameSurrogate(reparseTag);
}

bool RefusesPosixDelete(DWORD code) {
  return code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED ||
         code == ERROR_INVALID_FUNCTION;
}

std::wstring AsideName(DWORD process, unsigned attempt) {
  return L"~Lumedrin-" + std::to_wstring(process) + L"-" + std::to_wstring(attempt) + L".deleted";
}

bool IsAsideName(const std::wstring& name) {
  constexpr std::wstring_view kStart = L"~Lumedrin-";
  constexpr std::wstring_view kEnd = L".deleted";
  if (name.size() < kStart.size() + kEnd.size() + 3 ||
      !SameName(name.data(), kStart.size(), kStart.data(), kStart.size()) ||
      !SameName(name.data() + name.size() - kEnd.size(), kEnd.size(), kEnd.data(), kEnd.size())) {
    return false;
  }
  // Two runs of digits, joined by a hyphen: the process and the attempt.
  const std::wstring_view middle(name.data() + kStart.size(),
                                 name.size() - kStart.size() - kEnd.size());
  const auto hyphen = middle.find(L'-');
  const auto digits = [](std::wstring_view text) {
    return !text.empty() && text.find_first_not_of(L"0123456789") == std::wstring_view::npos;
  };
  return hyphen != std::wstring_view::npos && digits(middle.substr(0, hyphen)) &&
         digits(middle.substr(hyphen + 1));
}

DWORD DeleteOutcome(DWORD code) {
  switch (code) {
    case ERROR_SUCCESS:
      return ERROR_ACCESS_DENIED;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DELETE_PENDING:
    case ERROR_SHARING_VIOLATION:
      return ERROR_SUCCESS;
    default:
      return code;
  }
}

bool RestartReaches(const std::optional<FILE_FS_DEVICE_INFORMATION>& device) {
  constexpr ULONG kRemoteDevice = 0x10;  // FILE_REMOTE_DEVICE, declared by the driver kit only
  if (!device || (device->Characteristics & kRemoteDevice) != 0) return false;
  switch (device->DeviceType) {
    case FILE_DEVICE_NETWORK:
    case FILE_DEVICE_NETWORK_FILE_SYSTEM:
    case FILE_DEVICE_NETWORK_REDIRECTOR:
    case FILE_DEVICE_DFS:
    case FILE_DEVICE_DFS_FILE_SYSTEM:
    case FILE_DEVICE_DFS_VOLUME:
      return false;
    default:
      return true;
  }
}

bool SameEntry(const std::optional<FileIdentity>& held, const std::optional<FileIdentity>& named) {
  return held && named && *held == *named;
}

ULONG RelativeOpenOptions(ACCESS_MASK access, bool folder) {
  // The backup privilege grants reading only: listing a folder through it
  // reaches its entries, whose own access lists then decide each open for
  // deleting, and lets the walk see what an access list hides from the
  // administrator instead of leaving the folder unlisted.
  constexpr ACCESS_MASK kListing = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  const bool listingOnly = folder && (access & ~kListing) == 0;
  return FILE_OPEN_REPARSE_POINT | (listingOnly ? FILE_OPEN_FOR_BACKUP_INTENT : 0);
}

std::optional<std::wstring> PlainForm(const std::wstring& path) {
  std::wstring plain = path;
  if (StartsWith(path, L"\\\\?\\UNC\\")) {
    plain = L"\\\\" + path.substr(8);
  } else if (StartsWith(path, L"\\\\?\\")) {
    plain = path.substr(4);
  }
  // A device path (\\.\pipe\x) is no plain form either.
  if (!IsFullPath(plain) || StartsWith(plain, L"\\\\.\\") || StartsWith(plain, L"\\\\?\\")) {
    return std::nullopt;
  }
  return plain;
}

ShellName ChooseShellName(std::size_t fullLength, std::size_t shortLength) {
  if (fullLength < kShellLimit) return ShellName::Full;
  if (shortLength > 0 && shortLength < kShellLimit) return ShellName::Short;
  return ShellName::None;
}

}  // namespace platform
