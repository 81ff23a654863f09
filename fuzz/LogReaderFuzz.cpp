// Fuzzes the log reader: any bytes split into lines, and the lines written back
// (as the log writes them) split again to the same lines.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/RunLog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto lines = SplitLogText(text);
  std::string written;
  for (const auto& line : lines) {
    if (line.find_first_of("\r\n") != std::string::npos) std::abort();
    written += line + "\r\n";
  }
  if (SplitLogText(written) != lines) std::abort();
  return 0;
}
