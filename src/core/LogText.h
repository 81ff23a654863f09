// Every text a run writes to its log, in the order a run meets them. People
// and scripts read these lines: they stay exactly as they are, spelling
// included.
#pragma once

namespace log_text {

inline constexpr char kStartLogging[] = "Start logging: ";
inline constexpr char kRegistering[] = "Registering";
inline constexpr char kUnregistering[] = "Unregistering";
inline constexpr char kSetCurrentDir[] = "Set current dir: ";
inline constexpr char kReadLibraryFolder[] = "Read curve fit dir: ";
/// "ERROR listing folder: <folder> <the system's text>", for a folder that is there.
inline constexpr char kListingFailed[] = "ERROR listing folder: ";

inline constexpr char kNewestLibrary[] = "Get latest curvefit dll: ";
inline constexpr char kNoLibrary[] = "No dll found! Exit!!";
inline constexpr char kCallRegistering[] = "Call registering: ";
inline constexpr char kRegisteringFailed[] = "Call registering failed!";

inline constexpr char kOlderLibraries[] = "Get all old curvefit dlls.";
inline constexpr char kNoOlderLibrary[] = "No old dll found! Exit!!";
inline constexpr char kOlderLibrary[] = "File: ";
inline constexpr char kCallUnregistering[] = "Call unregistering: ";
inline constexpr char kUnregisteringFailed[] = "Call unregistering failed!";
/// "File <path> deleted".
inline constexpr char kFileDeletedBefore[] = "File ";
inline constexpr char kDeletedAfter[] = " deleted";
inline constexpr char kFileNotDeleted[] = "ERROR deleting file: ";
/// "File <path> will be deleted at the next restart", and the same for "Directory <path>".
inline constexpr char kAtRestartAfter[] = " will be deleted at the next restart";
/// "Directory <path> deleted".
inline constexpr char kFolderDeletedBefore[] = "Directory ";
inline constexpr char kFolderNotDeleted[] = "ERROR deleting Directory: ";

/// "ERROR folder moved, nothing more done: <folder>", where the library
/// folder's name no longer leads to the folder the run listed.
inline constexpr char kFolderMoved[] = "ERROR folder moved, nothing more done: ";

/// The tool launcher's lines.
inline constexpr char kToolNotFound[] = "ExecAndWait: File not found: ";
inline constexpr char kStartedUnicode[] = "ShellExecuteExW result: ";
inline constexpr char kStarted[] = "succeded";
inline constexpr char kNotStarted[] = "failed";
inline constexpr char kToolExitCode[] = "Tool exit code: ";
/// With a time limit (/timeout:), the tool is started by CreateProcessW: its
/// line names that call. "Tool ended at its time limit: <N> seconds" once
/// the tool and what it started were ended there.
inline constexpr char kStartedTogether[] = "CreateProcessW result: ";
inline constexpr char kTimeLimitBefore[] = "Tool ended at its time limit: ";
inline constexpr char kTimeLimitAfter[] = " seconds";

/// The run's last line, when its caller asked for the status (/status).
inline constexpr char kExitStatus[] = "Exit status: ";

}  // namespace log_text
