// The two things a run does: register the newest library file, or retire the
// older ones and the library's runtime folder.
#pragma once

#include <string>

/// Removes a folder with everything in it, silently and for good.
bool DeleteDirectory(const std::string& path);
/// The register or unregister path, after UnregisterMode, on libraryFolder.
void RunModePath(const std::string& libraryFolder);
