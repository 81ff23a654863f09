// What the program needs from the operating system, in its own terms. Only
// standard types cross this header; win32/ and posix/ implement it, and
// common/ holds what both share.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Expected.h"

namespace platform {

/// Joins a folder and a name: '\' on Windows, '/' on POSIX.
extern const char kPathSeparator;
/// The characters after which the folder part of a file name ends ("\:" on Windows).
extern const char* const kFolderEnds;
/// The long switch that asks a program for its usage where programs answer
/// it ("--help" on POSIX); empty where none does (Windows).
extern const char* const kLongHelpSwitch;

// --- The process and its environment -----------------------------------------

/// The arguments the program was started with, after its own name, as UTF-8.
/// On Windows they are read from the wide command line, since argv holds
/// only what the code page can write.
std::vector<std::string> ProgramArguments(int argc, char** argv);

/// The process's current folder; an error when it cannot be known, for
/// instance because it was deleted.
Expected<std::string> CurrentFolder();
/// Makes folder the current folder.
Expected<void> SetCurrentFolder(const std::string& folder);
/// An environment variable's value; empty when it is absent.
std::string EnvironmentValue(const std::string& name);
/// Adds folder at the end of the program search path (PATH) of this process,
/// which the programs it starts inherit.
Expected<void> AppendToSearchPath(const std::string& folder);
/// The Program Files folder; an error when the system does not name one.
Expected<std::string> ProgramFilesFolder();
/// Sets the signals the run needs, whatever its caller left: a write past the
/// file size limit fails and is reported instead of ending the process
/// (SIGXFSZ ignored), and a started program can be waited for (SIGCHLD at its
/// default). The programs it starts get both at their defaults.
void SetSignalsForRun();

// --- Files and folders --------------------------------------------------------

/// True when anything is at path, a link that leads nowhere included, or
/// when that cannot be told.
bool Exists(const std::string& path);
/// True when path names an existing file that is not a folder.
bool IsRegularFile(const std::string& path);
/// True when failure says that what a file call named is not there: it, or
/// a folder on its way, does not exist, or a file stands where a folder was
/// named, or no file can have such a name, or it is being deleted already
/// and goes once its holders let go.
bool IsMissing(const SystemError& failure);

struct FolderState;

/// A folder held open for the run: its name finds it once, and every call
/// below then reaches it through the system's handle, whatever is renamed or
/// put at that name meanwhile (a link to another folder, say). Closed on
/// destruction.
class Folder {
 public:
  /// Opens the folder at path as a name reaches it, links on the way
  /// followed; an empty path is the current folder.
  static Expected<Folder> Open(const std::string& path);

  ~Folder();
  Folder(Folder&&) noexcept;
  Folder& operator=(Folder&&) noexcept;

  /// True while the path it was opened by still leads to this folder; false
  /// when it leads elsewhere or nowhere, or the system cannot say.
  bool StillAtItsName() const;
  /// The system's side of it, for the platform layer alone.
  const FolderState& State() const { return *state_; }

 private:
  explicit Folder(std::unique_ptr<FolderState> state);
  std::unique_ptr<FolderState> state_;
};

/// True when anything is at name in folder, or when that cannot be told.
bool Exists(const Folder& folder, const std::string& name);

/// How a removal went that left nothing for good: all of it gone now, or
/// what another program still uses (Windows) deleted at the next restart.
enum class Removal { Now, AtRestart };
/// Deletes the file at name in folder, never a folder, and never what a link
/// there points to. A file that another program uses is moved aside to a
/// name of this run's making in the folder, where it can be, and that name,
/// else its own, is deleted at the next restart: never a read-only file or a
/// link. Done only when the name is gone, or goes once another program lets
/// go of it. An error when it stays, or is not there (IsMissing).
Expected<Removal> RemoveFile(const Folder& folder, const std::string& name);
/// Which file an open file is, whatever name reached it: its volume, and its
/// ID there (128 bits on Windows, the inode on POSIX).
struct FileIdentity {
  std::uint64_t volume = 0;
  std::array<std::uint8_t, 16> id{};
  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && id == other.id;
  }
};
/// A file that a tree removal leaves in place, with the folders that hold it:
/// known by its name as given (a full path) and, where the system says, by
/// the file it is.
struct FileToKeep {
  std::string path;
  std::optional<FileIdentity> identity;
};
/// Removes the folder at name in folder with everything in it, for good and
/// without asking. Links inside are removed, never followed. keep stays, and
/// so do the folders that hold it. What another program uses goes as
/// RemoveFile's does, and the folders that hold it at the next restart,
/// every file before its folder. An error when anything stays.
Expected<Removal> RemoveTree(const Folder& folder, const std::string& name,
                             const FileToKeep& keep = {});

