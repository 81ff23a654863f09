/*
 * Narrows a folder listing to names that can be libraries, then splits that list by write stamp
 * into the newest file and the rest. Both halves are worked out through NewestListed, so for one
 * and the same list the file given as newest is not among the older ones. Nothing is kept between
 * calls.
 */
#include "core/LibraryFiles.h"

#include <algorithm>

#include "platform/Platform.h"

namespace {

// Stamps compare unsigned, so a file dated 2044 or later stays the newest.
bool OlderStamp(const platform::StampedFile& a, const platform::StampedFile& b) {
  return a.stamp < b.stamp;
}

}  // namespace

bool IsLibraryName(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    // C1 controls (U+0080..U+009F) are C2 80..C2 9F in UTF-8.
    const bool c1 = byte == 0xC2 && i + 1 < name.size() &&
                    static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(name[i + 1]) <= 0x9F;
    // Looking at single bytes is enough: in UTF-8 the bytes of a multi-byte character are 0x80 or
    // above, so none of them can pass for a separator.
    if (byte < 0x20 || byte == 0x7F || c1 || byte == '\\' || byte == '/') return false;
  }
  return true;
}

platform::Expected<std::vector<platform::StampedFile>> ListLibraries(const platform::Folder& folder,
                                                                     const std::string& prefix,
                                                                     const std::string& extension) {
  auto files = platform::ListFiles(folder, prefix, extension);
  if (!files) return files;
  files->erase(std::remove_if(files->begin(), files->end(),
                              [](const auto& file) { return !IsLibraryName(file.name); }),
               files->end());
  return files;
}

std::vector<platform::StampedFile>::const_iterator NewestListed(
    const std::vector<platform::StampedFile>& files) {
  return std::max_element(files.begin(), files.end(), OlderStamp);
}

std::string NewestFile(const std::string& folder,
                       const std::vector<platform::StampedFile>& libraries) {
  const auto newest = NewestListed(libraries);
  return newest == libraries.end() ? std::string() : folder + newest->name;
}

std::vector<std::string> OlderFiles(const std::vector<platform::StampedFile>& libraries) {
  const auto newest = NewestListed(libraries);
  std::vector<std::string> older;
  for (auto file = libraries.begin(); file != libraries.end(); ++file) {
    // Compares positions, not stamps: with stamps 5, 9, 9 the second file is the newest and the
    // third still counts as older.
    if (file != newest) older.push_back(file->name);
  }
  return older;
}
