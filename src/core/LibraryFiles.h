// Which library files are current and which are old, by last-write time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Platform.h"

/// False for a listed name that holds a path separator ('\' or '/') or a
/// control character: joined to its folder it would name another file, or
/// none, so it is never a library.
bool IsLibraryName(std::string_view name);

/// The library files in folder: the files prefix*.extension whose names can
/// be libraries, as listed; an error when the folder cannot be listed.
platform::Expected<std::vector<platform::StampedFile>> ListLibraries(const platform::Folder& folder,
                                                                     const std::string& prefix,
                                                                     const std::string& extension);
/// The newest of files as listed: the latest stamp, of equal stamps the first
/// listed; files.end() when there are none.
std::vector<platform::StampedFile>::const_iterator NewestListed(
    const std::vector<platform::StampedFile>& files);

/// folder + the name of the newest of libraries (as ListLibraries gives them);
/// empty when there are none. Of equal stamps the first listed is the newest.
std::string NewestFile(const std::string& folder,
                       const std::vector<platform::StampedFile>& libraries);
/// The name of every one of libraries but the newest, in the listed order.
std::vector<std::string> OlderFiles(const std::vector<platform::StampedFile>& libraries);
