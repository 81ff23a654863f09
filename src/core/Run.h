// The program's one run, from the command line to the exit status.
#pragma once

#include <string>
#include <vector>

class RunLog;

enum class Mode { Register, Unregister };

/// Unregister when the first argument (program name excluded) is exactly
/// "/u" or "/U"; register otherwise.
Mode SelectMode(const std::vector<std::string>& arguments);
/// One run: log the mode, enter the runtime folder, extend the search path,
/// find the library folder and register or retire.
void RunRegistration(Mode mode, RunLog& log);
/// The whole program: the run in the log of the folder it was started from,
/// or the report of the error that ended it. Returns the exit status.
int RunFromCommandLine(const std::vector<std::string>& arguments);
