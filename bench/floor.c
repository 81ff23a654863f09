/* The floor a register run is measured against: what any register run must
 * do, in plain C and nothing more. It appends the run's seven lines, one
 * write each, to Lumedrin.log in the folder it starts in; enters the runtime
 * folder and adds it to PATH; reads the settings file; lists the library
 * folder with each entry's stamp; takes the local time; and starts the tool
 * in the library folder and waits for it.
 *   floor_run <settings file> <library folder> <runtime folder> */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static int log_fd = -1;

static void append(const char* line) {
  if (write(log_fd, line, strlen(line)) < 0) exit(1);
}

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const char* library = argv[2];
  const char* runtime = argv[3];
  char line[8192];

  log_fd = open("Lumedrin.log", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (log_fd < 0) return 1;
  const time_t now = time(NULL);
  struct tm local;
  localtime_r(&now, &local);
  char stamp[64];
  strftime(stamp, sizeof(stamp), "%x %X", &local);
  snprintf(line, sizeof(line), "\r\nStart logging: %s\r\n", stamp);
  append(line);
  append("Registering\r\n");

  if (chdir(runtime) != 0) return 1;
  snprintf(line, sizeof(line), "Set current dir: %s\r\n", runtime);
  append(line);
  const char* path = getenv("PATH");
  snprintf(line, sizeof(line), "%s:%s", path ? path : "", runtime);
  setenv("PATH", line, 1);

  char settings[4096];
  const int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (in < 0 || read(in, settings, sizeof(settings)) < 0) return 1;
  close(in);
  snprintf(line, sizeof(line), "Read curve fit dir: %s/\r\n", library);
  append(line);

  DIR* dir = opendir(library);
  if (dir == NULL) return 1;
  char newest[4096] = "";
  time_t newest_time = 0;
  const struct dirent* entry;
  while ((entry = readdir(dir)) != NULL) {
    const size_t length = strlen(entry->d_name);
    struct stat info;
    if (strncasecmp(entry->d_name, "Vellicor", 8) != 0 || length < 12 ||
        strcasecmp(entry->d_name + length - 4, ".dll") != 0 ||
        fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
      continue;
    }
    struct tm written;
    localtime_r(&info.st_mtime, &written);
    if (newest[0] == '\0' || info.st_mtime > newest_time) {
      newest_time = info.st_mtime;
      snprintf(newest, sizeof(newest), "%s/%s", library, entry->d_name);
    }
  }
  closedir(dir);
  snprintf(line, sizeof(line), "Get latest curvefit dll: %s\r\n", newest);
  append(line);
  snprintf(line, sizeof(line), "Call registering:  \"%s\"\r\n", newest);
  append(line);

  char tool[4096];
  snprintf(tool, sizeof(tool), "%s/mwregsvr.exe", library);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, library);
  char* const args[] = {tool, newest, NULL};
  pid_t pid = 0;
  const int started = posix_spawn(&pid, tool, &actions, NULL, args, environ);
  append(started == 0 ? "ShellExecuteExW result: succeded\r\n"
                      : "ShellExecuteExW result: failed\r\n");
  int status = 0;
  if (started == 0) waitpid(pid, &status, 0);
  close(log_fd);
  return 0;
}
