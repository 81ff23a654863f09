/*
 * Supplies the test helpers that need no system calls of their own: joining and splitting paths,
 * opening folders for the platform's removals, waiting for a path, and parsing logs and tool
 * records. The removals split a path into folder and name, hold the folder open, and pass both to
 * the platform layer.
 */
#include "TestSupport.h"

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/Platform.h"

namespace TestSupport {

std::string Join(const std::string& folder, const std::string& name) {
  return folder + platform::kPathSeparator + name;
}

// Throws where RemoveFileAt and RemoveTreeAt return the error, so a test that only needs the
// folder need not check. The explicit move is needed because *folder is an lvalue.
platform::Folder HeldFolder(const std::string& path) {
  auto folder = platform::Folder::Open(path);
  if (!folder) throw std::runtime_error("Cannot open " + path + ": " + folder.error().text);
  return std::move(*folder);
}

namespace {

// The folder that holds path, and path's last name there.
std::pair<std::string, std::string> FolderAndName(const std::string& path) {
  // With "/" as separator, "/a/b" gives "/a" and "b", "/a" gives "/" and "a", and "a" gives an
  // empty folder. The root keeps its separator, as cutting it off would leave no folder.
  const auto last = path.rfind(platform::kPathSeparator);
  if (last == std::string::npos) return {"", path};
  return {last == 0 ? path.substr(0, 1) : path.substr(0, last), path.substr(last + 1)};
}

}  // namespace

platform::Expected<platform::Removal> RemoveFileAt(const std::string& path) {
  const auto [folder, name] = FolderAndName(path);
  auto held = platform::Folder::Open(folder);
  if (!held) return held.error();
  return platform::RemoveFile(*held, name);
}

platform::Expected<platform::Removal> RemoveTreeAt(const std::string& path,
                                                   const platform::FileToKeep& keep) {
  const auto [folder, name] = FolderAndName(path);
  auto held = platform::Folder::Open(folder);
  if (!held) return held.error();
  return platform::RemoveTree(*held, name, keep);
}

std::string TempDir::operator/(const std::string& name) const { return Join(path_, name); }

std::string ProgramPath() { return Join(ExecutableDir(), LUMEDRIN_EXE_NAME); }
std::string StandInPath() { return Join(ExecutableDir(), STANDIN_EXE_NAME); }

void InstallStandIn(const std::string& destination) {
  WriteBytes(destination, ReadBytes(StandInPath()));
  // The copy carries only the bytes, so the right to run has to be given separately.
  MakeExecutable(destination);
}

bool WaitForPath(const std::string& path) {
  for (int i = 0; i < 300; ++i) {
    if (PathExists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // One last look, for a path that appeared during the final sleep; 300 waits of 100 ms make the
  // 30 s.
  return PathExists(path);
}

// A lone CR or LF stays inside its line. "a\r\n\r\nb" gives "a", "" and "b"; an empty text gives
// no lines.
std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// A "run" line opens a new list and the lines after it fill that list: "run", "x", "run" gives one
// list with "x" and one empty. Lines before the first "run" are dropped.
std::vector<std::vector<std::string>> StandInRuns(const std::string& recordFile) {
  std::vector<std::vector<std::string>> runs;
  std::istringstream in(ReadBytes(recordFile));
  std::string line;
  while (std::getline(in, line)) {
    if (line == "run") {
      runs.emplace_back();
    } else if (!runs.empty()) {
      runs.back().push_back(line);
    }
  }
  return runs;
}

void TestRegistry::SetString(const std::string& key, const std::string& name,
                             const std::string& text, std::uint32_t type) {
  // The zero is added as a one-character string, because the literal "\0" would be read as a C
  // string and append nothing.
  SetValue(key, name, type, text + std::string(1, '\0'));
}

}  // namespace TestSupport
