// The Windows command-line split, as the oracle that the tests and the
// fuzzer check the program's quoting against.
#include "CommandLineSplit.h"

#include <algorithm>

namespace TestSupport {

std::vector<std::string> SplitCommandLine(std::string_view text) {
  std::vector<std::string> args;
  std::string current;
  bool inArgument = false;
  bool quoted = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (!quoted && (c == ' ' || c == '\t')) {
      if (inArgument) args.push_back(current);
      current.clear();
      inArgument = false;
      ++i;
      continue;
    }
    inArgument = true;
    if (c == '\\') {
      const std::size_t runEnd = std::min(text.find_first_not_of('\\', i), text.size());
      const std::size_t run = runEnd - i;
      i = runEnd;
      if (i < text.size() && text[i] == '"') {
        // 2n backslashes before a quote give n and the quote toggles;
        // 2n+1 give n and a literal quote.
        current.append(run / 2, '\\');
        if (run % 2 == 1) {
          current += '"';
          ++i;
        }
      } else {
        current.append(run, '\\');
      }
      continue;
    }
    if (c == '"') {
      if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
        current += '"';  // "" inside quotes is a literal quote
        i += 2;
        continue;
      }
      quoted = !quoted;
      ++i;
      continue;
    }
    current += c;
    ++i;
  }
  if (inArgument) args.push_back(current);
  return args;
}

}  // namespace TestSupport
