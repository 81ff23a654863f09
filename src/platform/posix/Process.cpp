// Starting programs and waiting for them on POSIX: never through a shell.
#include <poll.h>
#include <spawn.h>
#include <sys/pidfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/Platform.h"
#include "platform/posix/Posix.h"

extern char** environ;

namespace platform {

struct ProcessState {
  pid_t pid = -1;
  bool group = false;  // the leader of a process group of its own
};

Process::Process(std::unique_ptr<ProcessState> state) : state_(std::move(state)) {}
Process::~Process() = default;
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;

Expected<std::uint32_t> Process::Wait() {
  int status = 0;
  pid_t result = 0;
  do {
    result = waitpid(state_->pid, &status, 0);
  } while (result < 0 && errno == EINTR);
  if (result < 0) return ErrnoError();
  // As a shell reports it: a program ended by a signal shows as 128 + the signal.
  return static_cast<std::uint32_t>(WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                                        : WEXITSTATUS(status));
}

Expected<std::optional<std::uint32_t>> Process::Wait(std::uint32_t seconds) {
  // A descriptor that becomes readable when the program ends: a wait with a
  // limit that neither polls nor touches the process's signals.
  const UniqueFd ended(pidfd_open(state_->pid, 0));
  if (!ended.Valid()) return ErrnoError();
  pollfd watch{ended.Get(), POLLIN, 0};
  int ready = 0;
  do {
    ready = poll(&watch, 1, static_cast<int>(seconds) * 1000);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return ErrnoError();
  if (ready == 0) {
    // Its group holds whatever it started, also what it started an instant ago.
    (void)kill(state_->group ? -state_->pid : state_->pid, SIGKILL);
    const auto killed = Wait();
    if (!killed) return killed.error();
    return std::optional<std::uint32_t>();
  }
  const auto exitCode = Wait();
  if (!exitCode) return exitCode.error();
  return std::optional<std::uint32_t>(*exitCode);
}

namespace {

// A spawn's file actions or attributes, released on every path.
template <typename Object, int (*Init)(Object*), int (*Destroy)(Object*)>
class SpawnObject {
 public:
  SpawnObject() { initialized_ = Init(&object_) == 0; }
  ~SpawnObject() {
    if (initialized_) Destroy(&object_);
  }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  bool Initialized() const { return initialized_; }
  Object* Get() { return &object_; }

 private:
  Object object_{};
  bool initialized_ = false;
};

using SpawnActions = SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init,
                                 posix_spawn_file_actions_destroy>;
using SpawnAttributes =
    SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

// The run ignores SIGXFSZ and resets SIGCHLD for itself (SetSignalsForRun);
// an exec keeps an ignored signal ignored, so without this the tool would be
// left with our SIGXFSZ, or its caller's SIGCHLD, ignored. Every other signal
// stays as our caller set it: a tool under nohup still ignores SIGHUP.
Expected<void> SetSignalDefaults(SpawnAttributes& attributes, short flags) {
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGCHLD);
  sigaddset(&defaults, SIGXFSZ);
  int failed = posix_spawnattr_setsigdefault(attributes.Get(), &defaults);
  if (failed == 0) {
    failed = posix_spawnattr_setflags(attributes.Get(),
                                      static_cast<short>(POSIX_SPAWN_SETSIGDEF | flags));
  }
  if (failed != 0) return ErrnoError(failed);
  return {};
}

}  // namespace

Expected<Process> StartProgram(const std::string& program,
                               const std::vector<std::string>& arguments, const std::string& folder,
                               Start start) {
  std::string file = program;
  // The file is named relative to our current folder, not the child's.
  if (!file.empty() && file[0] != '/') {
    const auto current = CurrentFolder();
    if (!current) return current.error();
    file = *current + "/" + file;
  }
  std::vector<std::string> args{file};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  SpawnActions actions;
  if (!actions.Initialized()) return ErrnoError(ENOMEM);
  if (!folder.empty()) {
    const int failed = posix_spawn_file_actions_addchdir_np(actions.Get(), folder.c_str());
    if (failed != 0) return ErrnoError(failed);
  }
  SpawnAttributes attributes;
  if (!attributes.Initialized()) return ErrnoError(ENOMEM);
  // A group of its own, from the spawn on: what the tool starts is in it
  // before the tool could start anything.
  const bool group = start == Start::EndTogether;
  const auto defaults =
      SetSignalDefaults(attributes, group ? static_cast<short>(POSIX_SPAWN_SETPGROUP) : 0);
  if (!defaults) return defaults.error();
  // The spawn reports a folder or program that fails in the child itself.
  pid_t pid = -1;
  const int failed =
      posix_spawn(&pid, file.c_str(), actions.Get(), attributes.Get(), argv.data(), environ);
  if (failed != 0) return ErrnoError(failed);
  auto state = std::make_unique<ProcessState>();
  state->pid = pid;
  state->group = group;
  return Process(std::move(state));
}

}  // namespace platform
