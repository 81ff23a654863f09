// The run log: Lumedrin.log in the folder the program was started from, an
// append-only journal that every run adds a section to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/ErrorReport.h"
#include "platform/Platform.h"

/// The log's written form: every line ended by CR LF, and no CR or LF on its own.
/// Contents in any other form become that form: a lone CR or LF, or the end
/// of a last line without one, becomes CR LF. Every other byte stays as it was.
std::string NormaliseLineEnds(std::string_view contents);

/// Tells whether contents fed in pieces are in the written form.
class WrittenFormCheck {
 public:
  /// Feeds the next piece; false as soon as the form is broken.
  bool Feed(std::string_view piece);
  /// True when everything fed is in the written form, its last line ended.
  bool Complete() const { return intact_ && !afterCr_ && (empty_ || afterLf_); }

 private:
  bool intact_ = true;
  bool empty_ = true;
  bool afterCr_ = false;
  bool afterLf_ = false;
};

/// True when text is in the written form.
bool InWrittenForm(std::string_view text);

/// The user's short date, then a blank and the long time unless it is 00:00:00.
std::string LogTimeStamp(const platform::LocalTime& time);

class RunLog {
 public:
  /// The log in folder. Nothing is written before the first line.
  explicit RunLog(const std::string& folder);

  const std::string& Path() const { return path_; }
  /// Opens a new section (a blank line and "Start logging: " with the time
  /// stamp), then writes message as one line.
  void StartSection(std::string_view message);
  /// Writes message as one line. Throws FileOpenError or FileCreateError.
  void Write(std::string_view message);

 private:
  void Append(const std::string& lines);
  void Normalise(platform::AppendFile& file, std::uint64_t size, const std::string& lines);
  FileOpenError OpenError(const std::string& reason) const;
  FileCreateError CreateError(const std::string& reason) const;

  std::string path_;
  /// Every line this run wrote, to write again should the log vanish under it.
  std::string ownLines_;
  /// The file last written, and how much of it is known to be in the written form.
  std::optional<platform::FileIdentity> checked_;
  std::uint64_t checkedSize_ = 0;
};
