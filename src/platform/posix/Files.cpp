// Files and folders on POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "platform/Platform.h"
#include "platform/posix/Posix.h"

namespace platform {

namespace {

// Which folder a name referred to, so that one moved under us shows.
struct FileIdentity {
  dev_t volume = 0;
  ino_t index = 0;
  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && index == other.index;
  }
};

FileIdentity IdentityOf(const struct stat& info) { return {info.st_dev, info.st_ino}; }

std::vector<std::string> EntryNames(DIR* dir) {
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

// A folder being emptied: what is left to descend into, and how to find it again.
struct Level {
  std::string name;  // in its parent
  FileIdentity identity;
  std::vector<std::string> folders;
};

// The first failure of a tree removal, which goes on past it to remove what it can.
class FirstError {
 public:
  /// Keeps code (by default errno) as the failure when ok is false and none
  /// was kept; gives ok back.
  bool Check(bool ok, int code = errno) {
    if (!ok && code_ == 0) code_ = code != 0 ? code : EIO;
    return ok;
  }
  Expected<void> Result() const {
    if (code_ == 0) return {};
    return ErrnoError(code_);
  }

 private:
  int code_ = 0;
};

// Deletes every non-folder entry of the open folder fd but the kept file and
// gives its subfolders' names.
void ClearFiles(int fd, Level& level, const std::optional<FileIdentity>& kept,
                FirstError& failure) {
  UniqueFd listing(dup(fd));
  DIR* dir = failure.Check(listing.Valid()) ? fdopendir(listing.Get()) : nullptr;
  if (!failure.Check(dir != nullptr)) return;
  listing.Release();
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, closedir);
  for (const auto& name : EntryNames(dir)) {
    struct stat info {};
    if (fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      level.folders.push_back(name);
    } else if (kept && IdentityOf(info) == *kept) {
      // Its folders are not empty then, and stay too.
      failure.Check(false, EBUSY);
    } else {
      failure.Check(unlinkat(fd, name.c_str(), 0) == 0);
    }
  }
}

}  // namespace

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

Expected<void> RemoveFile(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return ErrnoError();
  if (S_ISDIR(info.st_mode)) return ErrnoError(EISDIR);
  if (unlink(path.c_str()) != 0) return ErrnoError();
  return {};
}

// Depth-first without recursion: only the deepest folder is open, and the way
// back up is checked against the identity each folder had on the way down.
Expected<void> RemoveFileAtRestart(const std::string& /*path*/, const SystemError& failure) {
  return failure;
}

Expected<void> RemoveTree(const std::string& path, const std::string& keep) {
  struct stat info {};
  std::optional<FileIdentity> kept;
  if (!keep.empty() && lstat(keep.c_str(), &info) == 0) kept = IdentityOf(info);
  if (path.empty()) return ErrnoError(ENOENT);
  if (lstat(path.c_str(), &info) != 0) return ErrnoError();
  if (!S_ISDIR(info.st_mode)) {
    if (kept && IdentityOf(info) == *kept) return ErrnoError(EBUSY);
    return unlink(path.c_str()) == 0 ? Expected<void>() : ErrnoError();
  }
  UniqueFd current(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!current.Valid() || fstat(current.Get(), &info) != 0) return ErrnoError();
  FirstError failure;
  std::vector<Level> levels(1);
  levels.back().identity = IdentityOf(info);
  ClearFiles(current.Get(), levels.back(), kept, failure);
  while (!levels.empty()) {
    Level& level = levels.back();
    if (!level.folders.empty()) {
      const std::string name = std::move(level.folders.back());
      level.folders.pop_back();
      UniqueFd child(
          openat(current.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!failure.Check(child.Valid() && fstat(child.Get(), &info) == 0)) continue;
      current = std::move(child);
      levels.push_back({name, IdentityOf(info), {}});
      ClearFiles(current.Get(), levels.back(), kept, failure);
      continue;
    }
    if (levels.size() == 1) {
      current.Reset();
      failure.Check(rmdir(path.c_str()) == 0);
      break;
    }
    UniqueFd parent(openat(current.Get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!parent.Valid() || fstat(parent.Get(), &info) != 0 ||
        !(IdentityOf(info) == levels[levels.size() - 2].identity)) {
      // The tree was moved under us; stop rather than delete elsewhere.
      return ErrnoError(ESTALE);
    }
    current = std::move(parent);
    failure.Check(unlinkat(current.Get(), level.name.c_str(), AT_REMOVEDIR) == 0);
    levels.pop_back();
  }
  return failure.Result();
}

// A file in use is deleted at once here: whatever stays, stays for another reason.
Expected<void> RemoveTreeAtRestart(const std::string& /*path*/, const std::string& /*keep*/) {
  return ErrnoError(ENOTSUP);
}

Expected<std::vector<StampedFile>> ListFiles(const std::string& folder, const std::string& prefix,
                                             const std::string& extension) {
  std::vector<StampedFile> files;
  const std::string opened = folder.empty() ? "." : folder;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(opened.c_str()), closedir);
  if (!dir && errno == ENOENT) return files;
  if (!dir) return ErrnoError();
  const std::string suffix = "." + extension;
  const auto sameLetters = [](const std::string& name, std::size_t at, const std::string& part) {
    return std::equal(part.begin(), part.end(), name.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char a, char b) { return AsciiLower(a) == AsciiLower(b); });
  };
  for (const auto& name : EntryNames(dir.get())) {
    if (name.size() < prefix.size() + suffix.size() || !sameLetters(name, 0, prefix) ||
        !sameLetters(name, name.size() - suffix.size(), suffix)) {
      continue;
    }
    struct stat info {};
    if (fstatat(dirfd(dir.get()), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
      continue;
    }
    struct tm local {};
    const time_t written = info.st_mtime;
    std::uint32_t stamp = 0;
    if (localtime_r(&written, &local) != nullptr) {
      stamp = PackDosDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                              local.tm_min, local.tm_sec);
    }
    files.push_back({name, stamp});
  }
  // Upper-case folding, as an NTFS volume sorts; equal folds by their bytes.
  std::vector<std::pair<std::string, StampedFile>> keyed;
  keyed.reserve(files.size());
  for (auto& file : files) {
    std::string folded = file.name;
    std::transform(folded.begin(), folded.end(), folded.begin(), AsciiUpper);
    keyed.emplace_back(std::move(folded), std::move(file));
  }
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.name < b.second.name;
  });
  std::transform(keyed.begin(), keyed.end(), files.begin(),
                 [](auto& entry) { return std::move(entry.second); });
  return files;
}

