// Files and folders on POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "platform/Platform.h"
#include "platform/posix/Posix.h"

namespace platform {

namespace {

// The names in a folder; an error when the listing fails, at once or part-way.
Expected<std::vector<std::string>> EntryNames(DIR* dir) {
  std::vector<std::string> names;
  for (;;) {
    // readdir says its end and its failure both with null: errno tells them apart.
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) return ErrnoError();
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
  /// Keeps errno as the failure when ok is false; gives ok back. errno is read
  /// in the body, once the call in the argument has run: a default argument
  /// may be evaluated before that call, and would then keep a stale code.
  bool Check(bool ok) {
    if (!ok) Keep(errno);
    return ok;
  }
  /// Keeps code as the failure unless one was kept.
  void Keep(int code) {
    if (code_ == 0) code_ = code != 0 ? code : EIO;
  }
  Expected<void> Result() const {
    if (code_ == 0) return {};
    return ErrnoError(code_);
  }

 private:
  int code_ = 0;
};

// Deletes every non-folder entry of the open folder fd but the kept file and
// gives its subfolders' names: those on device alone. A folder on another
// device is another file system mounted there, which stays whole, as
// `rm --one-file-system` leaves it (Windows never enters a mount point).
void ClearFiles(int fd, Level& level, dev_t device, const std::optional<FileIdentity>& kept,
                FirstError& failure) {
  UniqueFd listing(dup(fd));
  DIR* dir = failure.Check(listing.Valid()) ? fdopendir(listing.Get()) : nullptr;
  if (!failure.Check(dir != nullptr)) return;
  listing.Release();
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, closedir);
  const auto names = EntryNames(dir);
  if (!names) {
    failure.Keep(static_cast<int>(names.error().code));
    return;
  }
  for (const auto& name : *names) {
    struct stat info {};
    if (fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode) && info.st_dev != device) {
      failure.Keep(EXDEV);
    } else if (S_ISDIR(info.st_mode)) {
      level.folders.push_back(name);
    } else if (kept && IdentityOf(info) == *kept) {
      // Its folders are not empty then, and stay too.
      failure.Keep(EBUSY);
    } else {
      failure.Check(unlinkat(fd, name.c_str(), 0) == 0);
    }
  }
}

// How far local time is ahead of UTC now.
long OffsetFromUtcNow() {
  const time_t now = time(nullptr);
  struct tm local {};
  return localtime_r(&now, &local) != nullptr ? local.tm_gmtoff : 0;
}

}  // namespace

Folder::Folder(std::unique_ptr<FolderState> state) : state_(std::move(state)) {}
Folder::~Folder() = default;
Folder::Folder(Folder&&) noexcept = default;
Folder& Folder::operator=(Folder&&) noexcept = default;

