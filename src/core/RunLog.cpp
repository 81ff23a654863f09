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

// One write per call at the end of the file, so that runs at the same time
// keep each other's lines, and earlier bytes are never read or rewritten. No
// flush to disk: a line handed to the system outlives a killed run. Each
// failure is thrown where it happens, so that the report's address names it.
void RunLog::Append(const std::string& lines) {
  std::string text = lines;
  if (!file_ || file_->Gone()) {
    // A lock that another program held in vain is not waited for again.
    const bool waitForLock = !file_ || file_->WaitsForLock();
    file_.reset();
    auto file = platform::AppendFile::Open(path_, waitForLock);
    if (!file && file.error().existingFile) {
      throw FileOpenError(FailureText("Cannot open file", path_, file.error()));
    }
    if (!file) throw FileCreateError(FailureText("Cannot create file", path_, file.error()));
    // A log that had to be made anew gets back what this run wrote before.
    if (file->Created()) text = ownLines_ + lines;
    const auto last = file->LastByte();
    if (!last) throw FileOpenError(FailureText("Cannot open file", path_, last.error()));
    // Text left without its line end (by a hand edit, say) gets one, so that
    // the new lines start on a line of their own.
    if (*last && **last != '\n') text.insert(0, **last == '\r' ? "\n" : "\r\n");
    file_ = std::move(*file);
  }

  const auto appended = file_->Append(platform::ToLogCodePage(text));
  if (!appended) throw FileCreateError(FailureText("Cannot create file", path_, appended.error()));
  ownLines_ += lines;
}

void RunLog::LetOthersWrite() {
  if (file_) file_->Unlock();
}
