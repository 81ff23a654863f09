// Files and folders on Windows.
#include "platform/win32/Win32.h"  // <windows.h> before the other system headers

#include <shellapi.h>

#include <algorithm>

#include "platform/Platform.h"

namespace platform {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr char kNotRegular[] = "Not a regular file";

struct FindCloser {
  void operator()(HANDLE handle) const {
    if (handle != INVALID_HANDLE_VALUE) FindClose(handle);
  }
};

bool WriteAll(HANDLE file, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1U << 20));
    DWORD written = 0;
    if (!WriteFile(file, data.data() + done, chunk, &written, nullptr) || written == 0) {
      return false;
    }
    done += written;
  }
  return true;
}

// Identity and kind of an open file; false when the handle cannot say.
bool Describe(HANDLE file, FileIdentity& identity, bool& regular) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return false;
  identity = {info.dwVolumeSerialNumber,
              (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  regular =
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  return true;
}

std::uint64_t SizeOf(HANDLE file) {
  LARGE_INTEGER size{};
  return GetFileSizeEx(file, &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
}

bool TruncateTo(HANDLE file, std::uint64_t size) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(size);
  return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

std::string TempPrefix(const std::string& path) { return path + ".tmp-"; }

// Temporary files of replaces that were killed midway; a live one is held
// open without delete sharing, so it stays.
void RemoveStaleTemps(const std::string& path) {
  const std::string prefix = TempPrefix(path);
  const std::string folder = prefix.substr(0, prefix.find_last_of("\\:") + 1);
  WIN32_FIND_DATAA found{};
  const std::unique_ptr<void, FindCloser> search(FindFirstFileA((prefix + "*").c_str(), &found));
  if (search.get() == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      DeleteFileA((folder + found.cFileName).c_str());
    }
  } while (FindNextFileA(search.get(), &found));
}

}  // namespace

bool IsRegularFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool RemoveFile(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }

bool RemoveTree(const std::string& path) {
  // The shell wants a full path, and FOF_NO_UI keeps every box away: a locked
  // file must not leave an unattended setup waiting on an error dialog.
  const DWORD needed = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return false;
  std::string from(needed, '\0');
  const DWORD length = GetFullPathNameA(path.c_str(), needed, from.data(), nullptr);
  if (length == 0 || length >= needed) return false;
  from.resize(length);
  from.append(2, '\0');  // a list of one entry, ended by an empty one
  SHFILEOPSTRUCTA operation{};
  operation.wFunc = FO_DELETE;
  operation.pFrom = from.c_str();
  operation.fFlags = FOF_NO_UI;
  return SHFileOperationA(&operation) == 0;
}

std::vector<StampedFile> ListFiles(const std::string& folder, const std::string& prefix,
                                   const std::string& extension) {
  std::vector<StampedFile> files;
  WIN32_FIND_DATAA found{};
  const std::string pattern = folder + prefix + "*." + extension;
  const std::unique_ptr<void, FindCloser> search(FindFirstFileA(pattern.c_str(), &found));
  if (search.get() == INVALID_HANDLE_VALUE) return files;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    FILETIME local{};
    WORD date = 0;
    WORD time = 0;
    std::uint32_t stamp = 0;
    if (FileTimeToLocalFileTime(&found.ftLastWriteTime, &local) &&
        FileTimeToDosDateTime(&local, &date, &time)) {
      stamp = (static_cast<std::uint32_t>(date) << 16) | time;
    }
    files.push_back({found.cFileName, stamp});
  } while (FindNextFileA(search.get(), &found));
  return files;
}

// --- The append file ----------------------------------------------------------

struct AppendFileState {
  UniqueHandle file;
  FileIdentity identity;
};

AppendFile::AppendFile() : state_(std::make_unique<AppendFileState>()) {}
AppendFile::~AppendFile() = default;
AppendFile::AppendFile(AppendFile&&) noexcept = default;
AppendFile& AppendFile::operator=(AppendFile&&) noexcept = default;

AppendFile::OpenResult AppendFile::Open(const std::string& path, std::string& error) {
  // Append-only access: every write lands at the end, whoever else writes.
  constexpr DWORD kAccess = FILE_READ_DATA | FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  for (;;) {
    OpenResult result = OpenResult::Opened;
    UniqueHandle file(
        CreateFileA(path.c_str(), kAccess, kShareAll, nullptr, OPEN_EXISTING, kFlags, nullptr));
    if (!Valid(file) && GetLastError() == ERROR_FILE_NOT_FOUND) {
      file.reset(
          CreateFileA(path.c_str(), kAccess, kShareAll, nullptr, CREATE_NEW, kFlags, nullptr));
      if (!Valid(file) && GetLastError() == ERROR_FILE_EXISTS) continue;
      result = OpenResult::Created;
    }
    if (!Valid(file)) {
      error = SystemErrorText(GetLastError());
      const DWORD attributes = GetFileAttributesA(path.c_str());
      if (result == OpenResult::Created || attributes == INVALID_FILE_ATTRIBUTES ||
          (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return OpenResult::CannotCreate;
      }
      // A file that can be read but not written could not be created anew.
      const UniqueHandle reader(CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr,
                                            OPEN_EXISTING, kFlags, nullptr));
      return Valid(reader) ? OpenResult::CannotCreate : OpenResult::CannotOpen;
    }
    bool regular = false;
    if (!Describe(file.get(), state_->identity, regular)) {
      error = SystemErrorText(GetLastError());
      return OpenResult::CannotOpen;
    }
    if (!regular) {
      error = kNotRegular;
      return OpenResult::CannotCreate;
    }
    state_->file = std::move(file);
    return result;
  }
}

