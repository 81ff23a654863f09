// The run log: Lumedrin.log in the folder the program was started from.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/CommonTypes.h"

/// The log file's full name, fixed by the first WriteLog.
extern std::string LogFileName;
/// The log's lines as last read and written; absent before the first WriteLog.
extern std::optional<std::vector<std::string>> LogLines;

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

/// Lines of a log text: split at CR LF, lone CR and lone LF, up to the first zero byte.
std::vector<std::string> SplitLogText(const std::string& text);
/// The user's short date, then a blank and the long time unless it is 00:00:00.
std::string LogTimeStamp(const Platform::LocalTime& time);
