// The program's one run, from the command line to the exit status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/RunOutcome.h"

class RunLog;

enum class Mode { Register, Unregister };

/// Unregister when the first argument (program name excluded) is exactly
/// "/u" or "/U"; register otherwise.
Mode SelectMode(const std::vector<std::string>& arguments);
/// True when the first or the second argument is "/status", in any case: the
/// run then ends with the status that says how it went (ExitStatus), and logs it.
bool StatusRequested(const std::vector<std::string>& arguments);
/// One run: log the mode, enter the runtime folder, extend the search path,
/// find the library folder and register or retire. Gives back how it went.
RunOutcome RunRegistration(Mode mode, RunLog& log,
                           std::optional<std::uint32_t> toolTimeLimit = std::nullopt);
/// The whole program: the switches taken out (ReadOptions), the run in the
/// log of the folder it was started from (or the one /log: names), or the
/// report of the error that ended it; "/?" shows the usage alone. Returns the exit status: 1 after
/// that error, else 0, or with /status the run's ExitStatus.
int RunFromCommandLine(const std::vector<std::string>& arguments);
