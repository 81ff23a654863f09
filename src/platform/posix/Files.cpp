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

bool IsMissing(const SystemError& failure) {
  return failure.code == ENOENT || failure.code == ENOTDIR;
}

Expected<void> RemoveFile(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return ErrnoError();
  if (S_ISDIR(info.st_mode)) return ErrnoError(EISDIR);
  if (unlink(path.c_str()) != 0) return ErrnoError();
  return {};
}

// A file in use is deleted at once here: whatever stays, stays for another reason.
Expected<void> RemoveFileAtRestart(const std::string& /*path*/, const SystemError& failure) {
  return failure;
}

// Depth-first without recursion: only the deepest folder is open, and the way
// back up is checked against the identity each folder had on the way down.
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
  if (!dir) {
    const SystemError error = ErrnoError();
    if (IsMissing(error)) return files;
    return error;
  }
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
  off_t size = 0;  // when opened
  bool locked = false;
  bool lockWaitedInVain = false;
};

AppendFile::AppendFile(std::unique_ptr<AppendFileState> state) : state_(std::move(state)) {}
AppendFile::~AppendFile() = default;
AppendFile::AppendFile(AppendFile&&) noexcept = default;
AppendFile& AppendFile::operator=(AppendFile&&) noexcept = default;

Expected<AppendFile> AppendFile::Open(const std::string& path, bool waitForLock) {
  // O_NONBLOCK: a FIFO at the name must not hang the open; it is refused
  // below, and on a regular file the flag changes nothing.
  constexpr int kFlags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  auto state = std::make_unique<AppendFileState>();
  state->lockWaitedInVain = !waitForLock;
  state->fd.Reset(open(path.c_str(), kFlags));
  bool creating = false;
  while (!state->fd.Valid() && errno == ENOENT) {
    state->fd.Reset(open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0666));
    creating = state->fd.Valid() || errno != EEXIST;
    // Another run made it meanwhile: open that one.
    if (!creating) state->fd.Reset(open(path.c_str(), kFlags));
  }
  if (!state->fd.Valid()) {
    SystemError error = ErrnoError();
    // A file that is there but refused us, as against a name that no file can
    // take (a folder, a link) or a folder that takes no new file. One that may
    // be read but not written counts as one that could not be made anew.
    error.existingFile = !creating && (error.code == EACCES || error.code == EPERM) &&
                         faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0 &&
                         errno == EACCES;
    return error;
  }
  state->created = creating;
  struct stat info {};
  if (fstat(state->fd.Get(), &info) != 0) return ErrnoError();
  if (!S_ISREG(info.st_mode)) return SystemError{EINVAL, "Not a regular file"};
  state->size = info.st_size;
  return AppendFile(std::move(state));
}

bool AppendFile::Created() const { return state_->created; }

bool AppendFile::WaitsForLock() const { return !state_->lockWaitedInVain; }

bool AppendFile::Gone() const {
  struct stat info {};
  return fstat(state_->fd.Get(), &info) != 0 || info.st_nlink == 0;
}

Expected<std::optional<char>> AppendFile::LastByte() const {
  if (state_->size == 0) return std::optional<char>();
  char byte = 0;
  ssize_t n = 0;
  do {
    n = pread(state_->fd.Get(), &byte, 1, state_->size - 1);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return ErrnoError();
  return n == 1 ? std::optional<char>(byte) : std::optional<char>();
}

namespace {

// A byte far past any log's end, which every appender holds while it writes,
// as the Windows build does: a cut-back then never cuts another's line.
constexpr off_t kAppendLockAt = off_t{1} << 62;

bool SetAppendLock(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kAppendLockAt;
  lock.l_len = 1;
  return fcntl(fd, F_SETLK, &lock) == 0;
}

// Takes the lock, waiting a second at most, and once waited in vain no more:
// another program that holds it (or every byte) must not hold the run up; the
// line then goes without it. Appends at the end are the system's own promise.
bool TakeAppendLock(int fd, bool& waitedInVain) {
  const int attempts = waitedInVain ? 1 : 100;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (SetAppendLock(fd, F_WRLCK)) return true;
    if (errno != EAGAIN && errno != EACCES) return false;
    if (attempt + 1 < attempts) {
      timespec step{0, 10'000'000L};
      nanosleep(&step, nullptr);
    }
  }
  waitedInVain = true;
  return false;
}

}  // namespace

// The lock stays taken from one write to the next, until Unlock: a run's
// lines come close together, and each taking costs two calls.
Expected<void> AppendFile::Append(std::string_view data) {
  const int fd = state_->fd.Get();
  if (!state_->locked) state_->locked = TakeAppendLock(fd, state_->lockWaitedInVain);
  ssize_t n = 0;
  do {
    n = write(fd, data.data(), data.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return ErrnoError();  // nothing was written
  if (static_cast<std::size_t>(n) == data.size()) return {};
  // Cut a partial line back, unless someone appended after it meanwhile.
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
  return ErrnoError(atLimit ? EFBIG : ENOSPC);
}

void AppendFile::Unlock() {
  if (state_->locked) (void)SetAppendLock(state_->fd.Get(), F_UNLCK);
  state_->locked = false;
}

}  // namespace platform
