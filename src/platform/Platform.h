// What the program needs from the operating system, in its own terms. Only
// standard types cross this header; win32/ and posix/ implement it, and
// common/ holds what both share.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// Joins a folder and a name: '\' on Windows, '/' on POSIX.
extern const char kPathSeparator;
/// The characters after which the folder part of a file name ends ("\:" on Windows).
extern const char* const kFolderEnds;

// --- The process and its environment -----------------------------------------

/// The process's current folder; none (and error says why) when it cannot be
/// known, for instance because it was deleted.
std::optional<std::string> CurrentFolder(std::string& error);
/// Makes folder the current folder; false when it cannot.
bool SetCurrentFolder(const std::string& folder);
/// An environment variable's value; empty when it is absent.
std::string EnvironmentValue(const std::string& name);
/// Adds folder at the end of the program search path (PATH) of this process,
/// which the programs it starts inherit.
void AppendToSearchPath(const std::string& folder);
/// The Program Files folder; none when the system does not name one.
std::optional<std::string> ProgramFilesFolder();
/// Lets a write past the process's file size limit fail as an error rather
/// than end the process unreported.
void ReportFileSizeLimitAsError();

// --- Files and folders --------------------------------------------------------

/// True when path names an existing file that is not a folder.
bool IsRegularFile(const std::string& path);
/// Deletes one file, never a folder; false when it is still there or was never there.
bool RemoveFile(const std::string& path);
/// Removes a folder with everything in it, for good and without asking.
/// Links inside are removed, never followed. False when anything stays.
bool RemoveTree(const std::string& path);

/// A regular file and its last write as a local MS-DOS date and time (date
/// high, time low, two-second steps).
struct StampedFile {
  std::string name;
  std::uint32_t stamp = 0;
};
/// The regular files in folder (empty, or ending in a separator) whose names
/// start with prefix and end in "." + extension, without regard to case.
/// POSIX lists them in name order without regard to case, as a Windows volume
/// does; Windows lists them in the volume's order.
std::vector<StampedFile> ListFiles(const std::string& folder, const std::string& prefix,
                                   const std::string& extension);

/// Which file a name refers to, so that a file replaced under the same name shows.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && index == other.index;
  }
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

/// A file's size and the time of its last change (nanoseconds; its own scale
/// on each system, only ever compared with itself).
struct FileState {
  std::uint64_t size = 0;
  std::int64_t modified = 0;
};

struct AppendFileState;

/// A regular file open for reading and for appending. Closed on destruction.
class AppendFile {
 public:
  enum class OpenResult { Opened, Created, CannotOpen, CannotCreate };

  AppendFile();
  ~AppendFile();
  AppendFile(AppendFile&&) noexcept;
  AppendFile& operator=(AppendFile&&) noexcept;

  /// Opens path, or creates it empty when there is none. Never goes through a
  /// link: a link, a folder or anything else that is not a regular file gives
  /// CannotCreate. CannotOpen: a file is there that may not be opened. Others
  /// may read, write and delete the file meanwhile. error holds the system's text.
  OpenResult Open(const std::string& path, std::string& error);
  FileIdentity Identity() const;
  /// The file's size and last change now; none when they cannot be read.
  std::optional<FileState> State() const;
  /// A short note kept with the file (an extended attribute), lost when the
  /// file is replaced; none where the system keeps no notes or none was left.
  std::optional<std::string> Note() const;
  /// Leaves a note with the file where the system allows; nothing otherwise.
  void SetNote(const std::string& note);
  /// Up to count bytes from offset, fewer at the end of the file.
  bool ReadAt(std::uint64_t offset, std::size_t count, std::string& data, std::string& error) const;
  /// Writes data at the end of the file in one write, so that concurrent
  /// appenders never interleave within it; start is where it landed
  /// (UINT64_MAX where another appender made that unknown). A failed or
  /// partial write is cut back, so that the file is as it was.
  bool Append(std::string_view data, std::uint64_t& start, std::string& error);

 private:
  std::unique_ptr<AppendFileState> state_;
};

enum class ReplaceResult {
  Replaced,
  /// path is untouched: no new file could be made beside it, or the system
  /// refused to move one over it (another program holds it).
  NotReplaced,
  Failed,
};
/// Writes data to a new file beside path, makes it durable, gives it path's
/// permission bits (without setuid, setgid and sticky) and, where allowed,
/// its owner, and moves it over path in one step. Never follows a link at path.
/// Left-overs of earlier replaces that were killed midway are removed.
/// identity is the new file's.
ReplaceResult ReplaceWholeFile(const std::string& path, std::string_view data,
                               FileIdentity& identity, std::string& error);
/// Rewrites the existing regular file path in place, never through a link. A
/// failed write puts previous (the file's earlier contents) back.
bool RewriteWholeFile(const std::string& path, std::string_view data, std::string_view previous,
                      std::string& error);

// --- Local time ---------------------------------------------------------------

struct LocalTime {
  int year, month, day, hour, minute, second, millisecond;
};
LocalTime Now();
/// The user's short date format, and long time format.
std::string FormatShortDate(const LocalTime& time);
std::string FormatLongTime(const LocalTime& time);
/// Packs a local date and time in the MS-DOS format (date high, time low);
/// 0 outside 1980..2107.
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
  bool Open(const std::string& path);
  /// The value's kind, size and text; none when it cannot be queried. A value
  /// whose data cannot be read is of kind Other.
  std::optional<RegistryValue> Value(const std::string& name) const;

 private:
  std::unique_ptr<RegistryKeyState> state_;
};

// --- Programs -----------------------------------------------------------------

/// The system's text interface for starting programs: Unicode on the NT
/// family, the ANSI code page on the systems before it.
enum class TextInterface { Unicode, Ansi };
TextInterface StartInterface();

struct ProcessState;

/// A started program. Destruction lets it run on; it is still reaped when it ends.
class Process {
 public:
  explicit Process(std::unique_ptr<ProcessState> state);
  ~Process();
  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;

  /// Waits until the program has ended, or until limit has passed (none: no
  /// limit); true when it has ended.
  bool Wait(std::optional<std::chrono::milliseconds> limit);

 private:
  std::unique_ptr<ProcessState> state_;
};

/// Starts program (the file named, relative to the current folder, never
/// looked up on the search path) with arguments, in folder (empty: the current
/// one), hidden, through the given text interface. None when it did not start.
std::optional<Process> StartProgram(const std::string& program,
                                    const std::vector<std::string>& arguments,
                                    const std::string& folder, TextInterface via);

/// Splits a command-line text by the Windows rules: blanks separate, double
/// quotes group and are dropped, backslashes before a quote as Windows reads them.
std::vector<std::string> SplitCommandLine(std::string_view text);
/// The argument in double quotes, escaped so that SplitCommandLine (and
/// Windows) give it back whole.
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
/// The text in the console's code page (OEM on Windows).
std::string ToConsoleCodePage(const std::string& text);
/// Writes text to the standard error stream as it stands.
void WriteToStandardError(const std::string& text);

}  // namespace platform
