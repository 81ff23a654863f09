// The switches a caller may give anywhere on the command line. They are taken
// out first; the mode and /status are then read from what is left, exactly as
// without them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Expected.h"

struct RunOptions {
  /// A limit for each tool run, in seconds; none: each is waited for to its end.
  std::optional<std::uint32_t> toolTimeLimit;
  /// The log file as the caller named it; empty: Lumedrin.log in the start folder.
  std::string logFile;
  /// Each log line also on standard output.
  bool tee = false;
  /// The usage was asked for: nothing else is done.
  bool usage = false;
  /// The arguments that are none of these, in their order.
  std::vector<std::string> rest;
};

/// Takes the switches out of arguments: "/timeout:<seconds>" (1 to 86400),
/// "/log:<file>", "/tee", and "/?" or "/help" (and where programs answer it,
/// "--help"), their names in any case. A value that cannot be taken is an
/// error, whose text says why.
platform::Expected<RunOptions, std::string> ReadOptions(const std::vector<std::string>& arguments);

/// The usage, as "/?" shows it.
extern const char kUsage[];
