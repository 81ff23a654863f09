// Choice of library files by last-write time.
#pragma once

#include <string>
#include <vector>

#include "support/CommonTypes.h"

using TSearchRecArray = std::vector<Platform::SearchRec>;

/// folder + the name of the newest entry matching folder + prefix*.extension;
/// empty when nothing matches. Equal stamps: the first found is the newest.
std::string GetNewestFile(const std::string& folder, const std::string& prefix,
                          const std::string& extension);
/// folder + name of every matching entry but the newest, in search order.
std::vector<std::string> GetOlderFiles(const std::string& folder, const std::string& prefix,
                                       const std::string& extension);
/// The key by which stamps are ordered: a signed compare of keys is an unsigned
/// compare of stamps, so files dated 2044 and later stay the newest.
std::int32_t StampOrderKey(std::int32_t stamp);
