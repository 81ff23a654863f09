#include "core/RunLog.h"

#include <algorithm>

#include "core/ErrorReport.h"
#include "core/Product.h"

namespace {

constexpr std::size_t kReadPiece = std::size_t{64} << 10;

// The note a run leaves with the log: the whole file, as it stood after the
// run's last line, is in the written form.
std::string WrittenFormNote(const platform::FileState& state) {
  return "written form: " + std::to_string(state.size) + " bytes, changed " +
         std::to_string(state.modified);
}

}  // namespace

std::string NormaliseLineEnds(std::string_view contents) {
  std::string text;
  text.reserve(contents.size() + contents.size() / 16 + 2);
  std::size_t start = 0;
  while (start < contents.size()) {
    const std::size_t stop = std::min(contents.find_first_of("\r\n", start), contents.size());
    text.append(contents, start, stop - start).append("\r\n");
    start = stop;
    if (start + 1 < contents.size() && contents[start] == '\r' && contents[start + 1] == '\n') {
      start += 2;
    } else if (start < contents.size()) {
      ++start;
    }
  }
  return text;
}

// Searches for the line ends rather than looking at every byte: a large log
// is checked once per run, and this is most of that run's time.
bool WrittenFormCheck::Feed(std::string_view piece) {
  if (!intact_ || piece.empty()) return intact_;
  if (afterCr_ && piece[0] != '\n') intact_ = false;
  const std::size_t start = afterCr_ ? 1 : 0;
  std::size_t cr = piece.find('\r', start);
  std::size_t lf = piece.find('\n', start);
  while (intact_ && (cr != std::string_view::npos || lf != std::string_view::npos)) {
    if (lf < cr || cr + 1 == piece.size()) {
      // An LF with no CR before it, or a CR whose LF, if any, is in the next piece.
      intact_ = lf > cr;
      break;
    }
    intact_ = lf == cr + 1;
    cr = piece.find('\r', lf + 1);
    lf = piece.find('\n', lf + 1);
  }
  afterCr_ = piece.back() == '\r';
  afterLf_ = piece.back() == '\n';
  empty_ = false;
  return intact_;
}

bool InWrittenForm(std::string_view text) {
  WrittenFormCheck check;
  check.Feed(text);
  return check.Complete();
}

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
  Append("\r\nStart logging: " + LogTimeStamp(platform::Now()) + "\r\n" + std::string(message) +
         "\r\n");
}

void RunLog::Write(std::string_view message) { Append(std::string(message) + "\r\n"); }

// One write per call at the end of the file, so that runs at the same time
// keep each other's lines; only what was added since the last look is read.
// No flush to disk: a line handed to the system outlives a killed run, and
// flushing cost as much as the rest of a run.
void RunLog::Append(const std::string& lines) {
  platform::AppendFile file;
  std::string error;
  const auto opened = file.Open(path_, error);
  if (opened == platform::AppendFile::OpenResult::CannotOpen) {
    throw OpenError(error);
  }
  if (opened == platform::AppendFile::OpenResult::CannotCreate) {
    throw CreateError(error);
  }
  const auto state = file.State();
  if (!state) throw OpenError("");
  if (checked_ != file.Identity() || state->size < checkedSize_) {
    checked_ = file.Identity();
    // What the last writer checked still holds when nothing changed the file since.
    checkedSize_ = file.Note() == WrittenFormNote(*state) ? state->size : 0;
  }
  WrittenFormCheck check;
  if (checkedSize_ > 0) check.Feed("\r\n");  // what was checked before ended a line
  std::uint64_t at = checkedSize_;
  std::string piece;
  while (at < state->size) {
    if (!file.ReadAt(
            at, static_cast<std::size_t>(std::min<std::uint64_t>(kReadPiece, state->size - at)),
            piece, error)) {
      throw OpenError(error);
    }
    if (piece.empty() || !check.Feed(piece)) break;
    at += piece.size();
  }
  if (!check.Complete()) {
    Normalise(file, state->size, lines);
    ownLines_ += lines;
    return;
  }
  checkedSize_ = at;

  // A log that had to be made anew gets back what this run wrote before.
  const std::string& text =
      opened == platform::AppendFile::OpenResult::Created ? ownLines_ + lines : lines;
  std::uint64_t start = 0;
  if (!file.Append(text, start, error)) {
    throw CreateError(error);
  }
  // A message may hold a line end of its own; then the next look reads it again.
  if (start == checkedSize_ && InWrittenForm(text)) {
    checkedSize_ = start + text.size();
    const auto after = file.State();
    if (after && after->size == checkedSize_) file.SetNote(WrittenFormNote(*after));
  }
  ownLines_ += lines;
}

// The log is not in the written form: it is rewritten whole once, normalised,
// through a new file that replaces it in one step.
void RunLog::Normalise(platform::AppendFile& file, std::uint64_t size, const std::string& lines) {
  std::string earlier;
  std::string error;
  if (!file.ReadAt(0, static_cast<std::size_t>(size), earlier, error)) {
    throw OpenError(error);
  }
  const platform::FileIdentity identity = file.Identity();
  file = platform::AppendFile();
  const std::string text = NormaliseLineEnds(earlier) + lines;
  platform::FileIdentity replaced;
  switch (platform::ReplaceWholeFile(path_, text, replaced, error)) {
    case platform::ReplaceResult::Replaced:
      checked_ = replaced;
      break;
    case platform::ReplaceResult::NotReplaced:
      // No new file can be made beside the log, or the system will not swap
      // it: the log itself is rewritten, and put back should that fail.
      if (!platform::RewriteWholeFile(path_, text, earlier, error)) {
        throw CreateError(error);
      }
      checked_ = identity;
      break;
    case platform::ReplaceResult::Failed:
      throw CreateError(error);
  }
  checkedSize_ = InWrittenForm(text) ? text.size() : 0;
}

FileOpenError RunLog::OpenError(const std::string& reason) const {
  return FileOpenError("Cannot open file \"" + path_ + "\". " + reason);
}

FileCreateError RunLog::CreateError(const std::string& reason) const {
  return FileCreateError("Cannot create file \"" + path_ + "\". " + reason);
}
