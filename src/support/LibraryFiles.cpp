/*
 * Lists the files matching a folder, prefix and extension and separates the newest from the rest.
 * Both lookups make their own listing through Collect and let IndexOfMax pick the winner, so a
 * file added between two calls can change which one is newest.
 */
#include "support/LibraryFiles.h"

#include "support/MatheModul.h"

namespace {

struct Candidates {
  // Times[i] belongs to Entries[i]: an index found in one is used in the other.
  TIArray Times;
  TSearchRecArray Entries;
};

Candidates Collect(const std::string& folder, const std::string& prefix,
                   const std::string& extension) {
  Candidates found;
  found.Entries = Platform::FindEntries(folder + prefix + "*" + "." + extension);
  found.Times.reserve(found.Entries.size());
  for (const auto& entry : found.Entries) found.Times.push_back(StampOrderKey(entry.Time));
  return found;
}

}  // namespace

std::int32_t StampOrderKey(std::int32_t stamp) {
  // Flipping the top bit turns 0x7FFFFFFF into -1 and 0x80000000 into 0, so the later stamp still
  // compares greater.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(stamp) ^ 0x80000000U);
}

std::string GetNewestFile(const std::string& folder, const std::string& prefix,
                          const std::string& extension) {
  const Candidates found = Collect(folder, prefix, extension);
  const std::int32_t newest = IndexOfMax(found.Times);
  return newest >= 0 ? folder + found.Entries[static_cast<std::size_t>(newest)].Name
                     : std::string();
}

std::vector<std::string> GetOlderFiles(const std::string& folder, const std::string& prefix,
                                       const std::string& extension) {
  const Candidates found = Collect(folder, prefix, extension);
  const std::int32_t newest = IndexOfMax(found.Times);
  std::vector<std::string> older;
  for (std::size_t i = 0; i < found.Entries.size(); ++i) {
    if (static_cast<std::int32_t>(i) != newest) older.push_back(folder + found.Entries[i].Name);
  }
  return older;
}
