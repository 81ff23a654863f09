// Reader for registry files in the regedit export format (REGEDIT4 and
// version 5.00), which the POSIX build uses in place of the registry.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace platform {

struct RegistryFileValue {
  std::uint32_t Type = 0;
  /// String types as UTF-8 with a terminating zero; other types as stored.
  std::vector<std::uint8_t> Data;
};

/// Keys below HKEY_LOCAL_MACHINE by lower-cased path without a leading
/// backslash ("software\\corvanta"); each maps lower-cased value names to
/// values. Parents of a listed key exist too.
using RegistryFileKeys = std::map<std::string, std::map<std::string, RegistryFileValue>>;

/// Parses a whole file's bytes. Lines that cannot be read are skipped, and so
/// is a key more than 512 levels deep, which Windows cannot hold; a file
/// without a known first line holds no key.
RegistryFileKeys ParseRegistryFile(const std::string& bytes);

}  // namespace platform
