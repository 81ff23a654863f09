// Helpers for tests that use the real file system, processes and registry.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace TestSupport {

/// A fresh folder, removed with its contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  /// Path() + delimiter + name.
  std::string operator/(const std::string& name) const;

 private:
  std::string path_;
};

/// Joins with the platform's separator.
std::string Join(const std::string& folder, const std::string& name);

/// The folder at path, held open as a run holds it; throws where it cannot be opened.
platform::Folder HeldFolder(const std::string& path);
/// The platform's removals, given a path: the folder that holds it (up to its
/// last separator) held for the one call.
platform::Expected<platform::Removal> RemoveFileAt(const std::string& path);
platform::Expected<platform::Removal> RemoveTreeAt(const std::string& path,
                                                   const platform::FileToKeep& keep = {});
/// The separator of PATH's entries (';' on Windows, ':' on POSIX).
extern const char kSearchPathSeparator;
/// The text in UTF-8, as every string here holds it.
std::string Utf8Text(const std::wstring& text);
void WriteBytes(const std::string& path, const std::string& bytes);
std::string ReadBytes(const std::string& path);
bool PathExists(const std::string& path);
/// Deletes a file (never a folder) the plain way, read-only or not; false when it stays.
bool RemoveFile(const std::string& path);
/// Deletes an empty folder; false when it stays.
bool RemoveFolder(const std::string& path);
void MakeDir(const std::string& path);
/// Sets the last-write time, given as UTC.
void SetUtcWriteTime(const std::string& path, int year, int month, int day, int hour, int minute,
                     int second);
/// Sets the last-write time, given as local time with today's offset from UTC.
void SetLocalWriteTime(const std::string& path, int year, int month, int day, int hour, int minute,
                       int second);
/// Marks a file or folder read-only the platform's way (on POSIX: no write bits).
void SetReadOnly(const std::string& path, bool readOnly);
/// Lets the file be run (POSIX execute bits; nothing to do on Windows).
void MakeExecutable(const std::string& path);
/// Lets only the owner read and write the file (no-op on Windows).
void MakePrivate(const std::string& path);
/// The file's index on its volume (the inode on POSIX): it changes when a file
/// is replaced by another under the same name.
std::uint64_t FileIndex(const std::string& path);
/// The names in a folder, sorted.
std::vector<std::string> FolderNames(const std::string& folder);
/// Makes a symbolic link at link that points to target; false where that cannot be done.
/// Under Wine it is a host link, which Wine shows as a reparse point only when it leads
/// to a folder: one to a file looks like the file, and one to nothing is not listed.
bool MakeLink(const std::string& target, const std::string& link);
/// Makes a second name for the file target (a hard link).
bool MakeHardLink(const std::string& target, const std::string& link);
/// Makes a FIFO at path: on POSIX, and under Wine on the host, where Wine
/// shows it as a file; false where that cannot be done.
bool MakeFifo(const std::string& path);
/// The path by its short (8.3) names where the system has them (Windows);
/// the path itself elsewhere.
std::string ShortPath(const std::string& path);
/// True when the test runs under Wine (never on POSIX).
bool UnderWine();
/// Carries out what waits for the next restart (deletions scheduled with
/// MoveFileEx), as a restart does: `wineboot -r` under Wine. False where that
/// cannot be done without restarting the machine.
bool RunRestartOperations();
/// Makes a chain of depth nested folders below path (POSIX); false where that cannot be done.
bool MakeDeepTree(const std::string& path, int depth);

/// The folder of the running test program; the program and stand-in lie there
/// (in RunUnprivileged's child: the folder of their copies that its user can reach).
std::string ExecutableDir();
std::string ProgramPath();
std::string StandInPath();
/// Copies the stand-in registration tool to destination, ready to run.
void InstallStandIn(const std::string& destination);
/// Waits (up to about 30 s) for path to appear.
bool WaitForPath(const std::string& path);

struct RunResult {
  int ExitCode = -1;
  std::string StdOut;
  std::string StdErr;
};
/// Runs a program to its end in workDir, with extra environment variables
/// (an empty value removes the variable).
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& workDir,
                     const std::map<std::string, std::string>& env = {});

/// Runs a program as RunProgram does, and meanwhile, once it has started, calls
/// meanwhile (to act as another program would while it runs).
RunResult RunProgramWhile(const std::string& program, const std::vector<std::string>& args,
                          const std::string& workDir, const std::map<std::string, std::string>& env,
                          const std::function<void()>& meanwhile);
/// Runs a program to its end with a limit on the size of the files it writes, and
/// the limit's signal left as the system sets it (POSIX). ExitCode -1 where that
/// cannot be done.
RunResult RunProgramWithFileSizeLimit(std::uint64_t limit, const std::string& program,
                                      const std::vector<std::string>& args,
                                      const std::string& workDir,
                                      const std::map<std::string, std::string>& env);
/// Runs a program to its end from a folder that was removed after the program's
/// start folder was set to it (POSIX). ExitCode -1 where that cannot be done.
RunResult RunProgramInRemovedFolder(const std::string& program,
                                    const std::vector<std::string>& args,
                                    const std::map<std::string, std::string>& env);
/// Runs a program to its end as a caller that ignores the named signals
/// ("SIGHUP", "SIGCHLD") and no others starts it: nohup, a daemon (POSIX).
/// ExitCode -1 where that cannot be done.
RunResult RunProgramIgnoringSignals(const std::vector<std::string>& signals,
                                    const std::string& program,
                                    const std::vector<std::string>& args,
                                    const std::string& workDir,
                                    const std::map<std::string, std::string>& env);
/// Starts count copies of a program at once in workDir and waits for all (POSIX);
/// empty where that cannot be done.
std::vector<RunResult> RunProgramsAtOnce(std::size_t count, const std::string& program,
                                         const std::vector<std::string>& args,
                                         const std::string& workDir,
                                         const std::map<std::string, std::string>& env);