FileIdentity AppendFile::Identity() const { return state_->identity; }

std::optional<FileState> AppendFile::State() const {
  FILE_BASIC_INFO basic{};
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(state_->file.get(), &size) ||
      !GetFileInformationByHandleEx(state_->file.get(), FileBasicInfo, &basic, sizeof(basic))) {
    return std::nullopt;
  }
  return FileState{static_cast<std::uint64_t>(size.QuadPart), basic.LastWriteTime.QuadPart};
}

// Windows would need an alternate data stream, which not every volume keeps.
std::optional<std::string> AppendFile::Note() const { return std::nullopt; }

void AppendFile::SetNote(const std::string& /*note*/) {}

bool AppendFile::ReadAt(std::uint64_t offset, std::size_t count, std::string& data,
                        std::string& error) const {
  data.resize(count);
  std::size_t done = 0;
  while (done < count) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset + done);
    at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(count - done, 1U << 20));
    DWORD got = 0;
    if (!ReadFile(state_->file.get(), data.data() + done, chunk, &got, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      error = SystemErrorText(GetLastError());
      return false;
    }
    if (got == 0) break;
    done += got;
  }
  data.resize(done);
  return true;
}

bool AppendFile::Append(std::string_view data, std::uint64_t& start, std::string& error) {
  HANDLE file = state_->file.get();
  const std::uint64_t before = SizeOf(file);
  DWORD written = 0;
  if (WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
      written == data.size()) {
    // Where it landed is certain only when nobody appended in between.
    start = SizeOf(file) == before + data.size() ? before : UINT64_MAX;
    return true;
  }
  error = SystemErrorText(GetLastError());
  if (written > 0 && SizeOf(file) == before + written) {
    const UniqueHandle writer(ReOpenFile(file, GENERIC_WRITE, kShareAll, 0));
    if (Valid(writer)) TruncateTo(writer.get(), before);
  }
  return false;
}

// --- Whole-file replacement ---------------------------------------------------

ReplaceResult ReplaceWholeFile(const std::string& path, std::string_view data,
                               FileIdentity& identity, std::string& error) {
  RemoveStaleTemps(path);
  const std::string temp = TempPrefix(path) + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(GetTickCount());
  bool ok = false;
  {
    // No delete sharing while it is written, so that another run's sweep leaves it alone.
    const UniqueHandle file(CreateFileA(temp.c_str(), GENERIC_WRITE | GENERIC_READ, 0, nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!Valid(file)) {
      error = SystemErrorText(GetLastError());
      return ReplaceResult::NotReplaced;
    }
    bool regular = false;
    ok = WriteAll(file.get(), data) && FlushFileBuffers(file.get()) &&
         Describe(file.get(), identity, regular);
  }
  if (ok)
    ok = MoveFileExA(temp.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  if (ok) return ReplaceResult::Replaced;
  const DWORD code = GetLastError();
  error = SystemErrorText(code);
  DeleteFileA(temp.c_str());
  const bool held = code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED ||
                    code == ERROR_LOCK_VIOLATION;
  return held ? ReplaceResult::NotReplaced : ReplaceResult::Failed;
}

bool RewriteWholeFile(const std::string& path, std::string_view data, std::string_view previous,
                      std::string& error) {
  // Shared like the log's other users, who may hold it open meanwhile.
  const UniqueHandle file(
      CreateFileA(path.c_str(), GENERIC_WRITE | GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!Valid(file)) {
    error = SystemErrorText(GetLastError());
    return false;
  }
  FileIdentity identity;
  bool regular = false;
  if (!Describe(file.get(), identity, regular) || !regular) {
    error = kNotRegular;
    return false;
  }
  if (SetFilePointer(file.get(), 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
      WriteAll(file.get(), data) && SetEndOfFile(file.get()) && FlushFileBuffers(file.get())) {
    return true;
  }
  error = SystemErrorText(GetLastError());
  // The earlier contents fit where they stood, so putting them back needs no new space.
  SetFilePointer(file.get(), 0, nullptr, FILE_BEGIN);
  if (WriteAll(file.get(), previous)) SetEndOfFile(file.get());
  return false;
}

}  // namespace platform
