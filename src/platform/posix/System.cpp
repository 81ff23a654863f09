// The process, its environment, local time and the error report on POSIX.
#include <dlfcn.h>
#include <locale.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>

#include "platform/Platform.h"
#include "platform/posix/Posix.h"

namespace platform {

const char kPathSeparator = '/';
const char* const kFolderEnds = "/";
const char* const kLongHelpSwitch = "--help";

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

Expected<std::string> CurrentFolder() {
  std::string buffer(4096, '\0');
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return ErrnoError();
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(buffer.find('\0'));
  return buffer;
}

Expected<void> SetCurrentFolder(const std::string& folder) {
  if (chdir(folder.c_str()) != 0) {
    return ErrnoError();
  }
  return {};
}

std::string EnvironmentValue(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value == nullptr ? std::string() : std::string(value);
}

Expected<void> AppendToSearchPath(const std::string& folder) {
  const std::string list = EnvironmentValue("PATH");
  // An empty element would put the current folder on the search path.
  const std::string value = list.empty() ? folder : list + ":" + folder;
  if (setenv("PATH", value.c_str(), 1) != 0) {
    return ErrnoError();
  }
  return {};
}

Expected<std::string> ProgramFilesFolder() {
  std::string folder = EnvironmentValue("ProgramFiles");
  if (folder.empty()) return SystemError{ENOENT, "ProgramFiles is not set"};
  return folder;
}

void SetSignalsForRun() {
  (void)std::signal(SIGXFSZ, SIG_IGN);
  // A caller that ignores SIGCHLD (a daemon, a service manager's child) has
  // the kernel reap our children at once, and waitpid then fails with ECHILD.
  (void)std::signal(SIGCHLD, SIG_DFL);
}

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

// The name the environment gives the time formats' locale, as setlocale reads it.
std::string TimeLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
    std::string name = EnvironmentValue(variable);
    if (!name.empty()) return name;
  }
  return "C";
}

// C.UTF-8 differs from the POSIX locale only in its characters, so its times
// are formatted by the built-in one, which needs no locale files loaded.
bool FormatsAsPosix(const std::string& locale) {
  return locale == "C" || locale == "POSIX" || locale == "C.UTF-8" || locale == "C.utf8";
}

std::string FormatInUserLocale(const LocalTime& time, const char* format) {
  struct tm parts {};
  parts.tm_year = time.year - 1900;
  parts.tm_mon = time.month - 1;
  parts.tm_mday = time.day;
  parts.tm_hour = time.hour;
  parts.tm_min = time.minute;
  parts.tm_sec = time.second;
  parts.tm_isdst = -1;
  locale_t locale =
      FormatsAsPosix(TimeLocaleName()) ? nullptr : newlocale(LC_TIME_MASK, "", nullptr);
  if (locale == nullptr) locale = newlocale(LC_TIME_MASK, "C", nullptr);
  char buffer[128] = {};
  const std::size_t length = strftime_l(buffer, sizeof(buffer), format, &parts, locale);
  freelocale(locale);
  return std::string(buffer, length);
}

}  // namespace

std::string FormatShortDate(const LocalTime& time) { return FormatInUserLocale(time, "%x"); }
std::string FormatLongTime(const LocalTime& time) { return FormatInUserLocale(time, "%X"); }

CodeLocation LocateCode(const void* address) {
  CodeLocation location;
  Dl_info info{};
  if (dladdr(address, &info) != 0 && info.dli_fname != nullptr) {
    location.module = info.dli_fname;
    location.offset = reinterpret_cast<std::uintptr_t>(address) -
                      reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  } else {
    location.module = "lumedrin";
    location.offset = reinterpret_cast<std::uintptr_t>(address);
  }
  const auto slash = location.module.rfind('/');
  if (slash != std::string::npos) location.module.erase(0, slash + 1);
  return location;
}

std::string ToLogCodePage(const std::string& text) { return text; }

// SIGPIPE is blocked around the write, and one it raised is taken before it
// is let through again: a closed pipe fails the write, never ends the run,
// and the signals the tool inherits stay as the caller left them.
bool WriteStandardOutput(std::string_view bytes) {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  sigset_t before;
  if (pthread_sigmask(SIG_BLOCK, &pipe, &before) != 0) return false;
  bool written = true;
  std::size_t done = 0;
  while (written && done < bytes.size()) {
    const ssize_t n = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<std::size_t>(n);
  }
  if (!written && errno == EPIPE && sigismember(&before, SIGPIPE) == 0) {
    const timespec now{};
    while (sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  (void)pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return written;
}

void WriteErrorReport(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace platform
