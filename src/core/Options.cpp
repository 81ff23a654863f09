/*
 * Sorts the command line in one pass: an argument either sets a field of RunOptions or goes to
 * rest unchanged. Switches written with a slash match in any case, and ValueOf splits off the
 * value behind a colon. The first value that cannot be taken ends the pass with an error text; a
 * switch given twice keeps the later value.
 */
#include "core/Options.h"

#include <algorithm>
#include <string_view>

#include "platform/Platform.h"

namespace {

// The usage and the error text in ReadOptions spell this number out, so all three have to change
// together.
constexpr std::uint32_t kLongestTimeLimit = 86400;

// ASCII case folding: switches match the same in every locale.
bool SameLetters(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

// The value after name (which ends in ':') when argument is that switch.
std::optional<std::string_view> ValueOf(std::string_view argument, std::string_view name) {
  // The length is checked first, so a shorter argument such as "/time" is no match.
  if (argument.size() < name.size() || !SameLetters(argument.substr(0, name.size()), name)) {
    return std::nullopt;
  }
  return argument.substr(name.size());
}

// Digits only, 1 to the longest limit: no sign, blank or fraction.
std::optional<std::uint32_t> Seconds(std::string_view text) {
  // Nine digits reach at most 999999999, so the sum below cannot overflow 32 bits. Leading zeros
  // count towards the nine.
  if (text.empty() || text.size() > 9) return std::nullopt;
  std::uint32_t seconds = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // "90" goes 0, 9, 90.
    seconds = seconds * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (seconds < 1 || seconds > kLongestTimeLimit) return std::nullopt;
  return seconds;
}

}  // namespace

const char kUsage[] =
    "Registers the newest Vellicor library with the runtime's registration tool, or\r\n"
    "retires the older ones.\r\n"
    "\r\n"
    "Lumedrin [/u] [/status] [/timeout:<seconds>] [/log:<file>] [/tee]\r\n"
    "\r\n"
    "  (none)             registers the newest Vellicor*.dll in the library folder\r\n"
    "  /u                 unregisters and deletes every older Vellicor*.dll, then\r\n"
    "                     removes the runtime folder Vellicor_mcr beside them\r\n"
    "  /status            ends with a status that says how the run went (0, 2, 3,\r\n"
    "                     4, 5 or 3010) instead of 0\r\n"
    "  /timeout:<seconds> ends each tool run, with everything it started, after\r\n"
    "                     1 to 86400 seconds, as a tool that failed\r\n"
    "  /log:<file>        writes the log to file instead of Lumedrin.log in the\r\n"
    "                     folder the run starts in\r\n"
    "  /tee               writes each log line to standard output as well\r\n"
    "  /?                 shows this and does nothing else\r\n";

platform::Expected<RunOptions, std::string> ReadOptions(const std::vector<std::string>& arguments) {
  RunOptions options;
  for (const auto& argument : arguments) {
    if (SameLetters(argument, "/tee")) {
      options.tee = true;
    } else if (SameLetters(argument, "/?") || SameLetters(argument, "/help") ||
               (*platform::kLongHelpSwitch != '\0' && argument == platform::kLongHelpSwitch)) {
      options.usage = true;
    } else if (const auto limit = ValueOf(argument, "/timeout:")) {
      options.toolTimeLimit = Seconds(*limit);
      if (!options.toolTimeLimit) {
        return "Invalid time limit \"" + argument +
               "\": a whole number of seconds from 1 to 86400 is expected";
      }
    } else if (const auto file = ValueOf(argument, "/log:")) {
      // An empty logFile stands for the default log, so an empty name is refused here rather than
      // stored.
      if (file->empty()) return std::string("No log file named in \"/log:\"");
      options.logFile = std::string(*file);
    } else {
      // Unknown switches land here too, without an error. With "/tee /u", rest starts with "/u",
      // where SelectMode looks for it.
      options.rest.push_back(argument);
    }
  }
  return options;
}
