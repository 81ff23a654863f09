// Fuzzes the registry file reader with arbitrary file contents.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/posix/RegistryFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto keys =
      platform::ParseRegistryFile(std::string(reinterpret_cast<const char*>(data), size));
  for (const auto& [path, values] : keys) {
    // Paths are lower case, relative to the root key, at most 512 levels deep,
    // and their parents exist.
    if (!path.empty() && path.front() == '\\') std::abort();
    for (const char c : path) {
      if (c >= 'A' && c <= 'Z') std::abort();
    }
    if (std::count(path.begin(), path.end(), '\\') >= 512) std::abort();
    const auto parent = path.rfind('\\');
    if (parent != std::string::npos && keys.count(path.substr(0, parent)) == 0) std::abort();
    (void)values;
  }
  return 0;
}
