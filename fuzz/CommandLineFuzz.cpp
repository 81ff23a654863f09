// Fuzzes the Windows command-line splitter; quoting each argument back must
// give a text that splits to the same arguments.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/Platform.h"

namespace {

std::string Quote(const std::string& arg) {
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto args =
      Platform::SplitCommandLine(std::string(reinterpret_cast<const char*>(data), size));
  std::string line;
  for (const auto& arg : args) line += " " + Quote(arg);
  if (Platform::SplitCommandLine(line) != args) std::abort();
  return 0;
}
