#include "platform/win32/Entries.h"

#include <winternl.h>

#include <cstring>
#include <vector>

extern "C" NTSTATUS NTAPI RtlGetLastNtStatus(void);

namespace platform {

namespace {

constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS kStatusDeletePending = static_cast<NTSTATUS>(0xC0000056);

// FILE_DISPOSITION_INFO_EX and its flags, declared by the SDK only for
// Windows 10; asked for at run time and refused by older systems.
struct DispositionEx {
  DWORD flags;
};
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;
constexpr DWORD kDispositionIgnoreReadOnly = 0x10;

// FILE_ID_INFO, declared by the SDK only for Windows 8; Windows 7 refuses the class.
struct IdInfo {
  ULONGLONG volumeSerial;
  BYTE id[16];
};
constexpr auto kFileIdInfo = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);

// Sets the attributes of what handle holds (FILE_WRITE_ATTRIBUTES access)
// to those of attributes that can be set.
bool SetAttributes(HANDLE handle, DWORD attributes) {
  constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                              FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                              FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                              FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  FILE_BASIC_INFO info{};
  info.FileAttributes = attributes & kSettable;
  if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(handle, FileBasicInfo, &info, sizeof(info)) != 0;
}

}  // namespace

void BriefHolds::Begin() {
  mark_ = GetTickCount64();
  previous_ = 0;
}

bool BriefHolds::Pause() {
  // What passed is what is spent: Sleep may overrun, and each step asked
  // again costs its own time (a round trip to the file server, say).
  const ULONGLONG now = GetTickCount64();
  const ULONGLONG spent = now - mark_;
  left_ = spent >= left_ ? 0 : left_ - static_cast<DWORD>(spent);
  mark_ = now;
  const DWORD pause = NextPause(previous_, left_);
  if (pause == 0) return false;
  Sleep(pause);
  previous_ = pause;
  return true;
}

std::optional<OwnAttributes> AttributesOf(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof(info))) {
    return std::nullopt;
  }
  return OwnAttributes{info.FileAttributes, info.ReparseTag};
}

std::optional<std::wstring> ResolvedName(HANDLE handle) {
  // OBJECT_NAME_INFORMATION: a UNICODE_STRING followed by its text.
  std::vector<std::uint64_t> buffer(512);
  for (;;) {
    const ULONG size = static_cast<ULONG>(buffer.size()) * ULONG{sizeof(std::uint64_t)};
    ULONG needed = 0;
    const NTSTATUS status =
        NtQueryObject(handle, ObjectNameInformation, buffer.data(), size, &needed);
    if (NT_SUCCESS(status)) {
      const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
      if (name->Buffer == nullptr || name->Length == 0) return std::nullopt;
      return std::wstring(name->Buffer, name->Length / sizeof(wchar_t));
    }
    // A name is at most 32,767 characters: past that, something else is wrong.
    if (needed <= size || needed > 0x20000) return std::nullopt;
    buffer.resize(needed / sizeof(std::uint64_t) + 1);
  }
}

std::wstring LastName(const std::wstring& path) {
  return path.substr(path.find_last_of(L'\\') + 1);
}

