// The two things a run does with the library: register the newest file, or
// retire the older ones and the library's runtime folder.
#pragma once

#include <string>

class RunLog;

/// Has the registration tool in libraryFolder register the newest library file.
void RegisterNewest(const std::string& libraryFolder, RunLog& log);
/// Has the tool unregister each older library file and deletes it, then
/// removes the library's runtime folder. Stops at the first file the tool
/// could not be started for.
void RetireOlder(const std::string& libraryFolder, RunLog& log);