Expected<Folder> Folder::Open(const std::string& path) {
  auto state = std::make_unique<FolderState>();
  state->path = path.empty() ? "." : path;
  state->fd.Reset(open(state->path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat info {};
  if (!state->fd.Valid() || fstat(state->fd.Get(), &info) != 0) return ErrnoError();
  state->identity = IdentityOf(info);
  return Folder(std::move(state));
}

bool Folder::StillAtItsName() const {
  struct stat info {};
  return stat(state_->path.c_str(), &info) == 0 && IdentityOf(info) == state_->identity;
}

bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

bool Exists(const Folder& folder, const std::string& name) {
  struct stat info {};
  return fstatat(folder.State().fd.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 ||
         (errno != ENOENT && errno != ENOTDIR);
}

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsMissing(const SystemError& failure) {
  return failure.code == ENOENT || failure.code == ENOTDIR;
}

// A file in use is deleted at once here: whatever stays, stays for another reason.
Expected<Removal> RemoveFile(const Folder& folder, const std::string& name) {
  const int fd = folder.State().fd.Get();
  struct stat info {};
  if (fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return ErrnoError();
  if (S_ISDIR(info.st_mode)) return ErrnoError(EISDIR);
  if (unlinkat(fd, name.c_str(), 0) != 0) return ErrnoError();
  return Removal::Now;
}

// Nothing here is ever moved aside: a file in use is deleted at once.
Expected<std::vector<std::string>> FilesLeftAside(const Folder& /*folder*/) {
  return std::vector<std::string>();
}

// Depth-first without recursion: only the deepest folder is open, and the way
// back up is checked against the identity each folder had on the way down.
Expected<Removal> RemoveTree(const Folder& folder, const std::string& name,
                             const FileToKeep& keep) {
  const int in = folder.State().fd.Get();
  struct stat info {};
  std::optional<FileIdentity> kept = keep.identity;
  if (!kept && !keep.path.empty() && lstat(keep.path.c_str(), &info) == 0) kept = IdentityOf(info);
  if (name.empty()) return ErrnoError(ENOENT);
  if (fstatat(in, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return ErrnoError();
  if (!S_ISDIR(info.st_mode)) {
    if (kept && IdentityOf(info) == *kept) return ErrnoError(EBUSY);
    if (unlinkat(in, name.c_str(), 0) != 0) return ErrnoError();
    return Removal::Now;
  }
  UniqueFd current(openat(in, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!current.Valid() || fstat(current.Get(), &info) != 0) return ErrnoError();
  const dev_t device = info.st_dev;
  FirstError failure;
  std::vector<Level> levels(1);
  levels.back().identity = IdentityOf(info);
  ClearFiles(current.Get(), levels.back(), device, kept, failure);
  while (!levels.empty()) {
    Level& level = levels.back();
    if (!level.folders.empty()) {
      const std::string child = std::move(level.folders.back());
      level.folders.pop_back();
      UniqueFd opened(
          openat(current.Get(), child.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!failure.Check(opened.Valid() && fstat(opened.Get(), &info) == 0)) continue;
      current = std::move(opened);
      levels.push_back({child, IdentityOf(info), {}});
      ClearFiles(current.Get(), levels.back(), device, kept, failure);
      continue;
    }
    if (levels.size() == 1) {
      current.Reset();
      // The emptied top folder, unless another was put at its name meanwhile.
      const bool same = fstatat(in, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                        IdentityOf(info) == level.identity;
      if (same) {
        failure.Check(unlinkat(in, name.c_str(), AT_REMOVEDIR) == 0);
      } else {
        failure.Keep(ESTALE);
      }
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
  const auto result = failure.Result();
  if (!result) return result.error();
  return Removal::Now;
}

Expected<std::vector<StampedFile>> ListFiles(const Folder& folder, const std::string& prefix,
                                             const std::string& extension) {
  std::vector<StampedFile> files;
  // A listing of its own: a descriptor from dup would share the held one's
  // position, and a second listing would start where the first ended.
  UniqueFd listing(openat(folder.State().fd.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* opened = listing.Valid() ? fdopendir(listing.Get()) : nullptr;
  if (opened == nullptr) return ErrnoError();
  listing.Release();
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opened, closedir);
  const std::string suffix = "." + extension;
  const auto sameLetters = [](const std::string& name, std::size_t at, const std::string& part) {
    return std::equal(part.begin(), part.end(), name.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char a, char b) { return AsciiLower(a) == AsciiLower(b); });
  };
  const auto names = EntryNames(dir.get());
  if (!names) return names.error();
  const long offset = OffsetFromUtcNow();
  for (const auto& name : *names) {
    if (name.size() < prefix.size() + suffix.size() || !sameLetters(name, 0, prefix) ||
        !sameLetters(name, name.size() - suffix.size(), suffix)) {
      continue;
    }
    struct stat info {};
    if (fstatat(dirfd(dir.get()), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
      continue;
    }
    // Today's offset from UTC for every file, as FileTimeToLocalFileTime
    // takes it on Windows: with each file's own daylight-saving offset, a
    // newer file written in the autumn's repeated hour could stamp older.
    struct tm local {};
    const time_t written = info.st_mtime + offset;
    std::uint32_t stamp = 0;
    if (gmtime_r(&written, &local) != nullptr) {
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

}  // namespace platform
