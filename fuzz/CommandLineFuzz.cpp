// Fuzzes the Windows command-line splitter; quoting each argument back, and
// the tool's command-line text, must give a text that splits to the same arguments.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "CommandLineSplit.h"
#include "platform/Platform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto args =
      TestSupport::SplitCommandLine(std::string(reinterpret_cast<const char*>(data), size));
  std::string line;
  for (const auto& arg : args) line += " " + platform::QuoteArgument(arg);
  if (TestSupport::SplitCommandLine(line) != args) std::abort();
  if (TestSupport::SplitCommandLine(platform::CommandLineText(args)) != args) std::abort();
  return 0;
}
