// The Windows command-line split, for the tests and the fuzzer only: the
// program joins arguments into a command line, and never splits one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace TestSupport {

/// Splits a command-line text by the Windows rules: blanks separate, double
/// quotes group and are dropped, backslashes before a quote as Windows reads them.
std::vector<std::string> SplitCommandLine(std::string_view text);

}  // namespace TestSupport
