// Starting programs and waiting for them on POSIX: never through a shell.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Platform.h"
#include "platform/posix/Posix.h"

extern char** environ;

namespace platform {

struct ProcessState {
  pid_t pid = -1;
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

namespace {

// The spawn's file actions, released on every path.
class SpawnActions {
 public:
  SpawnActions() { initialized_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (initialized_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  bool Initialized() const { return initialized_; }
  posix_spawn_file_actions_t* Get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool initialized_ = false;
};

}  // namespace

Expected<Process> StartProgram(const std::string& program,
                               const std::vector<std::string>& arguments,
                               const std::string& folder) {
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
  // The spawn reports a folder or program that fails in the child itself.
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, file.c_str(), actions.Get(), nullptr, argv.data(), environ);
  if (failed != 0) return ErrnoError(failed);
  auto state = std::make_unique<ProcessState>();
  state->pid = pid;
  return Process(std::move(state));
}

}  // namespace platform
