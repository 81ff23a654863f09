// POSIX implementation of the platform services: Windows services mapped onto
// POSIX calls, the environment and a registry file.
#include "platform/Platform.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <type_traits>
#include <locale.h>

#include "platform/posix/RegistryFile.h"
#include "platform/posix/Utf8.h"

// Turns portable requests into direct system calls and reports failure as a bool, an empty value
// or a small result code, with error text taken from errno where the caller passes a string for
// it. File names and command lines cross between wide and byte strings through one reversible
// conversion, so odd names survive. Saving a file has two paths, a new file renamed into place or
// an overwrite in place. A registry key is a snapshot parsed on opening and queried from memory. A
// started child is held as a pid plus a pidfd, and waiting on it is what reaps it. The current
// folder and the environment are shared by the whole process.
extern char** environ;

namespace Platform {

const char kPathDelimiter = '/';
const char* const kFolderDelimiters = "/";

namespace {

// The top bit is set, so as a signed 32-bit value this is negative, while success is 0.
constexpr std::int32_t kEFail = static_cast<std::int32_t>(0x80004005U);

// Sole owner of a descriptor: copying is deleted because two owners would close the same number
// twice. Reset leaves -1 behind, so an early Reset and the destructor together close it once.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { Reset(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::string ErrorText(int code) { return std::strerror(code); }

// Writes at absolute offsets, so the descriptor's own position plays no part and a second call can
// start again at 0. Short writes go on from where they stopped. A write of 0 bytes sets no errno,
// so EIO is put there for callers that read it after false.
bool WriteAllAt(int fd, std::string_view data, off_t offset) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n =
        pwrite(fd, data.data() + done, data.size() - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The folder to open for a path: "a.ini" gives ".", "/a.ini" gives "/", "/etc/a.ini" gives "/etc".
std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The umask can be read only by setting it, hence the second call that puts it back. A mask of 022
// gives 0644. The result is for fchmod, which does not apply the mask by itself; open applies it
// again, which changes nothing.
mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Folds A to Z alone, whatever the locale, and leaves the bytes of multi-byte UTF-8 characters as
// they are.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// '*' is any run of characters, '?' one; letters compare without case.
bool MatchesWildcard(const std::string& name, const std::string& pattern) {
  std::size_t n = 0;
  std::size_t p = 0;
  // The last '*' seen and the place in the name where its run now ends. On a mismatch the run
  // grows by one character and matching resumes after the star. With "*.log" and "a.log.log", the
  // first ".log" uses up the pattern too early, so the run grows from "a" until it is "a.log" and
  // the second ".log" fits. Only the last star need be retried, since an earlier one could gain
  // nothing by a longer run.
  std::size_t starP = std::string::npos;
  std::size_t starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() &&
        (pattern[p] == '?' || LowerAscii(pattern[p]) == LowerAscii(name[n]))) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Removes the entry and, for a folder, all it can beneath it, going on past failures. A symbolic
// link is unlinked itself and its target left alone: the look does not follow links, and
// O_NOFOLLOW refuses one put there after it. Each level of nesting keeps one descriptor open.
bool RemoveTreeAt(int parent, const char* name) {
  struct stat info {};
  if (fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISDIR(info.st_mode)) return unlinkat(parent, name, 0) == 0;
  const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = fdopendir(fd);
  // Only a successful fdopendir takes over fd, which closedir then closes; here it is still ours
  // to close.
  if (dir == nullptr) {
    close(fd);
    return false;
  }
  bool ok = true;
  // The names are gathered before anything is deleted, since POSIX leaves open what readdir gives
  // for entries removed during a listing.
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  // The call stands before "&& ok" so that one failure does not keep the remaining children from
  // being tried.
  for (const auto& child : names) ok = RemoveTreeAt(dirfd(dir), child.c_str()) && ok;
  closedir(dir);
  return unlinkat(parent, name, AT_REMOVEDIR) == 0 && ok;
}

}  // namespace

// --- Process and environment -------------------------------------------------

std::uint32_t GetPlatformId() { return 2; }

// The one folder known here comes from the environment; a variable that is unset or empty counts
// as failure, and folder is then left as it was.
std::int32_t GetShellFolderPath(std::int32_t csidl, std::string& folder) {
  constexpr std::int32_t kProgramFiles = 38;
  if (csidl != kProgramFiles) return kEFail;
  const char* value = std::getenv("ProgramFiles");
  if (value == nullptr || *value == '\0') return kEFail;
  folder = value;
  return 0;
}

std::string GetCurrentDir() {
  std::vector<char> buffer(4096);
  // ERANGE means the path did not fit, so the buffer doubles, 4096 to 8192 and on. Any other
  // failure, such as a current folder that was deleted, gives an empty string.
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

bool SetCurrentDir(const std::string& folder) { return chdir(folder.c_str()) == 0; }

std::string GetEnvVar(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value == nullptr ? std::string() : std::string(value);
}

bool SetEnvVar(const std::string& name, const std::string& value) {
  return setenv(name.c_str(), value.c_str(), 1) == 0;
}

std::string AppendToSearchPath(const std::string& list, const std::string& folder) {
  // An empty element would put the current directory on the search path.
  return list.empty() ? folder : list + ":" + folder;
}

// --- Text --------------------------------------------------------------------

// Bytes that are not valid UTF-8 travel as U+DC80..U+DCFF and come back as
// they were, so no file name is lost in the round trip.
std::wstring AnsiToWide(const std::string& text) {
  std::wstring wide;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    // Stays 0 for a byte that can start no sequence: a continuation byte, C0 and C1 (overlong
    // forms only) and F5 upwards (past U+10FFFF). For C3 A9 the length is 2 and cp goes from 3 to
    // 3 << 6 | 0x29, which is U+00E9.
    std::size_t length = 0;
    std::uint32_t cp = 0;
    if (b < 0x80) {
      length = 1;
      cp = b;
    } else if (b >= 0xC2 && b < 0xE0) {
      length = 2;
      cp = b & 0x1Fu;
    } else if (b >= 0xE0 && b < 0xF0) {
      length = 3;
      cp = b & 0x0Fu;
    } else if (b >= 0xF0 && b < 0xF5) {
      length = 4;
      cp = b & 0x07u;
    }
    bool valid = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      valid = (c & 0xC0) == 0x80;
      cp = (cp << 6) | (c & 0x3Fu);
    }
    // The smallest code point that needs each length; a lower one is an overlong form. Surrogates
    // are refused too: ED B2 80 would decode to U+DC80, the very value that stands for a raw byte
    // 80, and the way back would then give one byte instead of three.
    static constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && cp >= kMinimum[length] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    if (valid) {
      wide += static_cast<wchar_t>(cp);
      i += length;
    } else {
      // Only one byte is used up, so the next is tried as a start of its own: E0 80 80 becomes
      // U+DCE0, U+DC80, U+DC80.
      wide += static_cast<wchar_t>(0xDC00 + b);
      ++i;
    }
  }
  return wide;
}

std::string WideToAnsi(const std::wstring& text) {
  std::string ansi;
  for (const wchar_t c : text) {
    // Through the unsigned type of the same width, so that a negative wchar_t becomes a large
    // number and ends as '?' below.
    const auto cp = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<wchar_t>>(c));
    if (cp >= 0xDC80 && cp <= 0xDCFF) {
      // Undoes the escape of AnsiToWide: U+DCFF gives the byte FF again. Surrogates outside this
      // range stand for no byte and become '?'.
      ansi += static_cast<char>(cp - 0xDC00);
    } else if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      ansi += '?';
    } else {
      AppendUtf8(cp, ansi);
    }
  }
  return ansi;
}

