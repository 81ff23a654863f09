#include "core/RunLog.h"

#include <algorithm>

#include "core/ErrorReport.h"
#include "core/LogText.h"
#include "core/Product.h"

namespace {

std::string FailureText(const char* what, const std::string& path,
                        const platform::SystemError& error) {
  return std::string(what) + " \"" + path + "\". " + error.text;
}

// A value's own line ends would start lines the program never wrote.
std::string OneLine(std::string_view message) {
  std::string line(message);
  std::replace_if(
      line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return line;
}

}  // namespace

std::string LogTimeStamp(const platform::LocalTime& time) {
  std::string stamp = platform::FormatShortDate(time);
  if (time.hour != 0 || time.minute != 0 || time.second != 0) {
    stamp += ' ';
    stamp += platform::FormatLongTime(time);
  }
  return stamp;
}

RunLog::RunLog(platform::Folder folder, std::string path, std::string name, bool tee)
    : folder_(std::move(folder)), path_(std::move(path)), name_(std::move(name)), tee_(tee) {}

RunLog RunLog::InFolder(platform::Folder folder, const std::string& folderPath, bool tee) {
  return {std::move(folder), folderPath + platform::kPathSeparator + product::kLogName,
          product::kLogName, tee};
}

void RunLog::StartSection(std::string_view message) {
  Append(std::string("\r\n") + log_text::kStartLogging + LogTimeStamp(platform::Now()) + "\r\n" +
         OneLine(message) + "\r\n");
}

void RunLog::Write(std::string_view message) { Append(OneLine(message) + "\r\n"); }

namespace {

// Text left without its line end (by a hand edit, say) gets one, so that the
// run's lines start on a line of their own.
std::string LineEndAfter(std::optional<char> lastByte) {
  if (!lastByte || *lastByte == '\n') return {};
  return *lastByte == '\r' ? "\n" : "\r\n";
}

}  // namespace

// Opens the log at its name in the held folder, letting go of the earlier
// file first (a deleted log's name is free only once no handle holds it).
// Each failure is thrown where it happens, so that the report's address names it.
void RunLog::Open() {
  file_.reset();
  auto file = platform::AppendFile::Open(folder_, name_, waitsForLock_);
  if (!file && file.error().existingFile) {
    throw FileOpenError(FailureText("Cannot open file", path_, file.error()));
  }
  if (!file) throw FileCreateError(FailureText("Cannot create file", path_, file.error()));
  file_ = std::move(*file);
}

// The log at the name is the run's file still, a file put there after the
// run's was moved away (the moved file keeps the lines it has), or the one
// to write the run's lines again to, after its file was deleted: those
// lines come back to go first.
std::string RunLog::AfterLook() {
  switch (file_->Look(folder_, name_)) {
    case platform::AppendFile::Fate::Here:
      return {};
    case platform::AppendFile::Fate::Moved:
      Open();
      return {};
    case platform::AppendFile::Fate::Deleted:
      Open();
      return ownLines_;
  }
  return {};
}

// One write per call at the end of the file, so that runs at the same time
// keep each other's lines, and earlier bytes are never read or rewritten. No
// flush to disk: a line handed to the system outlives a killed run. Where the
// file is new to the run, or others may have written since it last looked,
// the write first ends a line that they left open.
void RunLog::Append(const std::string& lines) {
  std::string before;
  const bool joined = !file_ || lookFirst_;
  if (!file_) {
    Open();
  } else if (lookFirst_) {
    before = AfterLook();
  }
  lookFirst_ = false;
  AppendNow(before + lines, joined);
  ownLines_ += lines;
  // Standard output gets each line once, as the log got it; one that fails
  // (closed, full) is given up on, and never changes the run.
  if (tee_) tee_ = platform::WriteStandardOutput(platform::ToLogCodePage(lines));
}

void RunLog::AppendNow(const std::string& lines, bool joined) {
  const auto appended =
      file_->Append(platform::ToLogCodePage(lines), joined ? LineEndAfter : nullptr);
  waitsForLock_ = file_->WaitsForLock();
  if (!appended) throw FileCreateError(FailureText("Cannot create file", path_, appended.error()));
}

platform::FileToKeep RunLog::ToKeep() const {
  return {path_, file_ ? file_->Identity() : std::nullopt};
}

// A log deleted under the run gets its lines again. A moved one keeps every
// line the run wrote since it last looked, so the name gets none of them;
// whatever another program put at the name meanwhile is no matter here, as
// no line is left to write. Wine deletes a held log only at its last close,
// so a log at the name before this close but not after is one deleted too
// (EndToEnd.ALogDeletedWhileTheToolRunsGetsTheRunsLinesAgain).
void RunLog::Close() {
  if (!file_) return;
  if (file_->Deleted()) {
    Open();
    if (!ownLines_.empty()) AppendNow(ownLines_, true);
  }
  const bool atName = platform::Exists(folder_, name_);
  file_.reset();
  if (!atName || platform::Exists(folder_, name_)) return;
  Open();
  if (!ownLines_.empty()) AppendNow(ownLines_, true);
  file_.reset();
}
