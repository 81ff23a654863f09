// Files and folders on POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <random>

#include "platform/Platform.h"
#include "platform/posix/Posix.h"

namespace platform {

namespace {

struct Location {
  std::string folder;
  std::string name;
};

Location Split(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

FileIdentity IdentityOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

bool WriteAllAt(int fd, std::string_view data, off_t offset) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n =
        pwrite(fd, data.data() + done, data.size() - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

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

// Deletes every non-folder entry of the open folder fd and gives its
// subfolders' names; false when an entry could not be deleted.
bool ClearFiles(int fd, Level& level) {
  UniqueFd listing(dup(fd));
  if (!listing.Valid()) return false;
  DIR* dir = fdopendir(listing.Get());
  if (dir == nullptr) return false;
  listing.Release();
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, closedir);
  bool ok = true;
  for (const auto& name : EntryNames(dir)) {
    struct stat info {};
    if (fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      level.folders.push_back(name);
    } else if (unlinkat(fd, name.c_str(), 0) != 0) {
      ok = false;
    }
  }
  return ok;
}

// A random suffix for a temporary name beside the log.
std::string RandomSuffix() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::string suffix(8, 'x');
  for (char& c : suffix) c = kLetters[device() % (sizeof(kLetters) - 1)];
  return suffix;
}

std::string TempPrefix(const std::string& name) { return "." + name + ".tmp-"; }

// Temporary files of replaces that were killed midway: a live writer holds a
// lock on its file, a dead one's is free.
void RemoveStaleTemps(int folder, const std::string& name) {
  UniqueFd listing(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.Valid()) return;
  DIR* dir = fdopendir(listing.Get());
  if (dir == nullptr) return;
  listing.Release();
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, closedir);
  const std::string prefix = TempPrefix(name);
  for (const auto& entry : EntryNames(dir)) {
    if (entry.compare(0, prefix.size(), prefix) != 0) continue;
    UniqueFd temp(openat(folder, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!temp.Valid() || fstat(temp.Get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (flock(temp.Get(), LOCK_EX | LOCK_NB) == 0) unlinkat(folder, entry.c_str(), 0);
  }
}

// A new file in folder that holds data, with the given mode and owner. It is
// unnamed while it is written where the system allows, and named tempName
// (locked while this process lives) once it is complete.
bool WriteTemp(int folder, const std::string& name, std::string_view data, mode_t mode,
               const struct stat* owner, std::string& tempName, FileIdentity& identity,
               std::string& error) {
  tempName = TempPrefix(name) + RandomSuffix();
  RemoveStaleTemps(folder, name);
  UniqueFd fd(openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  const bool unnamed = fd.Valid();
  if (!unnamed) {
    fd.Reset(
        openat(folder, tempName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.Valid()) {
      error = ErrorText(errno);
      return false;
    }
  }
  // Held until this process lets the file go, so that no other run's sweep takes it.
  (void)flock(fd.Get(), LOCK_EX);
  struct stat info {};
  bool ok =
      fchmod(fd.Get(), mode) == 0 &&
      (owner == nullptr || geteuid() != 0 || fchown(fd.Get(), owner->st_uid, owner->st_gid) == 0) &&
      WriteAllAt(fd.Get(), data, 0) && fsync(fd.Get()) == 0 && fstat(fd.Get(), &info) == 0;
  if (ok && unnamed) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd.Get());
    ok = linkat(AT_FDCWD, self.c_str(), folder, tempName.c_str(), AT_SYMLINK_FOLLOW) == 0;
  }
  if (!ok) {
    error = ErrorText(errno);
    if (!unnamed) unlinkat(folder, tempName.c_str(), 0);
    return false;
  }
  identity = IdentityOf(info);
  return true;
}

}  // namespace

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool RemoveFile(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
  return unlink(path.c_str()) == 0;
}

// Depth-first without recursion: only the deepest folder is open, and the way
// back up is checked against the identity each folder had on the way down.
bool RemoveTree(const std::string& path) {
  struct stat info {};
  if (path.empty() || lstat(path.c_str(), &info) != 0) return false;
  if (!S_ISDIR(info.st_mode)) return unlink(path.c_str()) == 0;
  UniqueFd current(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!current.Valid() || fstat(current.Get(), &info) != 0) return false;
  std::vector<Level> levels(1);
  levels.back().identity = IdentityOf(info);
  bool ok = ClearFiles(current.Get(), levels.back());
  while (!levels.empty()) {
    Level& level = levels.back();
    if (!level.folders.empty()) {
      const std::string name = std::move(level.folders.back());
      level.folders.pop_back();
      UniqueFd child(
          openat(current.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child.Valid() || fstat(child.Get(), &info) != 0) {
        ok = false;
        continue;
      }
      current = std::move(child);
      levels.push_back({name, IdentityOf(info), {}});
      ok = ClearFiles(current.Get(), levels.back()) && ok;
      continue;
    }
    if (levels.size() == 1) {
      current.Reset();
      ok = rmdir(path.c_str()) == 0 && ok;
      break;
    }
    UniqueFd parent(openat(current.Get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!parent.Valid() || fstat(parent.Get(), &info) != 0 ||
        !(IdentityOf(info) == levels[levels.size() - 2].identity)) {
      return false;  // the tree was moved under us; stop rather than delete elsewhere
    }
    current = std::move(parent);
    ok = unlinkat(current.Get(), level.name.c_str(), AT_REMOVEDIR) == 0 && ok;
    levels.pop_back();
  }
  return ok;
}

std::vector<StampedFile> ListFiles(const std::string& folder, const std::string& prefix,
                                   const std::string& extension) {
  std::vector<StampedFile> files;
  const std::string opened = folder.empty() ? "." : folder;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(opened.c_str()), closedir);
  if (!dir) return files;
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
  FileIdentity identity;
};

AppendFile::AppendFile() : state_(std::make_unique<AppendFileState>()) {}
AppendFile::~AppendFile() = default;
AppendFile::AppendFile(AppendFile&&) noexcept = default;
AppendFile& AppendFile::operator=(AppendFile&&) noexcept = default;

AppendFile::OpenResult AppendFile::Open(const std::string& path, std::string& error) {
  // O_NONBLOCK: a FIFO at the name must not hang the open; it is refused below.
  constexpr int kFlags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  for (;;) {
    UniqueFd fd(open(path.c_str(), kFlags));
    OpenResult result = OpenResult::Opened;
    if (!fd.Valid() && errno == ENOENT) {
      fd.Reset(open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0666));
      if (!fd.Valid() && errno == EEXIST) continue;
      result = OpenResult::Created;
    }
    if (!fd.Valid()) {
      const int code = errno;
      error = ErrorText(code);
      if (code == ENOENT || code == ELOOP || code == EISDIR || code == ENOTDIR ||
          result == OpenResult::Created) {
        return OpenResult::CannotCreate;
      }
      // A file that can be read but not written could not be created anew.
      const UniqueFd reader(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      return reader.Valid() ? OpenResult::CannotCreate : OpenResult::CannotOpen;
    }
    struct stat info {};
    if (fstat(fd.Get(), &info) != 0) {
      error = ErrorText(errno);
      return OpenResult::CannotOpen;
    }
    if (!S_ISREG(info.st_mode)) {
      error = "Not a regular file";
      return OpenResult::CannotCreate;
    }
    (void)fcntl(fd.Get(), F_SETFL, fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
    state_->fd = std::move(fd);
    state_->identity = IdentityOf(info);
    return result;
  }
}

FileIdentity AppendFile::Identity() const { return state_->identity; }

std::optional<FileState> AppendFile::State() const {
  struct stat info {};
  if (fstat(state_->fd.Get(), &info) != 0) return std::nullopt;
  return FileState{
      static_cast<std::uint64_t>(info.st_size),
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

namespace {

constexpr char kNoteName[] = "user.lumedrin.note";

}  // namespace

std::optional<std::string> AppendFile::Note() const {
  char buffer[256];
  const ssize_t length = fgetxattr(state_->fd.Get(), kNoteName, buffer, sizeof(buffer));
  if (length < 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(length));
}

void AppendFile::SetNote(const std::string& note) {
  (void)fsetxattr(state_->fd.Get(), kNoteName, note.data(), note.size(), 0);
}

bool AppendFile::ReadAt(std::uint64_t offset, std::size_t count, std::string& data,
                        std::string& error) const {
  data.resize(count);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = pread(state_->fd.Get(), data.data() + done, count - done,
                            static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = ErrorText(errno);
      return false;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  data.resize(done);
  return true;
}

bool AppendFile::Append(std::string_view data, std::uint64_t& start, std::string& error) {
  const int fd = state_->fd.Get();
  ssize_t n = 0;
  do {
    n = write(fd, data.data(), data.size());
  } while (n < 0 && errno == EINTR);
  if (n >= 0 && static_cast<std::size_t>(n) == data.size()) {
    start = static_cast<std::uint64_t>(lseek(fd, 0, SEEK_CUR)) - data.size();
    return true;
  }
  // A short write stopped at a limit; the next byte would say which.
  error = ErrorText(n < 0 ? errno : (write(fd, data.data() + n, 1) < 0 ? errno : ENOSPC));
  const off_t end = lseek(fd, 0, SEEK_CUR);
  struct stat info {};
  if (n > 0 && end >= n && fstat(fd, &info) == 0 && info.st_size == end) {
    (void)ftruncate(fd, end - n);
  }
  return false;
}

// --- Whole-file replacement ---------------------------------------------------

ReplaceResult ReplaceWholeFile(const std::string& path, std::string_view data,
                               FileIdentity& identity, std::string& error) {
  const Location where = Split(path);
  UniqueFd folder(open(where.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.Valid()) {
    error = ErrorText(errno);
    return ReplaceResult::NotReplaced;
  }
  struct stat old {};
  const bool exists = fstatat(folder.Get(), where.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISREG(old.st_mode);
  mode_t mode = old.st_mode & 0777;
  if (!exists) {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  std::string temp;
  if (!WriteTemp(folder.Get(), where.name, data, mode, exists ? &old : nullptr, temp, identity,
                 error)) {
    return ReplaceResult::NotReplaced;
  }
  if (renameat(folder.Get(), temp.c_str(), folder.Get(), where.name.c_str()) != 0) {
    error = ErrorText(errno);
    unlinkat(folder.Get(), temp.c_str(), 0);
    return ReplaceResult::Failed;
  }
  (void)fsync(folder.Get());
  return ReplaceResult::Replaced;
}

bool RewriteWholeFile(const std::string& path, std::string_view data, std::string_view previous,
                      std::string& error) {
  const UniqueFd fd(open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (!fd.Valid() || fstat(fd.Get(), &info) != 0) {
    error = ErrorText(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = "Not a regular file";
    return false;
  }
  if (WriteAllAt(fd.Get(), data, 0) && ftruncate(fd.Get(), static_cast<off_t>(data.size())) == 0 &&
      fsync(fd.Get()) == 0) {
    return true;
  }
  error = ErrorText(errno);
  // The earlier contents fit where they stood, so putting them back needs no new space.
  if (WriteAllAt(fd.Get(), previous, 0)) {
    (void)ftruncate(fd.Get(), static_cast<off_t>(previous.size()));
  }
  return false;
}

}  // namespace platform
