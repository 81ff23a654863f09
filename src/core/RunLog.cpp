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

RunLog::RunLog(const std::string& folder)
    : path_(folder + platform::kPathSeparator + product::kLogName) {}

void RunLog::StartSection(std::string_view message) {
  Append(std::string("\r\n") + log_text::kStartLogging + LogTimeStamp(platform::Now()) + "\r\n" +
         OneLine(message) + "\r\n");
}

void RunLog::Write(std::string_view message) { Append(OneLine(message) + "\r\n"); }

// Text left without its line end (by a hand edit, say) gets one, so that the
// run's lines start on a line of their own.
std::string RunLog::LineEndAfterOthers() const {
  const auto last = file_->LastByte();
  if (!last) throw FileOpenError(FailureText("Cannot open file", path_, last.error()));
  if (!*last || **last == '\n') return {};
  return **last == '\r' ? "\n" : "\r\n";
}

// Opens the log, anew where it went under the run (the old handle goes
// first: a deleted log's name is free only once no handle holds it). Gives
// what goes before the next lines: the run's own lines where the log had to
// be made anew, a line end where the earlier text lacks one. Each failure is
// thrown where it happens, so that the report's address names it.
std::string RunLog::Open() {
  file_.reset();
  auto file = platform::AppendFile::Open(path_, waitsForLock_);
  if (!file && file.error().existingFile) {
    throw FileOpenError(FailureText("Cannot open file", path_, file.error()));
  }
  if (!file) throw FileCreateError(FailureText("Cannot create file", path_, file.error()));
  file_ = std::move(*file);
  return file_->Created() ? ownLines_ : LineEndAfterOthers();
}

// One write per call at the end of the file, so that runs at the same time
// keep each other's lines, and earlier bytes are never read or rewritten. No
// flush to disk: a line handed to the system outlives a killed run.
void RunLog::Append(const std::string& lines) {
  std::string before;
  if (!file_ || file_->Gone()) {
    before = Open();
  } else if (file_->ChangedByOthers()) {
    before = LineEndAfterOthers();
  }
  const auto appended = file_->Append(platform::ToLogCodePage(before + lines));
  waitsForLock_ = file_->WaitsForLock();
  if (!appended) throw FileCreateError(FailureText("Cannot create file", path_, appended.error()));
  ownLines_ += lines;
}

platform::FileToKeep RunLog::ToKeep() const {
  return {path_, file_ ? file_->Identity() : std::nullopt};
}

void RunLog::LetOthersWrite() {
  if (file_) file_->Unlock();
}

void RunLog::Close() {
  if (!file_) return;
  file_.reset();
  if (platform::Exists(path_)) return;
  const std::string lines = Open();
  if (file_->Created() && !lines.empty()) {
    const auto appended = file_->Append(platform::ToLogCodePage(lines));
    if (!appended)
      throw FileCreateError(FailureText("Cannot create file", path_, appended.error()));
  }
  file_.reset();
}