std::string ToOemCodePage(const std::string& text) { return text; }

// --- Files -------------------------------------------------------------------

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  // Follows symbolic links, so a link to a regular file counts; RemoveFile looks at the link
  // itself.
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool RemoveFile(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
  return unlink(path.c_str()) == 0;
}

bool DeleteTree(const std::string& path) {
  return !path.empty() && RemoveTreeAt(AT_FDCWD, path.c_str());
}

// Reads to the end of the file whatever size fstat gave, which only sets the reservation. When the
// open fails data is untouched; when a read fails it holds the part read so far.
bool ReadWholeFile(const std::string& path, std::string& data, std::string& error) {
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) {
    error = ErrorText(errno);
    return false;
  }
  data.clear();
  struct stat info {};
  // Room to append a few lines without moving a large file's text again.
  if (fstat(fd.Get(), &info) == 0 && info.st_size > 0) {
    data.reserve(static_cast<std::size_t>(info.st_size) + 65536);
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd.Get(), buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = ErrorText(errno);
      return false;
    }
    if (n == 0) return true;
    data.append(buffer, static_cast<std::size_t>(n));
  }
}

// Writes a new file beside the old one and renames it over the name, so that a reader finds either
// the old contents or the new, never a mixture. Until the rename succeeds the file at path is
// untouched, for both failure results.
ReplaceResult ReplaceWholeFile(const std::string& path, const std::string& data,
                               std::string& error) {
  const auto slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // In the same folder, as rename cannot cross file systems: "/etc/a.ini" gives "/etc/.a.ini." and
  // six characters that mkostemp fills in.
  std::string temp = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
                     "." + name + ".XXXXXX";
  FileDescriptor fd(mkostemp(temp.data(), O_CLOEXEC));
  if (fd.Get() < 0) {
    error = ErrorText(errno);
    return ReplaceResult::NoTempFile;
  }
  struct stat old {};
  // mkostemp makes the file for its owner alone, so the old file's permission bits are carried
  // over, or those of an ordinary new file set.
  const mode_t mode = stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : NewFileMode();
  // The data is flushed before the rename; otherwise a crash could leave the name on a file whose
  // contents never reached the disk.
  bool ok = fchmod(fd.Get(), mode) == 0 && WriteAllAt(fd.Get(), data, 0) && fsync(fd.Get()) == 0;
  // Kept now, because the close in Reset and the unlink below may change errno.
  int code = errno;
  fd.Reset();
  if (ok) {
    ok = rename(temp.c_str(), path.c_str()) == 0;
    code = errno;
  }
  if (ok) {
    // Flushes the folder, where the rename itself is recorded. The file is already replaced, so a
    // failure here does not alter the result.
    FileDescriptor folder(open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() >= 0) fsync(folder.Get());
    return ReplaceResult::Replaced;
  }
  error = ErrorText(code);
  unlink(temp.c_str());
  return ReplaceResult::Failed;
}

