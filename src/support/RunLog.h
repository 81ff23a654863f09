// The run log: Lumedrin.log in the folder the program was started from.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/CommonTypes.h"

/// An ordered list of log lines, held as the text the file gets (every line
/// followed by CR LF) so that a write needs no second copy of a large log.
/// Starts[i] is where line i begins; a line may itself hold a CR or an LF.
struct TLogLines {
  std::string Text;
  std::vector<std::size_t> Starts;
};

std::size_t LineCount(const TLogLines& lines);
std::string_view LineAt(const TLogLines& lines, std::size_t index);
void AppendLine(TLogLines& lines, std::string_view line);
/// The lines of a log file's contents: split at CR LF, lone CR and lone LF, up
/// to the first zero byte. Contents already in that form become the lines'
/// text as they are, and contents is left empty; otherwise it is untouched.
TLogLines ReadLogLines(std::string& contents);

/// The log file's full name, fixed by the first WriteLog.
extern std::string LogFileName;
/// The log's lines as last read and written; absent before the first WriteLog.
extern std::optional<TLogLines> LogLines;

class EFOpenError : public ERunError {
 public:
  using ERunError::ERunError;
};
class EFCreateError : public ERunError {
 public:
  using ERunError::ERunError;
};

/// Appends message as one line, first opening a new section (blank line and
/// "Start logging: " + time stamp) when newSection is set. The file is read
/// whole, then written whole through a new file moved over the old one.
/// Throws EFOpenError or EFCreateError.
void WriteLog(const std::string& message, bool newSection);

/// The user's short date, then a blank and the long time unless it is 00:00:00.
std::string LogTimeStamp(const Platform::LocalTime& time);
