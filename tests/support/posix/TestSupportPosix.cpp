// Test helpers on POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <csignal>
#include <grp.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "TestSupport.h"
#include "platform/Platform.h"
#include "platform/posix/Utf8.h"

namespace TestSupport {

// Gives tests their temporary folders, file times and modes, child programs, a registry kept in a
// text file, and locks, mounts and resource limits. Program runs pass through StartChild, which
// forks with output sent to files in a TempDir, and Finish, which waits and reads those files
// back, so that TempDir must outlive both. Helpers that drop root or lower a limit for a callback
// fork first and pass its result back as an exit status. The registry file's path and the folder
// of reachable copies travel to children in environment variables.
const char kSearchPathSeparator = ':';

std::string Utf8Text(const std::wstring& text) {
  std::string utf8;
  for (const wchar_t c : text) {
    // Each wchar_t is taken as one whole code point, because it is 32 bits wide on Linux;
    // surrogate pairs are not joined.
    platform::AppendUtf8(static_cast<std::uint32_t>(static_cast<std::int32_t>(c)), utf8);
  }
  return utf8;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/lumedrin-test-XXXXXX";
  // mkdtemp replaces the six X's in place, so path_ can be taken only afterwards. The folder gets
  // mode 0700, which is why RunUnprivileged has to widen its own.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temp folder");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Undo whatever a test took away, then remove the tree.
  const std::string command = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
  if (std::system(command.c_str()) != 0) {
    // Nothing more to do; a left-over folder in /tmp harms no other test.
  }
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out << bytes;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened gives an empty string, just as an empty file does.
  text << in.rdbuf();
  return text.str();
}

bool PathExists(const std::string& path) {
  struct stat info {};
  // lstat does not follow links, so a symbolic link whose target is gone still counts as present.
  return lstat(path.c_str(), &info) == 0;
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

bool RemoveFolder(const std::string& path) { return rmdir(path.c_str()) == 0; }

void MakeDir(const std::string& path) {
  // The search starts at 1 to pass over a leading slash: "/a/b/c" makes "/a", then "/a/b", and the
  // last call makes the whole path. Results are ignored because parents often exist already.
  for (std::size_t pos = path.find('/', 1); pos != std::string::npos;
       pos = path.find('/', pos + 1)) {
    mkdir(path.substr(0, pos).c_str(), 0755);
  }
  mkdir(path.c_str(), 0755);
}

namespace {

void SetWriteTime(const std::string& path, time_t when) {
  timespec times[2] = {{when, 0}, {when, 0}};
  // Sets access and write time alike, and on a symbolic link those of the link itself, not of its
  // target.
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("cannot set time of " + path);
  }
}

time_t UtcTimeOf(int year, int month, int day, int hour, int minute, int second) {
  struct tm parts {};
  // struct tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2. timegm
  // then reads the parts as UTC, whatever TZ says.
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  return timegm(&parts);
}

}  // namespace

// Local time with today's offset from UTC, as LocalFileTimeToFileTime takes it
// on Windows and the listing reads it back.
void SetLocalWriteTime(const std::string& path, int year, int month, int day, int hour, int minute,
                       int second) {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  // tm_gmtoff is in seconds east of UTC: at an offset of 3600, 12:00 local is stored as 11:00 UTC.
  SetWriteTime(path, UtcTimeOf(year, month, day, hour, minute, second) - local.tm_gmtoff);
}

void SetUtcWriteTime(const std::string& path, int year, int month, int day, int hour, int minute,
                     int second) {
  SetWriteTime(path, UtcTimeOf(year, month, day, hour, minute, second));
}

void SetReadOnly(const std::string& path, bool readOnly) {
  struct stat info {};
  const bool folder = stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  // A folder keeps its execute bits in both states, or nothing inside it could be reached. Without
  // write bits, its entries can be neither added nor removed by an ordinary user.
  chmod(path.c_str(), folder ? (readOnly ? 0555 : 0755) : (readOnly ? 0444 : 0644));
}

void MakeExecutable(const std::string& path) { chmod(path.c_str(), 0755); }

void MakePrivate(const std::string& path) { chmod(path.c_str(), 0600); }

std::uint64_t FileIndex(const std::string& path) {
  struct stat info {};
  // Hard links to one file give the same number. 0 stands for a path that cannot be examined.
  return lstat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_ino) : 0;
}

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  // readdir returns names in no particular order; sorting lets tests compare whole lists. A folder
  // that cannot be opened gives an empty list.
  std::sort(names.begin(), names.end());
  return names;
}

