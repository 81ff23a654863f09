// Running the registration tool: start it hidden in its own folder, log the
// outcome and wait for it.
#pragma once

#include <string>
#include <vector>

class RunLog;

/// Starts program with arguments in the program's folder, hidden, logs
/// whether it started, waits until it ends and logs an exit code other than 0.
/// True when it started; how it ended does not count.
bool RunAndWait(RunLog& log, const std::string& program, const std::vector<std::string>& arguments);

/// The folder part of a file name: up to the last folder end, without a
/// trailing separator unless it follows a drive colon or another separator.
std::string FileFolder(const std::string& file);
