// Test helpers on POSIX.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "TestSupport.h"
#include "platform/Platform.h"

namespace TestSupport {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/lumedrin-test-XXXXXX";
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

bool PathExists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

void MakeDir(const std::string& path) {
  for (std::size_t pos = path.find('/', 1); pos != std::string::npos;
       pos = path.find('/', pos + 1)) {
    mkdir(path.substr(0, pos).c_str(), 0755);
  }
  mkdir(path.c_str(), 0755);
}

void SetLocalWriteTime(const std::string& path, int year, int month, int day, int hour, int minute,
                       int second) {
  struct tm local {};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  const time_t when = mktime(&local);
  timespec times[2] = {{when, 0}, {when, 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("cannot set time of " + path);
  }
}

void SetReadOnly(const std::string& path, bool readOnly) {
  struct stat info {};
  const bool folder = stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  chmod(path.c_str(), folder ? (readOnly ? 0555 : 0755) : (readOnly ? 0444 : 0644));
}

void MakeExecutable(const std::string& path) { chmod(path.c_str(), 0755); }

void MakePrivate(const std::string& path) { chmod(path.c_str(), 0600); }

std::string ExecutableDir() {
  char name[4096] = {};
  const ssize_t length = readlink("/proc/self/exe", name, sizeof(name) - 1);
  std::string path(name, length > 0 ? static_cast<std::size_t>(length) : 0);
  return path.substr(0, path.rfind('/'));
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& workDir, const std::map<std::string, std::string>& env) {
  TempDir streams;
  const std::string outPath = streams / "out.txt";
  const std::string errPath = streams / "err.txt";
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(all.size() + 1);
  for (auto& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    for (const auto& [name, value] : env) {
      if (value.empty()) {
        unsetenv(name.c_str());
      } else {
        setenv(name.c_str(), value.c_str(), 1);
      }
    }
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(workDir.c_str()) != 0) {
      _exit(126);
    }
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  RunResult result;
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.StdOut = ReadBytes(outPath);
  result.StdErr = ReadBytes(errPath);
  return result;
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  const char* old = std::getenv(name_.c_str());
  had_ = old != nullptr;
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
  chmod(file_.c_str(), 0644);
  Flush();
  setenv("LUMEDRIN_REGISTRY", file_.c_str(), 1);
}

TestRegistry::~TestRegistry() {
  unsetenv("LUMEDRIN_REGISTRY");
  unlink(file_.c_str());
}

void TestRegistry::CreateKey(const std::string& key) {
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
  for (const auto& [key, values] : keys_) {
    text += "[HKEY_LOCAL_MACHINE\\" + key + "]\r\n";
    for (const auto& [name, value] : values) {
      const auto& [type, data] = value;
      text += "\"" + Escape(name) + "\"=";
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
  if (geteuid() != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    constexpr uid_t kNobody = 65534;
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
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
    const rlimit size{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(3);
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

bool SystemSplitCommandLine(const std::string& /*text*/, std::vector<std::string>& /*args*/) {
  return false;
}

ExclusiveOpen::ExclusiveOpen(const std::string& /*path*/) {}
ExclusiveOpen::~ExclusiveOpen() = default;

}  // namespace TestSupport