/// A regular file and its last write as a local MS-DOS date and time (date
/// high, time low, two-second steps).
struct StampedFile {
  std::string name;
  std::uint32_t stamp = 0;
};
/// The regular files in folder whose names start with prefix and end in "." +
/// extension, without regard to case. POSIX lists them in name order without
/// regard to case, as a Windows volume does; Windows lists them in the
/// volume's order. A listing that fails part-way is an error.
Expected<std::vector<StampedFile>> ListFiles(const Folder& folder, const std::string& prefix,
                                             const std::string& extension);
/// The files in folder that an earlier run moved aside to be deleted at the
/// next restart and may not have scheduled (it was ended in between).
Expected<std::vector<std::string>> FilesLeftAside(const Folder& folder);

struct AppendFileState;

/// A regular file open for appending. Closed on destruction.
class AppendFile {
 public:
  /// Opens name in folder, or creates it empty when there is none. Never goes
  /// through a link: a link, a folder, a pipe, a file with more than one name
  /// (a hard link) or anything else that is not a regular file of its own is
  /// an error. Others may read, write and delete the file meanwhile; one that
  /// holds it sharing only reads is waited for a second at most. The error's
  /// existingFile says whether a file was there that may not be opened.
  /// waitForLock false: the appenders' lock is tried, never waited for.
  static Expected<AppendFile> Open(const Folder& folder, const std::string& name, bool waitForLock);

  ~AppendFile();
  AppendFile(AppendFile&&) noexcept;
  AppendFile& operator=(AppendFile&&) noexcept;

  /// True when Open made the file because there was none.
  bool Created() const;
  /// Which file this is, whatever name reached it.
  std::optional<FileIdentity> Identity() const;
  /// False once a wait for the appenders' lock was in vain: another program
  /// holds it, and it is not waited for again.
  bool WaitsForLock() const;
  /// What became of the file since the open, as Look finds it.
  enum class Fate {
    /// The name still names it. Others may have written or cut it meanwhile.
    Here,
    /// It has a name elsewhere, and the name names another file or none.
    Moved,
    /// It has no name left: deleted, or another file was saved over it.
    Deleted,
  };
  /// Looks at name in folder, and at the file through the open file. Wine
  /// shows a deletion only once the last handle to the file is closed: until
  /// then the file stays at its name, and opens
  /// (AppendFileTest.SaysItIsDeletedWhereTheSystemTells).
  Fate Look(const Folder& folder, const std::string& name);
  /// True when the open file tells that it has no name left (Look's Deleted,
  /// without the look at the name).
  bool Deleted();
  /// What goes before the data of a write, given the file's last byte then
  /// (none: the file is empty).
  using Joint = std::string (*)(std::optional<char> lastByte);
  /// Writes data at the end of the file in one write, holding the appenders'
  /// lock for that write only, so that concurrent appenders never interleave
  /// within it. With a joint, the file's last byte is read under the same
  /// lock, and the joint's text for it goes first in the same write. A failed
  /// or partial write is cut back, so that the file is as it was. A lock
  /// that another program holds is waited for a second at most, and once
  /// waited for in vain, never again (WaitsForLock): the write then goes
  /// without it.
  Expected<void> Append(std::string_view data, Joint joint = nullptr);

 private:
  explicit AppendFile(std::unique_ptr<AppendFileState> state);
  std::unique_ptr<AppendFileState> state_;
};

