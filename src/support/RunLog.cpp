#include "support/RunLog.h"

#include <algorithm>

std::string LogFileName;
std::optional<TLogLines> LogLines;

std::size_t LineCount(const TLogLines& lines) { return lines.Starts.size(); }

std::string_view LineAt(const TLogLines& lines, std::size_t index) {
  const std::size_t end =
      index + 1 < lines.Starts.size() ? lines.Starts[index + 1] : lines.Text.size();
  return std::string_view(lines.Text).substr(lines.Starts[index], end - 2 - lines.Starts[index]);
}

void AppendLine(TLogLines& lines, std::string_view line) {
  lines.Starts.push_back(lines.Text.size());
  lines.Text.append(line);
  lines.Text.append("\r\n");
}

namespace {

// Start of every line when text already has exactly the written form; false otherwise.
bool IndexWrittenForm(const std::string& text, std::vector<std::size_t>& starts) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    if (end == std::string::npos || end == pos || text.find('\r', pos) != end - 1) return false;
    starts.push_back(pos);
    pos = end + 1;
  }
  return true;
}

}  // namespace

TLogLines ReadLogLines(std::string& contents) {
  TLogLines lines;
  const auto zero = contents.find('\0');
  const std::size_t end = zero == std::string::npos ? contents.size() : zero;
  if (end == contents.size() && IndexWrittenForm(contents, lines.Starts)) {
    lines.Text = std::move(contents);
    contents.clear();
    return lines;
  }
  lines.Starts.clear();
  // Each line end grows by one byte at most, and a last line gains its end.
  const auto ends = static_cast<std::size_t>(
      std::count_if(contents.begin(), contents.begin() + static_cast<std::ptrdiff_t>(end),
                    [](char c) { return c == '\r' || c == '\n'; }));
  lines.Text.reserve(end + ends + 2 + 65536);
  std::size_t start = 0;
  while (start < end) {
    std::size_t stop = start;
    while (stop < end && contents[stop] != '\r' && contents[stop] != '\n') ++stop;
    AppendLine(lines, std::string_view(contents).substr(start, stop - start));
    if (stop < end && contents[stop] == '\r') {
      ++stop;
      if (stop < end && contents[stop] == '\n') ++stop;
    } else if (stop < end) {
      ++stop;
    }
    start = stop;
  }
  return lines;
}

std::string LogTimeStamp(const Platform::LocalTime& time) {
  std::string stamp = Platform::FormatShortDate(time);
  if (time.Hour != 0 || time.Minute != 0 || time.Second != 0) {
    stamp += ' ';
    stamp += Platform::FormatLongTime(time);
  }
  return stamp;
}

void WriteLog(const std::string& message, bool newSection) {
  if (LogFileName.empty()) {
    LogFileName = Platform::GetCurrentDir() + Platform::kPathDelimiter + "Lumedrin.log";
  }
  if (!LogLines) LogLines.emplace();
  // The file's earlier bytes, to put back should a rewrite in place fail:
  // either kept aside, or the head of the lines' text when that is the same.
  std::string previous;
  std::size_t previousSize = 0;
  if (Platform::IsRegularFile(LogFileName)) {
    // The file's lines replace the held ones; letting those go first keeps one
    // copy of a large log in memory, not two.
    LogLines.emplace();
    std::string error;
    if (!Platform::ReadWholeFile(LogFileName, previous, error)) {
      throw EFOpenError("Cannot open file \"" + LogFileName + "\". " + error);
    }
    previousSize = previous.size();
    *LogLines = ReadLogLines(previous);
  }
  if (newSection) {
    AppendLine(*LogLines, "");
    AppendLine(*LogLines, "Start logging: " + LogTimeStamp(Platform::Now()));
  }
  AppendLine(*LogLines, message);

  const std::string& text = LogLines->Text;
  const std::string_view earlier = previous.empty() ? std::string_view(text).substr(0, previousSize)
                                                    : std::string_view(previous);
  std::string error;
  const auto result = Platform::ReplaceWholeFile(LogFileName, text, error);
  if (result == Platform::ReplaceResult::Replaced) return;
  // Without room for a new file beside the log, the log itself is rewritten.
  if (result == Platform::ReplaceResult::NoTempFile &&
      Platform::RewriteWholeFile(LogFileName, text, earlier, error)) {
    return;
  }
  throw EFCreateError("Cannot create file \"" + LogFileName + "\". " + error);
}
