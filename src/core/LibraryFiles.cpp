#include "core/LibraryFiles.h"

#include <algorithm>

#include "platform/Platform.h"

namespace {

// Stamps compare unsigned, so a file dated 2044 or later stays the newest.
bool OlderStamp(const platform::StampedFile& a, const platform::StampedFile& b) {
  return a.stamp < b.stamp;
}

}  // namespace

std::vector<platform::StampedFile>::const_iterator NewestListed(
    const std::vector<platform::StampedFile>& files) {
  return std::max_element(files.begin(), files.end(), OlderStamp);
}

std::string NewestFile(const std::string& folder, const std::string& prefix,
                       const std::string& extension) {
  const auto files = platform::ListFiles(folder, prefix, extension).value_or({});
  const auto newest = NewestListed(files);
  return newest == files.end() ? std::string() : folder + newest->name;
}

std::vector<std::string> OlderFiles(const std::string& folder, const std::string& prefix,
                                    const std::string& extension) {
  const auto files = platform::ListFiles(folder, prefix, extension).value_or({});
  const auto newest = NewestListed(files);
  std::vector<std::string> older;
  for (auto file = files.begin(); file != files.end(); ++file) {
    if (file != newest) older.push_back(folder + file->name);
  }
  return older;
}