// Overwrites the file in place, keeping the same inode. The caller must pass the file's present
// contents as previous, since they are what a failure puts back.
bool RewriteWholeFile(const std::string& path, const std::string& data, std::string_view previous,
                      std::string& error) {
  // No O_TRUNC: the old length, and with it the old space, stays until the new data is written.
  // Only then does ftruncate drop the tail, 15 bytes when 10 replace 25.
  FileDescriptor fd(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, NewFileMode()));
  if (fd.Get() < 0) {
    error = ErrorText(errno);
    return false;
  }
  if (WriteAllAt(fd.Get(), data, 0) && ftruncate(fd.Get(), static_cast<off_t>(data.size())) == 0 &&
      fsync(fd.Get()) == 0) {
    return true;
  }
  // Taken before the old contents go back, as those calls may overwrite errno.
  error = ErrorText(errno);
  // The earlier contents fit where they stood, so putting them back needs no new space.
  if (WriteAllAt(fd.Get(), previous, 0)) {
    (void)ftruncate(fd.Get(), static_cast<off_t>(previous.size()));
  }
  return false;
}

std::vector<SearchRec> FindEntries(const std::string& pattern) {
  std::vector<SearchRec> entries;
  const auto slash = pattern.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : pattern.substr(0, slash));
  const std::string mask = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) return entries;
  while (const dirent* entry = readdir(dir.get())) {
    if (!MatchesWildcard(entry->d_name, mask)) continue;
    struct stat info {};
    // An entry deleted since readdir named it is passed over. Links are described as themselves,
    // not as their targets.
    if (fstatat(dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    SearchRec rec;
    struct tm local {};
    const time_t written = info.st_mtime;
    if (localtime_r(&written, &local) != nullptr) {
      rec.Time = PackDosDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                 local.tm_hour, local.tm_min, local.tm_sec);
    }
    rec.Size = info.st_size;
    rec.Attr = S_ISDIR(info.st_mode) ? 0x10U : 0x20U;
    if ((info.st_mode & S_IWUSR) == 0) rec.Attr |= 0x01U;
    rec.Name = entry->d_name;
    entries.push_back(std::move(rec));
  }
  return entries;
}

