#include "support/RunLog.h"

std::string LogFileName;
std::optional<std::vector<std::string>> LogLines;

std::vector<std::string> SplitLogText(const std::string& text) {
  std::vector<std::string> lines;
  const std::size_t end = std::min(text.find('\0'), text.size());
  std::size_t start = 0;
  while (start < end) {
    std::size_t stop = start;
    while (stop < end && text[stop] != '\r' && text[stop] != '\n') ++stop;
    lines.emplace_back(text, start, stop - start);
    if (stop < end && text[stop] == '\r') {
      ++stop;
      if (stop < end && text[stop] == '\n') ++stop;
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
  std::string previous;
  if (Platform::IsRegularFile(LogFileName)) {
    std::string error;
    if (!Platform::ReadWholeFile(LogFileName, previous, error)) {
      throw EFOpenError("Cannot open file \"" + LogFileName + "\". " + error);
    }
    *LogLines = SplitLogText(previous);
  }
  if (newSection) {
    LogLines->emplace_back();
    LogLines->push_back("Start logging: " + LogTimeStamp(Platform::Now()));
  }
  LogLines->push_back(message);

  std::string text;
  for (const auto& line : *LogLines) {
    text += line;
    text += "\r\n";
  }
  std::string error;
  const auto result = Platform::ReplaceWholeFile(LogFileName, text, error);
  if (result == Platform::ReplaceResult::Replaced) return;
  // Without room for a new file beside the log, the log itself is rewritten.
  if (result == Platform::ReplaceResult::NoTempFile &&
      Platform::RewriteWholeFile(LogFileName, text, previous, error)) {
    return;
  }
  throw EFCreateError("Cannot create file \"" + LogFileName + "\". " + error);
}
