// The two things a run does with the library: register the newest file, or
// retire the older ones and the library's runtime folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class RunLog;
class RunOutcome;

/// Has the registration tool in libraryFolder register the newest library
/// file; notes in outcome what kept it from doing so.
void RegisterNewest(const std::string& libraryFolder, RunLog& log, RunOutcome& outcome,
                    std::optional<std::uint32_t> toolTimeLimit = std::nullopt);
/// Has the tool unregister each older library file and deletes it, then
/// removes the library's runtime folder; notes in outcome what failed and
/// what waits for the next restart. Stops at the first file the tool could
/// not be started for. toolTimeLimit: the limit for each tool run, in seconds.
void RetireOlder(const std::string& libraryFolder, RunLog& log, RunOutcome& outcome,
                 std::optional<std::uint32_t> toolTimeLimit = std::nullopt);
