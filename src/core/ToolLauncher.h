// Running the registration tool: start it hidden in its own folder, log the
// outcome and wait for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class RunLog;

/// How a run of the tool went.
struct ToolRun {
  enum class Start { NotFound, NotStarted, Started };
  Start start = Start::NotFound;
  /// The tool's exit code once it ended; none when it could not be read.
  std::optional<std::uint32_t> exitCode;
};

/// Starts program with arguments in the program's folder, hidden, logs
/// whether it started, waits until it ends and logs an exit code other than 0.
/// With a time limit, the tool and what it starts are ended at the limit, and
/// that is logged instead; the run gets no exit code then.
ToolRun RunAndWait(RunLog& log, const std::string& program,
                   const std::vector<std::string>& arguments,
                   std::optional<std::uint32_t> timeLimit = std::nullopt);
/// The folder part of a file name: up to the last folder end, without a
/// trailing separator unless it follows a drive colon or another separator.
std::string FileFolder(const std::string& file);
