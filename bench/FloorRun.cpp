// The floor a register run is measured against: append the seven lines a run
// writes, one write each, and start the tool and wait for it; nothing else.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const char* const lines[] = {"\r\nStart logging: 12/16/26 05:00:00\r\n",
                               "Registering\r\n",
                               "Set current dir: x\r\n",
                               "Read curve fit dir: x\r\n",
                               "Get latest curvefit dll: x\r\n",
                               "Call registering:  \"x\"\r\n",
                               "ShellExecuteExW result: succeded\r\n"};
  const int log = open("Lumedrin.log", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (log < 0) return 1;
  for (const char* line : lines) {
    if (write(log, line, std::char_traits<char>::length(line)) < 0) return 1;
  }
  close(log);
  const pid_t pid = fork();
  if (pid == 0) {
    execv(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return 0;
}