// --- The append file ----------------------------------------------------------

struct AppendFileState {
  UniqueFd fd;
  bool created = false;
};

AppendFile::AppendFile(std::unique_ptr<AppendFileState> state) : state_(std::move(state)) {}
AppendFile::~AppendFile() = default;
AppendFile::AppendFile(AppendFile&&) noexcept = default;
AppendFile& AppendFile::operator=(AppendFile&&) noexcept = default;

Expected<AppendFile, AppendOpenError> AppendFile::Open(const std::string& path) {
  // O_NONBLOCK: a FIFO at the name must not hang the open; it is refused below.
  constexpr int kFlags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  for (;;) {
    auto state = std::make_unique<AppendFileState>();
    state->fd.Reset(open(path.c_str(), kFlags));
    if (!state->fd.Valid() && errno == ENOENT) {
      state->fd.Reset(open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0666));
      if (!state->fd.Valid() && errno == EEXIST) continue;
      state->created = true;
    }
    if (!state->fd.Valid()) {
      const SystemError error = ErrnoError();
      if (state->created || error.code == ENOENT || error.code == ELOOP || error.code == EISDIR ||
          error.code == ENOTDIR) {
        return AppendOpenError{false, error};
      }
      // A file that can be read but not written could not be created anew.
      const UniqueFd reader(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      return AppendOpenError{!reader.Valid(), error};
    }
    struct stat info {};
    if (fstat(state->fd.Get(), &info) != 0) return AppendOpenError{true, ErrnoError()};
    if (!S_ISREG(info.st_mode)) return AppendOpenError{false, {EINVAL, "Not a regular file"}};
    (void)fcntl(state->fd.Get(), F_SETFL, fcntl(state->fd.Get(), F_GETFL) & ~O_NONBLOCK);
    return AppendFile(std::move(state));
  }
}

bool AppendFile::Created() const { return state_->created; }

Expected<std::optional<char>> AppendFile::LastByte() const {
  struct stat info {};
  if (fstat(state_->fd.Get(), &info) != 0) return ErrnoError();
  if (info.st_size == 0) return std::optional<char>();
  char byte = 0;
  ssize_t n = 0;
  do {
    n = pread(state_->fd.Get(), &byte, 1, info.st_size - 1);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return ErrnoError();
  return n == 1 ? std::optional<char>(byte) : std::optional<char>();
}

Expected<void> AppendFile::Append(std::string_view data) {
  const int fd = state_->fd.Get();
  ssize_t n = 0;
  do {
    n = write(fd, data.data(), data.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return ErrnoError();  // nothing was written
  if (static_cast<std::size_t>(n) == data.size()) return {};
  const off_t end = lseek(fd, 0, SEEK_CUR);
  struct stat info {};
  if (n > 0 && end >= n && fstat(fd, &info) == 0 && info.st_size == end) {
    (void)ftruncate(fd, end - n);
  }
  // A short write stopped at the file size limit or a full disk. The system
  // says which only to another write, and that could leave a stray byte.
  rlimit limit{};
  const bool atLimit = getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
                       end >= 0 && static_cast<rlim_t>(end) >= limit.rlim_cur;
  const int code = atLimit ? EFBIG : ENOSPC;
  return ErrnoError(code);
}

}  // namespace platform
