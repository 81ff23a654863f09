// The run log: Lumedrin.log in the folder the program was started from, a
// journal that every run adds a section to and that is only ever appended to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Platform.h"

/// The user's short date, then a blank and the long time unless it is 00:00:00.
std::string LogTimeStamp(const platform::LocalTime& time);

class RunLog {
 public:
  /// The log named name in folder, held open, whatever is put at the folder's
  /// name later; path is how the run names the log in its reports. tee: each
  /// line also goes to standard output. Nothing is written before the first line.
  RunLog(platform::Folder folder, std::string path, std::string name, bool tee = false);
  /// The log as it is by default: Lumedrin.log in folder, found as folderPath.
  static RunLog InFolder(platform::Folder folder, const std::string& folderPath, bool tee = false);

  const std::string& Path() const { return path_; }
  /// The log as a file that a tree removal must leave in place.
  platform::FileToKeep ToKeep() const;
  /// Opens a new section (a blank line and "Start logging: " with the time
  /// stamp), then writes message as one line. In both, a CR or LF in message
  /// is written as a blank: the program's own line ends are the only ones.
  void StartSection(std::string_view message);
  /// Writes message as one line. Throws FileOpenError or FileCreateError.
  void Write(std::string_view message);
  /// Says that the run waited (on its tool), so that another program may have
  /// deleted, moved or replaced the log meanwhile: the next line looks at the
  /// log's name first.
  void LookBeforeNextLine() { lookFirst_ = true; }
  /// Ends the run's writing: lets go of the log and, where it was deleted
  /// under the run (seen now, or only at this close, as Wine deletes it),
  /// writes the run's own lines again at its name. Throws as Write.
  void Close();

 private:
  void Append(const std::string& lines);
  void Open();
  std::string AfterLook();
  void AppendNow(const std::string& lines, bool joined);

  platform::Folder folder_;
  std::string path_;
  std::string name_;
  /// True while lines go to standard output too; false once that failed.
  bool tee_ = false;
  /// Held from the first line on, and opened again where the log went under the run.
  std::optional<platform::AppendFile> file_;
  /// False once another program held the appenders' lock for longer than a run waits.
  bool waitsForLock_ = true;
  bool lookFirst_ = false;
  /// Every line this run wrote, to write again should the log be deleted under it.
  std::string ownLines_;
};
