// Starting programs and waiting for them on POSIX: never through a shell.
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <thread>

#include "platform/Platform.h"
#include "platform/posix/Posix.h"

extern char** environ;

namespace platform {

struct ProcessState {
  pid_t pid = -1;
  UniqueFd exited;  // a pidfd, readable once the child has ended; absent on old kernels
  bool reaped = false;
  std::uint32_t exitCode = 0;
};

namespace {

// Reaps the child if it has ended and keeps its exit code; true when it is
// gone (ECHILD: it was reaped elsewhere, its code unknown).
bool Reap(ProcessState& state, int options) {
  int status = 0;
  pid_t result = 0;
  do {
    result = waitpid(state.pid, &status, options);
  } while (result < 0 && errno == EINTR);
  state.reaped = result == state.pid || result < 0;
  if (result == state.pid) {
    // As a shell reports it: a child ended by a signal shows as 128 + the signal.
    state.exitCode = static_cast<std::uint32_t>(WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                                                    : WEXITSTATUS(status));
  }
  return state.reaped;
}

}  // namespace

Process::Process(std::unique_ptr<ProcessState> state) : state_(std::move(state)) {}

Process::~Process() {
  if (!state_ || state_->reaped || Reap(*state_, WNOHANG)) return;
  // Still running: reap it whenever it ends, so that no zombie is left behind.
  std::thread([pid = state_->pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;

Expected<std::uint32_t> Process::Wait(std::optional<std::chrono::milliseconds> limit) {
  ProcessState& state = *state_;
  const auto ended = [&state](bool gone) -> Expected<std::uint32_t> {
    if (gone) return state.exitCode;
    return ErrnoError(ETIMEDOUT);
  };
  if (state.reaped) return ended(true);
  if (!limit) return ended(Reap(state, 0));
  const auto deadline = std::chrono::steady_clock::now() + *limit;
  while (state.exited.Valid()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ended(Reap(state, WNOHANG));
    pollfd ready{state.exited.Get(), POLLIN, 0};
    const int result =
        poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 0x7FFFFFFF)));
    if (result > 0) return ended(Reap(state, 0));
    if (result < 0 && errno != EINTR) break;  // fall back to looking at a coarse step
  }
  for (;;) {
    if (Reap(state, WNOHANG)) return ended(true);
    if (std::chrono::steady_clock::now() >= deadline) return ended(false);
    timespec step{0, 10'000'000L};
    nanosleep(&step, nullptr);
  }
}

Expected<Process> StartProgram(const std::string& program,
                               const std::vector<std::string>& arguments, const std::string& folder,
                               TextInterface /*via*/) {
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

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return ErrnoError();
  UniqueFd reader(report[0]);
  UniqueFd writer(report[1]);
  const pid_t pid = fork();
  if (pid < 0) return ErrnoError();
  if (pid == 0) {
    int code = 0;
    if (!folder.empty() && chdir(folder.c_str()) != 0) {
      code = errno;
    } else {
      execve(file.c_str(), argv.data(), environ);
      code = errno;
    }
    (void)!write(writer.Get(), &code, sizeof(code));
    _exit(127);
  }
  writer.Reset();
  auto state = std::make_unique<ProcessState>();
  state->pid = pid;
  int code = 0;
  ssize_t got = 0;
  do {
    got = read(reader.Get(), &code, sizeof(code));
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    Reap(*state, 0);
    return ErrnoError(code);
  }
  state->exited.Reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  return Process(std::move(state));
}

}  // namespace platform