/// Makes folder the process's current folder, and the earlier one again on destruction.
class InFolder {
 public:
  explicit InFolder(const std::string& folder);
  ~InFolder();
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;
  bool Entered() const { return entered_; }

 private:
  std::string previous_;
  bool entered_ = false;
};

/// Sets (empty value: removes) a variable of this process and restores it on destruction.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

/// The machine's registry below HKEY_LOCAL_MACHINE: the real one on Windows, a
/// registry file named by LUMEDRIN_REGISTRY on POSIX. Keys written here are
/// removed again on destruction.
class TestRegistry {
 public:
  TestRegistry();
  ~TestRegistry();
  TestRegistry(const TestRegistry&) = delete;
  TestRegistry& operator=(const TestRegistry&) = delete;
  void CreateKey(const std::string& key);
  /// data holds the value's bytes; those of a string type are UTF-8 text with its
  /// terminating zero, kept as the system keeps strings (UTF-16 on Windows).
  void SetValue(const std::string& key, const std::string& name, std::uint32_t type,
                const std::string& data);
  void SetString(const std::string& key, const std::string& name, const std::string& text,
                 std::uint32_t type = 1);
  /// Environment for a child program to see this registry.
  std::map<std::string, std::string> ChildEnv() const;

 private:
  void Flush();
  std::string file_;
  std::map<std::string, std::map<std::string, std::pair<std::uint32_t, std::string>>> keys_;
};

/// Loads a registry file written by `reg export` into the registry the program
/// reads (`reg import` on Windows; LUMEDRIN_REGISTRY on POSIX).
bool ImportRegistryFile(const std::string& path);

/// Runs body in a child process without root's rights; the result is body's.
/// Returns -1 when that cannot be done here (not root, or not POSIX).
int RunUnprivileged(const std::function<bool()>& body);
/// Lets an unprivileged child reach and use path.
void OpenToEveryone(const std::string& path);
/// Runs body in a child process whose writes stop at limit bytes per file, with
/// the size signal ignored so that the write itself fails. -1 where that cannot be done.
int RunWithFileSizeLimit(std::uint64_t limit, const std::function<bool()>& body);
/// Runs body in a child process on a thread whose stack holds only stackBytes;
/// 0 when body returned true, 1 when false, 2 when the child crashed. -1 where
/// that cannot be done.
int RunWithStackLimit(std::size_t stackBytes, const std::function<bool()>& body);
/// Waits (up to about 10 s) until this process has no ended child left
/// unreaped (POSIX); true at once elsewhere.
bool NoUnreapedChild();
/// The system's own split of a parameter text (CommandLineToArgvW); false where
/// there is none.
bool SystemSplitCommandLine(const std::string& text, std::vector<std::string>& args);

/// Holds a file open until destroyed, as another program would (Windows);
/// no-op elsewhere. Nothing: no sharing at all; Read: others may only read it
/// (a viewer, a copy tool); ReadWrite: others may read and write it, but not
/// delete or rename it; Everything: others may even delete it (a virus
/// scanner, an indexer).
class HeldOpen {
 public:
  enum class Share { Nothing, Read, ReadWrite, Everything };
  HeldOpen(const std::string& path, Share share);
  ~HeldOpen();  // NOLINT(performance-trivially-destructible): closes the handle on Windows
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;
  bool Held() const { return handle_ != -1; }

 private:
  std::intptr_t handle_ = -1;
};

/// Puts a copy of a small library at path and loads it until destroyed, as a
/// running program loads a DLL (Windows): the file cannot be deleted
/// meanwhile, but it can be renamed. No-op elsewhere.
class LoadedLibrary {
 public:
  explicit LoadedLibrary(const std::string& path);
  ~LoadedLibrary();  // NOLINT(performance-trivially-destructible): unloads it on Windows
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;
  bool Loaded() const { return module_ != 0; }

 private:
  std::intptr_t module_ = 0;
};
/// True when the file or folder at path is marked read-only (Windows'
/// attribute; on POSIX: no write bits).
bool IsReadOnly(const std::string& path);

/// True when another program could lock the byte at offset of path now. On
/// POSIX that other program is a child process: a process's own locks never
/// stop it, and any close of the file in it drops them.
bool ByteLockable(const std::string& path, std::uint64_t offset);
/// Moves from over to, which it replaces, as a program that saves a file anew does.
void MoveOver(const std::string& from, const std::string& to);
/// Makes a file that nobody, root included, may delete or change (POSIX's
/// immutable flag), or lets it go again; false where that cannot be done.
bool SetUndeletable(const std::string& path, bool undeletable);

/// Mounts a small empty file system (tmpfs) on the folder path until
/// destroyed (POSIX, as root); Mounted() is false where that cannot be done.
class MountedFolder {
 public:
  explicit MountedFolder(std::string path);
  ~MountedFolder();
  MountedFolder(const MountedFolder&) = delete;
  MountedFolder& operator=(const MountedFolder&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

/// Locks bytes of a file until destroyed, as another program could: length
/// bytes from offset, or every byte from offset on when length is 0.
class HeldLock {
 public:
  HeldLock(const std::string& path, std::uint64_t offset, std::uint64_t length);
  ~HeldLock();
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  bool Held() const { return held_; }

 private:
  std::intptr_t handle_ = -1;
  bool held_ = false;
};

/// Splits a text at CR LF; a trailing CR LF gives no empty last line.
std::vector<std::string> CrLfLines(const std::string& text);
/// What the stand-in tool recorded, one list of lines per run.
std::vector<std::vector<std::string>> StandInRuns(const std::string& recordFile);

}  // namespace TestSupport