bool IsLinkEntry(HANDLE handle, const OwnAttributes& own, const OwnAttributes& listed,
                 const FolderState& folder, const std::wstring& name) {
  EntryFacts facts;
  facts.attributes = own.attributes | listed.attributes;
  // The entry's own tag where it has one; else what its listing said.
  facts.reparseTag =
      (own.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? own.reparseTag : listed.reparseTag;
  facts.resolvedEntry = ResolvedName(handle);
  facts.resolvedFolder = folder.resolved;
  if (!IsLink(facts, name)) return false;
  // A folder renamed since it was last asked lies elsewhere now, and so do
  // its entries: it is asked again, once.
  auto now = ResolvedName(folder.handle.get());
  if (now == folder.resolved) return true;
  folder.resolved = std::move(now);
  facts.resolvedFolder = folder.resolved;
  return IsLink(facts, name);
}

std::optional<FileIdentity> IdentityOf(HANDLE handle) {
  FileIdentity identity;
  IdInfo id{};
  if (GetFileInformationByHandleEx(handle, kFileIdInfo, &id, sizeof(id))) {
    identity.volume = id.volumeSerial;
    std::memcpy(identity.id.data(), id.id, identity.id.size());
    return identity;
  }
  // Before Windows 8 there is no FileIdInfo: the 64-bit index, which is the
  // 128-bit ID's low half on NTFS.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
  identity.volume = info.dwVolumeSerialNumber;
  const std::uint64_t index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  std::memcpy(identity.id.data(), &index, sizeof(index));
  return identity;
}

std::optional<FILE_FS_DEVICE_INFORMATION> DeviceOf(HANDLE handle) {
  FILE_FS_DEVICE_INFORMATION device{};
  IO_STATUS_BLOCK io{};
  const NTSTATUS status =
      NtQueryVolumeInformationFile(handle, &io, &device, sizeof(device), FileFsDeviceInformation);
  if (!NT_SUCCESS(status)) return std::nullopt;
  return device;
}

DWORD CodeOf(NTSTATUS status) {
  return status == kStatusDeletePending ? ERROR_DELETE_PENDING : RtlNtStatusToDosError(status);
}

Expected<UniqueHandle> OpenRelative(HANDLE folder, const std::wstring& name, ACCESS_MASK access,
                                    ULONG share, ULONG disposition, ULONG options) {
  UNICODE_STRING text{};
  text.Buffer = const_cast<wchar_t*>(name.c_str());
  text.Length = text.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  // OBJ_DONT_REPARSE refuses a reparse point met on the way; systems before
  // Windows 10 1703 refuse the flag itself, and are asked again without it.
  ULONG objectFlags = OBJ_CASE_INSENSITIVE | OBJ_DONT_REPARSE;
  for (;;) {
    OBJECT_ATTRIBUTES object{};
    InitializeObjectAttributes(&object, &text, objectFlags, folder, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    const NTSTATUS status =
        NtCreateFile(&handle, access | SYNCHRONIZE, &object, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                     share, disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (NT_SUCCESS(status)) return UniqueHandle(handle);
    if (status == kStatusInvalidParameter && (objectFlags & OBJ_DONT_REPARSE) != 0) {
      objectFlags &= ~static_cast<ULONG>(OBJ_DONT_REPARSE);
      continue;
    }
    return Win32Error(CodeOf(status));
  }
}

bool LastFailureWasDeletePending(DWORD code) { return DeletePending(code, RtlGetLastNtStatus()); }

DWORD MarkForDeletion(HANDLE handle, DWORD attributes) {
  DispositionEx posix{kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly};
  if (SetFileInformationByHandle(handle, kFileDispositionInfoEx, &posix, sizeof(posix))) {
    return ERROR_SUCCESS;
  }
  const DWORD code = GetLastError();
  if (!RefusesPosixDelete(code)) return code;
  // The classic delete refuses a read-only file, as DeleteFile does: the flag
  // is cleared for it, and set again when the delete still fails, so that
  // the file stays as it was.
  const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (readOnly && !SetAttributes(handle, attributes & ~FILE_ATTRIBUTE_READONLY)) {
    return GetLastError();
  }
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  if (SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof(disposition))) {
    return ERROR_SUCCESS;
  }
  const DWORD refusal = GetLastError();
  if (readOnly) SetAttributes(handle, attributes);
  return refusal;
}

bool IsMissing(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
         code == ERROR_INVALID_NAME || code == ERROR_DIRECTORY || code == ERROR_DELETE_PENDING;
}

Expected<UniqueHandle> OpenIn(HANDLE folder, const std::wstring& name, ACCESS_MASK access,
                              ULONG share, OpenFor purpose) {
  return OpenRelative(folder, name, access, share, FILE_OPEN,
                      RelativeOpenOptions(access, purpose == OpenFor::Listing));
}

std::wstring Child(const std::wstring& folder, const std::wstring& name) {
  return !folder.empty() && folder.back() == L'\\' ? folder + name : folder + L"\\" + name;
}

Expected<std::vector<ListedEntry>> ListEntries(HANDLE folder) {
  std::vector<ListedEntry> entries;
  constexpr DWORD kBytes = 64 << 10;
  std::vector<std::uint64_t> buffer(kBytes / sizeof(std::uint64_t));  // aligned for the records
  for (bool first = true;; first = false) {
    if (!GetFileInformationByHandleEx(
            folder, first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo, buffer.data(),
            kBytes)) {
      const DWORD code = GetLastError();
      if (ListingEnded(code, first)) return entries;
      return Win32Error(code);
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
    const auto records = ListingRecords(bytes, kBytes);
    if (!records) return Win32Error(ERROR_INVALID_DATA);
    for (const std::size_t offset : *records) {
      const auto* record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes + offset);
      std::wstring name(record->FileName, record->FileNameLength / sizeof(wchar_t));
      // A reparse point's listing holds its tag where other entries hold their EA size.
      const DWORD tag =
          (record->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? record->EaSize : 0;
      if (name != L"." && name != L"..") {
        entries.push_back(
            {std::move(name), {record->FileAttributes, tag}, record->LastWriteTime.QuadPart});
      }
    }
  }
}

}  // namespace platform