// --- Local time ---------------------------------------------------------------

struct LocalTime {
  int year, month, day, hour, minute, second, millisecond;
};
LocalTime Now();
/// The user's short date format, and long time format.
std::string FormatShortDate(const LocalTime& time);
std::string FormatLongTime(const LocalTime& time);
/// Packs a local date and time in the MS-DOS format (date high, time low);
/// before 1980 as the format's first moment, after 2107 as its last.
std::uint32_t PackDosDateTime(int year, int month, int day, int hour, int minute, int second);

// --- Machine settings (the registry), read only -------------------------------

/// A setting's value as the program reads it.
struct RegistryValue {
  /// Text: a string type, held in text up to its first zero; Other: any other type.
  enum class Kind { Text, Other };
  Kind kind = Kind::Other;
  std::size_t size = 0;
  std::string text;
};

struct RegistryKeyState;

/// One machine-wide settings key opened for reading. Opening another key
/// closes the one that was open; so does destruction.
class RegistryKey {
 public:
  RegistryKey();
  ~RegistryKey();
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  /// path is backslash-separated and absolute; a leading backslash is allowed.
  Expected<void> Open(const std::string& path);
  /// The value's kind, size and text; an error when it cannot be queried (no
  /// such value, say). A value whose data cannot be read is of kind Other.
  Expected<RegistryValue> Value(const std::string& name) const;

 private:
  std::unique_ptr<RegistryKeyState> state_;
};

// --- Programs -----------------------------------------------------------------

struct ProcessState;

/// A started program. Destruction lets it run on.
class Process {
 public:
  explicit Process(std::unique_ptr<ProcessState> state);
  ~Process();
  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;

  /// Waits until the program has ended. Its exit code (on POSIX, 128 + the
  /// signal for a program ended by one); an error when it cannot be known.
  Expected<std::uint32_t> Wait();
  /// Waits as Wait does, seconds at most; at that limit ends the program
  /// and every program it started (all of them where it was started to end
  /// together, else itself alone), waits for its end and gives none.
  Expected<std::optional<std::uint32_t>> Wait(std::uint32_t seconds);

 private:
  std::unique_ptr<ProcessState> state_;
};

/// How a program is started.
enum class Start {
  /// Through the shell, as a user's open does.
  Shell,
  /// Held together with every program it starts, from its first instruction
  /// on, so that a time limit can end them all.
  EndTogether,
};
/// Starts program (the file named, relative to the current folder, never
/// looked up on the search path) with arguments, in folder (empty: the current
/// one), hidden. An error when it did not start. Windows may enter folder for
/// a moment to start it there; should this process's own current folder then
/// be out of reach, nothing more may run: this waits for the started program
/// to end, then throws std::runtime_error.
Expected<Process> StartProgram(const std::string& program,
                               const std::vector<std::string>& arguments, const std::string& folder,
                               Start start = Start::Shell);

/// The argument in double quotes, escaped so that Windows' command-line split
/// gives it back whole.
std::string QuoteArgument(std::string_view argument);
/// The Windows command-line text of arguments: each after a blank, a switch
/// ("/" and letters) as it stands and every other argument quoted, so that a
/// path is always one argument whatever it holds.
std::string CommandLineText(const std::vector<std::string>& arguments);

// --- Error report -------------------------------------------------------------

/// The module holding a code address: its file name without the folder, and
/// the address relative to where it was loaded.
struct CodeLocation {
  std::string module;
  std::uintptr_t offset = 0;
};
CodeLocation LocateCode(const void* address);
/// The text in the log's code page (ANSI on Windows).
std::string ToLogCodePage(const std::string& text);
/// Writes bytes to standard output as they are; false when that failed
/// (closed, full, gone), which never ends the process (no SIGPIPE on POSIX).
bool WriteStandardOutput(std::string_view bytes);
/// Writes an error report to the standard error stream: on a console as its
/// own text, redirected in the console's code page (OEM on Windows), which
/// is what callers that capture it read.
void WriteErrorReport(const std::string& text);

}  // namespace platform