bool UnderWine() { return false; }

bool RunRestartOperations() { return false; }

bool MakeLink(const std::string& target, const std::string& link) {
  // The target is stored as written and need not exist; a relative one is resolved from the link's
  // own folder.
  return symlink(target.c_str(), link.c_str()) == 0;
}

bool MakeHardLink(const std::string& target, const std::string& link) {
  // The leading :: is needed because the parameter named link hides the system call.
  return ::link(target.c_str(), link.c_str()) == 0;
}

bool MakeFifo(const std::string& path) { return mkfifo(path.c_str(), 0644) == 0; }

// Makes path and then depth nested folders named "d" in it, so depth 3 gives path/d/d/d. Going
// down by descriptor instead of by name lets the full path grow beyond PATH_MAX.
bool MakeDeepTree(const std::string& path, int depth) {
  if (mkdir(path.c_str(), 0755) != 0) return false;
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
  for (int level = 0; fd >= 0 && level < depth; ++level) {
    const int child = mkdirat(fd, "d", 0755) == 0 ? openat(fd, "d", O_RDONLY | O_DIRECTORY) : -1;
    // Closing the parent at each level keeps at most two descriptors open, however deep the tree.
    // A failed level leaves -1 in fd, which ends the loop.
    close(fd);
    fd = child;
  }
  if (fd < 0) return false;
  close(fd);
  return true;
}

namespace {

// Set only in RunUnprivileged's child: the folder of the copies it runs.
constexpr const char* kReachableCopiesVariable = "LUMEDRIN_TEST_REACHABLE_COPIES";

}  // namespace

std::string ExecutableDir() {
  // Must come before /proc/self/exe, which in RunUnprivileged's child still names the test program
  // in its original folder, where that user may have no access.
  const char* copies = std::getenv(kReachableCopiesVariable);
  if (copies != nullptr && *copies != '\0') return copies;
  char name[4096] = {};
  // readlink adds no terminating null, so the returned length marks the end of the name. A failure
  // ends in an empty string.
  const ssize_t length = readlink("/proc/self/exe", name, sizeof(name) - 1);
  std::string path(name, length > 0 ? static_cast<std::size_t>(length) : 0);
  return path.substr(0, path.rfind('/'));
}

