#include "core/LibraryFiles.h"

#include <algorithm>

#include "platform/Platform.h"

namespace {

// Stamps compare unsigned, so a file dated 2044 or later stays the newest.
bool OlderStamp(const platform::StampedFile& a, const platform::StampedFile& b) {
  return a.stamp < b.stamp;
}

// The listed files that can be libraries.
std::vector<platform::StampedFile> Libraries(const std::string& folder, const std::string& prefix,
                                             const std::string& extension) {
  auto files = platform::ListFiles(folder, prefix, extension).value_or({});
  files.erase(std::remove_if(files.begin(), files.end(),
                             [](const auto& file) { return !IsLibraryName(file.name); }),
              files.end());
  return files;
}

}  // namespace

bool IsLibraryName(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    // C1 controls (U+0080..U+009F) are C2 80..C2 9F in UTF-8.
    const bool c1 = byte == 0xC2 && i + 1 < name.size() &&
                    static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(name[i + 1]) <= 0x9F;
    if (byte < 0x20 || byte == 0x7F || c1 || byte == '\\' || byte == '/') return false;
  }
  return true;
}

std::vector<platform::StampedFile>::const_iterator NewestListed(
    const std::vector<platform::StampedFile>& files) {
  return std::max_element(files.begin(), files.end(), OlderStamp);
}

std::string NewestFile(const std::string& folder, const std::string& prefix,
                       const std::string& extension) {
  const auto files = Libraries(folder, prefix, extension);
  const auto newest = NewestListed(files);
  return newest == files.end() ? std::string() : folder + newest->name;
}

std::vector<std::string> OlderFiles(const std::string& folder, const std::string& prefix,
                                    const std::string& extension) {
  const auto files = Libraries(folder, prefix, extension);
  const auto newest = NewestListed(files);
  std::vector<std::string> older;
  for (auto file = files.begin(); file != files.end(); ++file) {
    if (file != newest) older.push_back(folder + file->name);
  }
  return older;
}