// --- Local time --------------------------------------------------------------

LocalTime Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local {};
  localtime_r(&now.tv_sec, &local);
  return {local.tm_year + 1900,
          local.tm_mon + 1,
          local.tm_mday,
          local.tm_hour,
          local.tm_min,
          local.tm_sec,
          static_cast<int>(now.tv_nsec / 1000000)};
}

namespace {

std::string FormatInUserLocale(const LocalTime& time, const char* format) {
  struct tm parts {};
  parts.tm_year = time.Year - 1900;
  parts.tm_mon = time.Month - 1;
  parts.tm_mday = time.Day;
  parts.tm_hour = time.Hour;
  parts.tm_min = time.Minute;
  parts.tm_sec = time.Second;
  // Tells the library that it is not known whether daylight-saving time applies.
  parts.tm_isdst = -1;
  // A locale object of its own, so the process-wide locale stays unchanged. The empty name takes
  // the user's choice from the environment; where that locale is not installed, "C" stands in.
  locale_t locale = newlocale(LC_TIME_MASK, "", nullptr);
  if (locale == nullptr) locale = newlocale(LC_TIME_MASK, "C", nullptr);
  char buffer[128] = {};
  const std::size_t length = strftime_l(buffer, sizeof(buffer), format, &parts, locale);
  freelocale(locale);
  return std::string(buffer, length);
}

}  // namespace

std::string FormatShortDate(const LocalTime& time) { return FormatInUserLocale(time, "%x"); }
std::string FormatLongTime(const LocalTime& time) { return FormatInUserLocale(time, "%X"); }

// --- Registry ----------------------------------------------------------------

struct RegistryData {
  bool IsOpen = false;
  std::map<std::string, RegistryFileValue> Values;
};

RegistryKey::RegistryKey() : data_(std::make_unique<RegistryData>()) {}
RegistryKey::~RegistryKey() = default;

void RegistryKey::Close() {
  data_->IsOpen = false;
  data_->Values.clear();
}

bool RegistryKey::Open(const std::string& path) {
  // Closing first means that a failed Open leaves a closed key, not the values of the one before.
  Close();
  const char* file = std::getenv("LUMEDRIN_REGISTRY");
  std::string bytes;
  std::string error;
  if (file == nullptr || *file == '\0' || !ReadWholeFile(file, bytes, error)) return false;
  std::string key;
  for (const char c : path) {
    // Brings the path to the form of the lookup: "/Software/Demo" becomes "software\demo" once the
    // leading separator is dropped below. The parser's keys, and the value names QueryValue looks
    // up, have to be in lower case as well.
    key += c == '/' ? '\\' : LowerAscii(c);
  }
  while (!key.empty() && key.front() == '\\') key.erase(0, 1);
  RegistryFileKeys keys = ParseRegistryFile(bytes);
  const auto found = keys.find(key);
  if (found == keys.end()) return false;
  data_->Values = std::move(found->second);
  data_->IsOpen = true;
  return true;
}

// Answers from the snapshot taken by Open, so later changes to the file show only after another
// Open. When it gives false, type and data are untouched.
bool RegistryKey::QueryValue(const std::string& name, std::uint32_t& type,
                             std::vector<std::uint8_t>& data) const {
  if (!data_->IsOpen) return false;
  std::string lower;
  for (const char c : name) lower += LowerAscii(c);
  const auto found = data_->Values.find(lower);
  if (found == data_->Values.end()) return false;
  type = found->second.Type;
  data = found->second.Data;
  return true;
}

// --- Processes ---------------------------------------------------------------

ChildProcess::~ChildProcess() { Close(); }

// Lets go of the child without stopping it or waiting for it.
void ChildProcess::Close() {
  if (WaitHandle >= 0) close(static_cast<int>(WaitHandle));
  WaitHandle = -1;
  Handle = -1;
}

