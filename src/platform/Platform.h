// Operating-system services used by the program's logic. Only standard types
// cross this header; win32/ and posix/ each implement it, common/ is shared.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

/// The separator between a folder and a name ("\" on Windows, "/" on POSIX).
extern const char kPathDelimiter;
/// Characters that end the folder part of a file name ("\:" on Windows).
extern const char* const kFolderDelimiters;

// --- Process and environment -------------------------------------------------

/// dwPlatformId as GetVersionExA reports it (2 for the NT family).
std::uint32_t GetPlatformId();
/// SHGetFolderPathA(no owner, csidl, no token, SHGFP_TYPE_CURRENT); returns its
/// HRESULT and fills folder only on S_OK.
std::int32_t GetShellFolderPath(std::int32_t csidl, std::string& folder);
/// The current directory, as GetCurrentDirectoryA gives it.
std::string GetCurrentDir();
/// SetCurrentDirectoryA.
bool SetCurrentDir(const std::string& folder);
/// The variable's value read into a 32,767-byte zero-filled buffer; absent reads empty.
std::string GetEnvVar(const std::string& name);
bool SetEnvVar(const std::string& name, const std::string& value);
/// A search-path list with folder appended, in the platform's list syntax.
std::string AppendToSearchPath(const std::string& list, const std::string& folder);

// --- Text --------------------------------------------------------------------

std::wstring AnsiToWide(const std::string& text);
std::string WideToAnsi(const std::wstring& text);
std::string ToOemCodePage(const std::string& text);

// --- Files -------------------------------------------------------------------

/// True when path names an existing file that is not a folder.
bool IsRegularFile(const std::string& path);
/// DeleteFileA: a single file, never a folder.
bool RemoveFile(const std::string& path);
/// Removes a folder tree (SHFileOperationA FO_DELETE, silent, no recycle bin).
/// Symbolic links are removed, never followed.
bool DeleteTree(const std::string& path);

/// Whole-file read, shared for reading only, with room reserved to append a little.
/// On failure error holds the system's text.
bool ReadWholeFile(const std::string& path, std::string& data, std::string& error);

enum class ReplaceResult { Replaced, NoTempFile, Failed };
/// Writes data to a new file beside path, flushes it and moves it over path in
/// one step. NoTempFile: no new file could be made there, path is untouched.
ReplaceResult ReplaceWholeFile(const std::string& path, const std::string& data,
                               std::string& error);
/// Rewrites an existing file in place, unshared. On a failed write it tries to
/// put back previous (the file's earlier contents).
bool RewriteWholeFile(const std::string& path, const std::string& data, std::string_view previous,
                      std::string& error);

/// One directory-search hit: the name and its last write as a local MS-DOS stamp.
struct SearchRec {
  std::int32_t Time = 0;
  std::int64_t Size = 0;
  std::uint32_t Attr = 0;
  std::string Name;
};
/// Every entry matching pattern (folder + wildcard name), any attribute, in the
/// order the platform returns them.
std::vector<SearchRec> FindEntries(const std::string& pattern);

// --- Local time --------------------------------------------------------------

struct LocalTime {
  int Year, Month, Day, Hour, Minute, Second, Millisecond;
};
LocalTime Now();
/// The user's short date format, and long time format.
std::string FormatShortDate(const LocalTime& time);
std::string FormatLongTime(const LocalTime& time);

// --- Registry (HKEY_LOCAL_MACHINE, read only) --------------------------------

struct RegistryData;

/// One key opened read-only (KEY_READ) below HKEY_LOCAL_MACHINE. Opening
/// another key closes the one that was open; the destructor closes it too.
class RegistryKey {
 public:
  RegistryKey();
  ~RegistryKey();
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  /// path is absolute from the root key; a leading delimiter is allowed.
  bool Open(const std::string& path);
  void Close();
  /// The value's type and raw data (string types in ANSI text with their
  /// terminating zero, as RegQueryValueExA gives them). False when the value
  /// cannot be queried; type kRegNone when its data could not be read.
  bool QueryValue(const std::string& name, std::uint32_t& type,
                  std::vector<std::uint8_t>& data) const;

 private:
  std::unique_ptr<RegistryData> data_;
};

enum : std::uint32_t { kRegNone = 0, kRegSz = 1, kRegExpandSz = 2, kRegBinary = 3, kRegDword = 4 };

// --- Processes ---------------------------------------------------------------

/// The launch record of ShellExecuteEx with SEE_MASK_NOCLOSEPROCESS.
struct ShellStart {
  std::wstring Verb, File, Parameters, Directory;
  std::uint16_t Show = 0;
};

/// A started process. Closing (or destroying) releases the handle; the process
/// itself goes on.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  /// Waits up to milliseconds (kInfinite: no limit); false when time ran out.
  bool Wait(std::uint32_t milliseconds);
  void Close();

  std::intptr_t Handle = -1;
  std::intptr_t WaitHandle = -1;
};

constexpr std::uint32_t kInfinite = 0xFFFFFFFF;

/// ShellExecuteExW (wide) or ShellExecuteExA with the record converted to ANSI,
/// owned by the foreground window. True when the program was started.
bool ShellExecuteStart(const ShellStart& start, bool wide, ChildProcess& child);

// --- Error report ------------------------------------------------------------

/// The file name (without folder) of the module holding address, and the
/// address relative to that module's load base.
void DescribeAddress(const void* address, std::string& module, std::uintptr_t& offset);
/// Writes text to the standard error stream unchanged.
void WriteStdErr(const std::string& text);

// --- Shared helpers (common/) ------------------------------------------------

/// Packs a local date and time in the MS-DOS format (date high, time low);
/// 0 outside 1980..2107.
std::int32_t PackDosDateTime(int year, int month, int day, int hour, int minute, int second);
/// Splits a parameter text by the Windows command-line rules.
std::vector<std::string> SplitCommandLine(const std::string& text);
/// The argument in double quotes, escaped so that SplitCommandLine (and
/// Windows) give it back whole: a quote gets a backslash, and backslashes
/// before a quote or the closing quote are doubled.
std::string QuoteArgument(const std::string& argument);

}  // namespace Platform
