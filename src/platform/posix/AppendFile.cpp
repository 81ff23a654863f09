// The append file on POSIX: the run log, held open for the run.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/Platform.h"
#include "platform/posix/Posix.h"

namespace platform {

struct AppendFileState {
  UniqueFd fd;
  bool created = false;
  bool lockWaitedInVain = false;
  FileIdentity identity;
};

AppendFile::AppendFile(std::unique_ptr<AppendFileState> state) : state_(std::move(state)) {}
AppendFile::~AppendFile() = default;
AppendFile::AppendFile(AppendFile&&) noexcept = default;
AppendFile& AppendFile::operator=(AppendFile&&) noexcept = default;

Expected<AppendFile> AppendFile::Open(const Folder& folder, const std::string& name,
                                      bool waitForLock) {
  // O_NONBLOCK: a FIFO at the name must not hang the open; it is refused
  // below, and on a regular file the flag changes nothing.
  constexpr int kFlags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int in = folder.State().fd.Get();
  auto state = std::make_unique<AppendFileState>();
  state->lockWaitedInVain = !waitForLock;
  state->fd.Reset(openat(in, name.c_str(), kFlags));
  bool creating = false;
  while (!state->fd.Valid() && errno == ENOENT) {
    state->fd.Reset(openat(in, name.c_str(), kFlags | O_CREAT | O_EXCL, 0666));
    creating = state->fd.Valid() || errno != EEXIST;
    // Another run made it meanwhile: open that one.
    if (!creating) state->fd.Reset(openat(in, name.c_str(), kFlags));
  }
  if (!state->fd.Valid()) {
    SystemError error = ErrnoError();
    // A file that is there but refused us, as against a name that no file can
    // take (a folder, a link) or a folder that takes no new file. One that may
    // be read but not written counts as one that could not be made anew.
    error.existingFile = !creating && (error.code == EACCES || error.code == EPERM) &&
                         faccessat(in, name.c_str(), R_OK, AT_EACCESS) != 0 && errno == EACCES;
    return error;
  }
  state->created = creating;
  struct stat info {};
  if (fstat(state->fd.Get(), &info) != 0) return ErrnoError();
  // A FIFO or a device takes no log; a file with a second name (a hard link)
  // is another file's too, whose owner never asked for the run's lines.
  if (!S_ISREG(info.st_mode) || info.st_nlink != 1) {
    return SystemError{EINVAL, "Not a regular file"};
  }
  state->identity = IdentityOf(info);
  return AppendFile(std::move(state));
}

bool AppendFile::Created() const { return state_->created; }

std::optional<FileIdentity> AppendFile::Identity() const { return state_->identity; }

bool AppendFile::WaitsForLock() const { return !state_->lockWaitedInVain; }

// One look at the name while the file is still there; its handle is asked
// only when the name has another file or none.
AppendFile::Fate AppendFile::Look(const Folder& folder, const std::string& name) {
  struct stat info {};
  if (fstatat(folder.State().fd.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (IdentityOf(info) == state_->identity) return Fate::Here;
  } else if (errno != ENOENT && errno != ENOTDIR) {
    // The name cannot be looked at: the open file is the one the run can reach.
    return Fate::Here;
  }
  return Deleted() ? Fate::Deleted : Fate::Moved;
}

bool AppendFile::Deleted() {
  struct stat info {};
  return fstat(state_->fd.Get(), &info) != 0 || info.st_nlink == 0;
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

// The file's last byte, at its end as it is now; none when it is empty.
Expected<std::optional<char>> LastByte(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return ErrnoError();
  if (info.st_size == 0) return std::optional<char>();
  char byte = 0;
  ssize_t n = 0;
  do {
    n = pread(fd, &byte, 1, info.st_size - 1);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return ErrnoError();
  return n == 1 ? std::optional<char>(byte) : std::optional<char>();
}

}  // namespace

// The lock is held for the write alone: a run that waits on anything else
// (a tool, a deletion, a listing) keeps no other run waiting meanwhile. The
// look at the last byte is under the same lock, so that of two runs only
// the first ends a line that another program left without its end.
Expected<void> AppendFile::Append(std::string_view data, Joint joint) {
  const int fd = state_->fd.Get();
  const bool locked = TakeAppendLock(fd, state_->lockWaitedInVain);
  std::string joined;
  if (joint != nullptr) {
    const auto last = LastByte(fd);
    if (!last) {
      if (locked) (void)SetAppendLock(fd, F_UNLCK);
      return last.error();
    }
    joined = joint(*last);
    joined += data;
    data = joined;
  }
  ssize_t n = 0;
  do {
    n = write(fd, data.data(), data.size());
  } while (n < 0 && errno == EINTR);
  const int writeError = errno;
  if (n < 0 || static_cast<std::size_t>(n) == data.size()) {
    if (locked) (void)SetAppendLock(fd, F_UNLCK);
    if (n < 0) return ErrnoError(writeError);  // nothing was written
    return {};
  }
  // Cut a partial line back, unless someone appended after it meanwhile.
  const off_t end = lseek(fd, 0, SEEK_CUR);
  struct stat info {};
  if (n > 0 && end >= n && fstat(fd, &info) == 0 && info.st_size == end) {
    (void)ftruncate(fd, end - n);
  }
  if (locked) (void)SetAppendLock(fd, F_UNLCK);
  // A short write stopped at the file size limit or a full disk. The system
  // says which only to another write, and that could leave a stray byte.
  rlimit limit{};
  const bool atLimit = getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
                       end >= 0 && static_cast<rlim_t>(end) >= limit.rlim_cur;
  return ErrnoError(atLimit ? EFBIG : ENOSPC);
}

}  // namespace platform