// True once the child has ended, or when there is none to wait for; false when time runs out.
// Handle is cleared after the child is reaped, because the system may then give its pid to another
// process.
bool ChildProcess::Wait(std::uint32_t milliseconds) {
  if (Handle < 0) return true;
  const auto pid = static_cast<pid_t>(Handle);
  if (milliseconds != kInfinite && WaitHandle >= 0) {
    // The monotonic clock keeps a change of the system time from stretching or cutting the wait.
    // The time left is worked out anew each round, so signals do not prolong it.
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      const long long elapsed =
          (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000LL;
      const long long left = static_cast<long long>(milliseconds) - elapsed;
      if (left <= 0) return false;
      pollfd fd{static_cast<int>(WaitHandle), POLLIN, 0};
      // poll takes an int: of 3,000,000,000 ms it first waits 2,147,483,647, and the loop then
      // asks for the rest.
      const int ready = poll(&fd, 1, static_cast<int>(left > 0x7FFFFFFF ? 0x7FFFFFFF : left));
      if (ready > 0) break;
      if (ready < 0 && errno != EINTR) return false;
    }
  } else if (milliseconds != kInfinite) {
    // No pidfd on this kernel: check at a coarse step rather than spin.
    for (std::uint32_t waited = 0;; waited += 10) {
      int status = 0;
      // The look comes before the time check, so even a wait of 0 ms looks once; 25 ms looks at 0,
      // 10, 20 and 30.
      if (waitpid(pid, &status, WNOHANG) == pid) {
        Handle = -1;
        return true;
      }
      if (waited >= milliseconds) return false;
      timespec step{0, 10'000'000L};
      nanosleep(&step, nullptr);
    }
  }
  int status = 0;
  // Reaps the child. After a successful poll it has already ended and this returns at once; with
  // kInfinite this is the wait itself.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  Handle = -1;
  return true;
}

bool ShellExecuteStart(const ShellStart& start, bool /*wide*/, ChildProcess& child) {
  child.Close();
  std::string file = WideToAnsi(start.File);
  const std::string directory = WideToAnsi(start.Directory);
  // The file is what the name says relative to our current directory, never a
  // PATH look-up, even though the child changes folder before it starts.
  if (!file.empty() && file[0] != '/') file = GetCurrentDir() + "/" + file;
  std::vector<std::string> args = SplitCommandLine(WideToAnsi(start.Parameters));
  args.insert(args.begin(), file);
  // Pointers into args, which must not change from here on. All strings are ready before the fork,
  // so the child makes only plain system calls.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // Tells a failed start from a good one. A successful execve closes the child's write end through
  // O_CLOEXEC and the parent reads end of file; a failed chdir or execve sends its errno instead.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) {
    close(report[0]);
    close(report[1]);
    return false;
  }
  if (pid == 0) {
    int code = 0;
    if (!directory.empty() && chdir(directory.c_str()) != 0) {
      code = errno;
    } else {
      execve(file.c_str(), argv.data(), environ);
      code = errno;
    }
    (void)!write(report[1], &code, sizeof(code));
    // _exit, unlike exit, runs none of the exit handlers and flushes none of the buffers copied
    // from the parent.
    _exit(127);
  }
  // The parent's own write end has to go first, or the read below would never see the end of the
  // pipe.
  close(report[1]);
  int code = 0;
  ssize_t got = 0;
  do {
    got = read(report[0], &code, sizeof(code));
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got > 0) {
    int status = 0;
    // The child that could not start is reaped here, as the caller gets no handle for it.
    waitpid(pid, &status, 0);
    return false;
  }
  child.Handle = pid;
  // Gives -1 where the kernel has no such call; Wait then checks the pid in steps instead.
  child.WaitHandle = static_cast<std::intptr_t>(syscall(SYS_pidfd_open, pid, 0));
  return true;
}

// --- Error report ------------------------------------------------------------

void DescribeAddress(const void* address, std::string& module, std::uintptr_t& offset) {
  Dl_info info{};
  if (dladdr(address, &info) != 0 && info.dli_fname != nullptr) {
    module = info.dli_fname;
    // Counted from where the module was loaded, so the same place in the code gives the same
    // offset in every run, wherever the system puts the module.
    offset = reinterpret_cast<std::uintptr_t>(address) -
             reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  } else {
    module = "lumedrin";
    offset = reinterpret_cast<std::uintptr_t>(address);
  }
  const auto slash = module.rfind('/');
  if (slash != std::string::npos) module.erase(0, slash + 1);
}

void WriteStdErr(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Gives up silently: there is nowhere left to report a failure of the error output.
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace Platform
