// Fuzzes the log reader: any bytes split into lines, the lines' text is exactly
// the lines written back, and reading that text again gives the same lines.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/RunLog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string contents(reinterpret_cast<const char*>(data), size);
  const TLogLines lines = ReadLogLines(contents);
  std::string written;
  for (std::size_t i = 0; i < LineCount(lines); ++i) {
    const std::string_view line = LineAt(lines, i);
    if (line.find_first_of("\r\n") != std::string_view::npos) std::abort();
    written.append(line).append("\r\n");
  }
  if (written != lines.Text) std::abort();
  std::string again = written;
  const TLogLines reread = ReadLogLines(again);
  if (reread.Text != lines.Text || reread.Starts != lines.Starts || !again.empty()) std::abort();
  return 0;
}