namespace {

// A started child whose output goes to files in streams.
struct Child {
  pid_t pid = -1;
  std::string out;
  std::string err;
};

// Returns as soon as the child is forked; each Child must be given to Finish once. In the child,
// exit status 126 means the setup failed and 127 that the program could not be executed, as in a
// shell.
Child StartChild(const std::string& program, const std::vector<std::string>& args,
                 const std::string& workDir, bool removeWorkDir,
                 const std::map<std::string, std::string>& env, const TempDir& streams,
                 std::size_t index, rlim_t fileSizeLimit = RLIM_INFINITY,
                 const std::vector<int>& ignoredSignals = {}) {
  Child child;
  // The index keeps children that share one folder apart: index 2 writes out2.txt and err2.txt.
  child.out = streams / ("out" + std::to_string(index) + ".txt");
  child.err = streams / ("err" + std::to_string(index) + ".txt");
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(all.size() + 1);
  // argv points into the strings of all, so all must not change from here until the exec.
  for (auto& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  child.pid = fork();
  if (child.pid < 0) throw std::runtime_error("fork failed");
  if (child.pid == 0) {
    for (const auto& [name, value] : env) {
      // An empty value means remove the variable, the same convention as in ScopedEnv.
      if (value.empty()) {
        unsetenv(name.c_str());
      } else {
        setenv(name.c_str(), value.c_str(), 1);
      }
    }
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(child.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(child.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The order matters: the child enters the folder before removing it, and so runs with a
    // current folder that no longer exists.
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(workDir.c_str()) != 0 || (removeWorkDir && rmdir(workDir.c_str()) != 0)) {
      _exit(126);
    }
    const rlimit size{fileSizeLimit, fileSizeLimit};
    // Setting the hard limit too keeps an unprivileged program from raising it again. The limit
    // survives the exec and also covers the redirected output, since that goes to regular files.
    if (fileSizeLimit != RLIM_INFINITY && setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(126);
    // Exactly these ignored, whatever this test program was left with (a test
    // run under nohup ignores SIGHUP); a handler does not outlive the exec.
    for (int number = 1; !ignoredSignals.empty() && number < NSIG; ++number) {
      const bool ignored =
          std::find(ignoredSignals.begin(), ignoredSignals.end(), number) != ignoredSignals.end();
      (void)std::signal(number, ignored ? SIG_IGN : SIG_DFL);
    }
    // No PATH search takes place, and a relative program path is resolved from workDir, since
    // chdir has already happened.
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return child;
}

RunResult Finish(const Child& child) {
  int status = 0;
  // A signal arriving in the test process can interrupt the wait; without the retry, status would
  // be read before the child had ended.
  while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  RunResult result;
  // Death by a signal is reported the way shells do it: signal 11 gives 139.
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.StdOut = ReadBytes(child.out);
  result.StdErr = ReadBytes(child.err);
  return result;
}

}  // namespace

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& workDir, const std::map<std::string, std::string>& env) {
  const TempDir streams;
  return Finish(StartChild(program, args, workDir, false, env, streams, 0));
}

RunResult RunProgramWhile(const std::string& program, const std::vector<std::string>& args,
                          const std::string& workDir, const std::map<std::string, std::string>& env,
                          const std::function<void()>& meanwhile) {
  const TempDir streams;
  const Child child = StartChild(program, args, workDir, false, env, streams, 0);
  // Runs straight after the fork, perhaps before the program has started, so the callback itself
  // must wait for any state it depends on.
  meanwhile();
  return Finish(child);
}

RunResult RunProgramWithFileSizeLimit(std::uint64_t limit, const std::string& program,
                                      const std::vector<std::string>& args,
                                      const std::string& workDir,
                                      const std::map<std::string, std::string>& env) {
  const TempDir streams;
  return Finish(StartChild(program, args, workDir, false, env, streams, 0, limit));
}

RunResult RunProgramInRemovedFolder(const std::string& program,
                                    const std::vector<std::string>& args,
                                    const std::map<std::string, std::string>& env) {
  const TempDir streams;
  // The output files lie beside this folder, not in it, so it is still empty when the child
  // removes it.
  const std::string gone = streams / "gone";
  MakeDir(gone);
  return Finish(StartChild(program, args, gone, true, env, streams, 0));
}

RunResult RunProgramIgnoringSignals(const std::vector<std::string>& signals,
                                    const std::string& program,
                                    const std::vector<std::string>& args,
                                    const std::string& workDir,
                                    const std::map<std::string, std::string>& env) {
  const std::map<std::string, int> numbers{{"SIGHUP", SIGHUP}, {"SIGCHLD", SIGCHLD}};
  std::vector<int> ignored;
  ignored.reserve(signals.size());
  // A name other than these two makes at() throw std::out_of_range, before any child is started.
  for (const auto& name : signals) ignored.push_back(numbers.at(name));
  const TempDir streams;
  return Finish(StartChild(program, args, workDir, false, env, streams, 0, RLIM_INFINITY, ignored));
}

std::vector<RunResult> RunProgramsAtOnce(std::size_t count, const std::string& program,
                                         const std::vector<std::string>& args,
                                         const std::string& workDir,
                                         const std::map<std::string, std::string>& env) {
  const TempDir streams;
  std::vector<Child> children;
  children.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // All children are started before the first wait, so that they can overlap. Results come back
    // in starting order, not in order of finishing.
    children.push_back(StartChild(program, args, workDir, false, env, streams, i));
  }
  std::vector<RunResult> results(children.size());
  std::transform(children.begin(), children.end(), results.begin(), Finish);
  return results;
}

InFolder::InFolder(const std::string& folder) {
  // Given a null buffer, getcwd allocates one of the right size with malloc, so free has to
  // release it.
  const std::unique_ptr<char, void (*)(void*)> current(getcwd(nullptr, 0), std::free);
  if (current) previous_ = current.get();
  entered_ = current && chdir(folder.c_str()) == 0;
}

InFolder::~InFolder() {
  // Going on in the wrong folder would mislead every later test, and a destructor should not
  // throw, so the process stops here.
  if (entered_ && chdir(previous_.c_str()) != 0) std::abort();
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  const char* old = std::getenv(name_.c_str());
  // Remembers unset apart from empty, so that the destructor can bring back a variable that was
  // set to an empty string.
  had_ = old != nullptr;
  // The value is copied now because the change below may invalidate the pointer from getenv.
  if (had_) old_ = old;
  if (value.empty()) {
    unsetenv(name_.c_str());
  } else {
    setenv(name_.c_str(), value.c_str(), 1);
  }
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

// --- Registry ----------------------------------------------------------------

namespace {

std::string Escape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // Backslashes and quotes get a backslash in front: a"b\c becomes a\"b\\c.
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::string HexList(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ',';
    // Without the unsigned cast, bytes from 0x80 up could be negative and index outside kDigits.
    // The two bytes "A\n" come out as 41,0a.
    const auto b = static_cast<unsigned char>(bytes[i]);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace

TestRegistry::TestRegistry() {
  char pattern[] = "/tmp/lumedrin-registry-XXXXXX";
  const int fd = mkstemp(pattern);
  if (fd < 0) throw std::runtime_error("no registry file");
  close(fd);
  file_ = pattern;
  // mkstemp creates the file with mode 0600; others must be able to read it too, such as the user
  // that RunUnprivileged switches to.
  chmod(file_.c_str(), 0644);
  // Writes the header before the variable names the file, so that no reader finds it empty.
  Flush();
  setenv("LUMEDRIN_REGISTRY", file_.c_str(), 1);
}

TestRegistry::~TestRegistry() {
  unsetenv("LUMEDRIN_REGISTRY");
  unlink(file_.c_str());
}

void TestRegistry::CreateKey(const std::string& key) {
  // The lookup alone adds a missing key with no values; an existing key keeps its values.
  keys_[key];
  Flush();
}

void TestRegistry::SetValue(const std::string& key, const std::string& name, std::uint32_t type,
                            const std::string& data) {
  keys_[key][name] = {type, data};
  Flush();
}

std::map<std::string, std::string> TestRegistry::ChildEnv() const {
  return {{"LUMEDRIN_REGISTRY", file_}};
}

// REGEDIT4 keeps string data as the ANSI bytes the tests hand in.
void TestRegistry::Flush() {
  std::string text = "REGEDIT4\r\n\r\n";
  // The whole file is rewritten on every change, with keys and values in the sorted order of the
  // maps.
  for (const auto& [key, values] : keys_) {
    text += "[HKEY_LOCAL_MACHINE\\" + key + "]\r\n";
    for (const auto& [name, value] : values) {
      const auto& [type, data] = value;
      text += "\"" + Escape(name) + "\"=";
      // Quoted form only for type 1 data with a single null, at its very end: "abc\0" becomes
      // "abc". Anything else keeps its exact bytes as hex, so "a\0b\0" becomes hex(1):61,00,62,00.
      if (type == 1 && !data.empty() && data.back() == '\0' && data.find('\0') == data.size() - 1) {
        text += "\"" + Escape(data.substr(0, data.size() - 1)) + "\"";
      } else if (type == 3) {
        text += "hex:" + HexList(data);
      } else {
        text += "hex(" + std::string(1, "0123456789abcdef"[type & 15]) + "):" + HexList(data);
      }
      text += "\r\n";
    }
    text += "\r\n";
  }
  WriteBytes(file_, text);
}

bool ImportRegistryFile(const std::string& path) {
  return setenv("LUMEDRIN_REGISTRY", path.c_str(), 1) == 0;
}

// --- Rights and sharing ------------------------------------------------------

int RunUnprivileged(const std::function<bool()>& body) {
  // -1 means the body was never run. Otherwise 0 and 1 are the body's true and false, 3 a failed
  // setup and 2 a child killed by a signal.
  if (geteuid() != 0) return -1;
  // The build folder may lie where that user cannot go (a clone in root's home,
  // whose mode is 700): the child runs copies of the program and the stand-in
  // from a folder that everyone may read and enter.
  const TempDir copies;
  if (chmod(copies.Path().c_str(), 0755) != 0) return -1;
  for (const char* name : {LUMEDRIN_EXE_NAME, STANDIN_EXE_NAME}) {
    WriteBytes(copies / name, ReadBytes(Join(ExecutableDir(), name)));
    MakeExecutable(copies / name);
  }
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    constexpr uid_t kNobody = 65534;
    // Groups and group id must go before the user id: once setuid has given up root, the process
    // may no longer change them.
    if (setenv(kReachableCopiesVariable, copies.Path().c_str(), 1) != 0 ||
        setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
      _exit(3);
    }
    // _exit skips destructors, so the child does not delete the copies folder, which the parent
    // still owns and removes after the wait.
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

void OpenToEveryone(const std::string& path) { chmod(path.c_str(), 0777); }

int RunWithFileSizeLimit(std::uint64_t limit, const std::function<bool()>& body) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    (void)signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write beyond the limit fails with EFBIG instead of killing the
    // child, so the body can see how the code copes.
    const rlimit size{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(3);
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

int RunWithStackLimit(std::size_t stackBytes, const std::function<bool()>& body) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // The body needs a thread of its own because the size is chosen at creation. stackBytes must
    // be at least PTHREAD_STACK_MIN.
    pthread_attr_setstacksize(&attributes, stackBytes);
    pthread_t thread;
    auto run = [](void* argument) -> void* {
      const auto& work = *static_cast<const std::function<bool()>*>(argument);
      // Ends the whole child process from within the thread, with the body's result as its status;
      // the join below only keeps the main thread waiting.
      _exit(work() ? 0 : 1);
    };
    if (pthread_create(&thread, &attributes, run, const_cast<std::function<bool()>*>(&body)) != 0) {
      _exit(3);
    }
    pthread_join(thread, nullptr);
    _exit(3);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

bool NoUnreapedChild() {
  // Up to 100 looks, 0.1 seconds apart, give the code under test about ten seconds to reap its
  // children.
  for (int i = 0; i < 100; ++i) {
    siginfo_t info{};
    // WNOWAIT: look without reaping, so that this check cannot do the work it checks.
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
    // With WNOHANG, a zero pid means that children exist but none has ended, so nothing is waiting
    // to be reaped.
    if (info.si_pid == 0) return true;
    usleep(100000);
  }
  return false;
}

bool SystemSplitCommandLine(const std::string& /*text*/, std::vector<std::string>& /*args*/) {
  return false;
}

std::string ShortPath(const std::string& path) { return path; }

HeldOpen::HeldOpen(const std::string& /*path*/, Share /*share*/) {}
HeldOpen::~HeldOpen() = default;

LoadedLibrary::LoadedLibrary(const std::string& /*path*/) {}
LoadedLibrary::~LoadedLibrary() = default;

bool IsReadOnly(const std::string& path) {
  struct stat info {};
  // Judges by the mode bits alone: true if nobody has write permission, even when the caller is
  // root and could write anyway.
  return stat(path.c_str(), &info) == 0 && (info.st_mode & 0222) == 0;
}

HeldLock::HeldLock(const std::string& path, std::uint64_t offset, std::uint64_t length) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  handle_ = fd;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  // A length of 0 locks from offset to the end of the file, however far it grows.
  lock.l_len = static_cast<off_t>(length);
  // A lock of this open file, not of the process: it meets the program's
  // locks even in the test's own process, as another program's would.
  held_ = fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

bool ByteLockable(const std::string& path, std::uint64_t offset) {
  // The probe needs its own process, since F_SETLK locks never conflict with others of the same
  // process. Its lock vanishes when the child exits. A file that cannot be opened counts as not
  // lockable.
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = 1;
    _exit(fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 0 : 1);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void MoveOver(const std::string& from, const std::string& to) {
  // rename replaces an existing target file in one step, but fails across file systems.
  if (rename(from.c_str(), to.c_str()) != 0) throw std::runtime_error("cannot move " + from);
}

bool SetUndeletable(const std::string& path, bool undeletable) {
  // O_NONBLOCK keeps the open from waiting for a writer if path is a FIFO.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  // Reads the current flags first so that only the immutable bit changes. Changing it takes
  // privilege and a file system that supports it; otherwise the result is false. It must be
  // cleared again before a TempDir can remove the file.
  bool set = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (set) {
    flags = undeletable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    set = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return set;
}

HeldLock::~HeldLock() {
  // Closing the descriptor also releases the lock, which belongs to the open file.
  if (handle_ != -1) close(static_cast<int>(handle_));
}

MountedFolder::MountedFolder(std::string path) : path_(std::move(path)) {
  // Mounting needs privilege, so mounted_ tells whether it worked. The 1 MiB size makes a separate
  // file system that is quick to fill.
  mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=1m") == 0;
}

MountedFolder::~MountedFolder() {
  // MNT_DETACH takes the mount out of the tree at once, even if something in it is still open.
  if (mounted_) (void)umount2(path_.c_str(), MNT_DETACH);
}

}  // namespace TestSupport
