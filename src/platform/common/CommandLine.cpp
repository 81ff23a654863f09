// The Windows command-line text of the tool's arguments, shared by both
// builds: Windows hands it to the tool, and both builds write it to the log.
#include <algorithm>

#include "platform/Platform.h"

namespace platform {

std::string QuoteArgument(std::string_view argument) {
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
    } else {
      if (c == '"') quoted.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    quoted += c;
  }
  quoted.append(backslashes, '\\');
  return quoted + "\"";
}

namespace {

bool IsSwitch(std::string_view argument) {
  return argument.size() > 1 && argument[0] == '/' &&
         std::all_of(argument.begin() + 1, argument.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

}  // namespace

std::string CommandLineText(const std::vector<std::string>& arguments) {
  std::string text;
  for (const auto& argument : arguments) {
    text += ' ';
    text += IsSwitch(argument) ? argument : QuoteArgument(argument);
  }
  return text;
}

}  // namespace platform
