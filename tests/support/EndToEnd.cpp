#include "EndToEnd.h"

#include <gmock/gmock.h>

#include <chrono>
#include <thread>

namespace TestSupport {

const char kEvalApp[] = "SOFTWARE\\Corvanta\\Quarvel\\1\\EvalApp";

std::string RuntimeBelow(const std::string& programFiles) {
  return Join(Join(Join(Join(Join(programFiles, "MathWorks"), "MATLAB Component Runtime"), "v72"),
                   "runtime"),
              "win32");
}

// Adds 253 characters to base: 5 for the separator and "long", then four times 62 for a separator,
// 60 letters and a digit. It only builds the path and creates nothing.
std::string LongFolder(const std::string& base) {
  std::string folder = Join(base, "long");
  for (int i = 0; i < 4; ++i) folder = Join(folder, std::string(60, 'l') + std::to_string(i));
  return folder;
}

// Polls 3000 times, 20 ms apart. A run counts as soon as its "run" line is in the record, so the
// lines that follow it may still be on their way.
bool WaitForToolRuns(const std::string& record, std::size_t count) {
  for (int i = 0; i < 3000; ++i) {
    if (PathExists(record) && StandInRuns(record).size() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void EndToEnd::SetUp() {
  MakeDir(start_);
  MakeDir(library_);
  MakeDir(Join(library_, "Vellicor_mcr"));
  WriteBytes(Join(Join(library_, "Vellicor_mcr"), "runtime.bin"), "data");
  MakeDir(runtime_);
}

bool EndToEnd::OnPosix() { return platform::kPathSeparator == '/'; }

std::string EndToEnd::ProgramFilesUsed(const std::string& variable) {
  return OnPosix() ? variable : "C:\\Program Files";
}

std::string EndToEnd::SystemFolder() const { return OnPosix() ? root_.Path() : "C:\\Windows"; }

std::string EndToEnd::ShownInLog(const std::string& text) {
  if (OnPosix()) return text;
  std::string shown;
  for (const char c : text) {
    // Where char is signed, a byte above 0x7F would be negative and pass for ASCII in the test
    // below.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      // Continuation bytes (10xxxxxx) add nothing, so a character gives one "?" whatever its
      // length: for C3 BC, C3 writes it and BC is dropped.
      shown += c;
    } else if ((byte & 0xC0) != 0x80) {  // the first byte of a character
      shown += '?';
    }
  }
  return shown;
}

bool EndToEnd::LinksAreLeft() { return UnderWine(); }

std::string EndToEnd::EndOfRetiringFolderWithALink(const std::string& runtimeFolder) {
  return LinksAreLeft() ? "ERROR deleting Directory: " + runtimeFolder
                        : "Directory " + runtimeFolder + " deleted";
}

// On POSIX only env changes, so the caller must pass that env on to Run for the file to be seen;
// true does not mean there that the file could be read.
bool EndToEnd::LoadRegistryFile(const std::string& path, Env& env) {
  // On POSIX the test's own registry file is named to the program in the
  // same variable, which the program's environment then overrides.
  if (OnPosix()) {
    env["LUMEDRIN_REGISTRY"] = path;
    return true;
  }
  return ImportRegistryFile(path);
}

void EndToEnd::PointRegistryAtLibrary() { registry_.SetString(kEvalApp, "CurveFitDir", library_); }

void EndToEnd::InstallTool(const std::string& folder) {
  InstallStandIn(Join(folder, "mwregsvr.exe"));
}

std::string EndToEnd::AddLibrary(const std::string& folder, const std::string& name, int year) {
  std::string path = Join(folder, name);
  WriteBytes(path, "library " + name);
  // Set after the write, because writing the file would renew its time.
  SetLocalWriteTime(path, year, 4, 1, 9, 30, 0);
  return path;
}

EndToEnd::Env EndToEnd::ProgramEnv() const {
  auto all = registry_.ChildEnv();
  all["ProgramFiles"] = programFilesEnv_;
  return all;
}

RunResult EndToEnd::Run(const std::vector<std::string>& args, const Env& env) {
  return RunFrom(start_, args, env);
}

RunResult EndToEnd::RunFrom(const std::string& startFolder, const std::vector<std::string>& args,
                            const Env& env) {
  auto all = ProgramEnv();
  all["STANDIN_RECORD"] = record_;
  // The caller's entries go in last and so win over the test's own, which lets a test replace the
  // registry file, ProgramFiles or the record.
  for (const auto& [name, value] : env) all[name] = value;
  return RunProgram(ProgramPath(), args, startFolder, all);
}

std::vector<std::string> EndToEnd::RunLines() const { return RunLinesIn(start_); }

std::vector<std::string> EndToEnd::RunLinesIn(const std::string& startFolder) const {
  const auto lines = CrLfLines(ReadBytes(Join(startFolder, "Lumedrin.log")));
  // EXPECT is used because ASSERT cannot stand in a function that returns a value; the check below
  // then keeps a short log from being indexed past its end.
  EXPECT_GE(lines.size(), 2U);
  if (lines.size() < 2) return {};
  EXPECT_EQ(lines[0], "");
  EXPECT_THAT(lines[1], ::testing::StartsWith("Start logging: "));
  // Only the first two lines of the whole log are dropped, so a second section in the same log
  // would show its own heading among the lines.
  return std::vector<std::string>(lines.begin() + 2, lines.end());
}

void EndToEnd::ClearLog() const { WriteBytes(Join(start_, "Lumedrin.log"), ""); }

std::vector<std::string> EndToEnd::Head(const std::string& mode,
                                        const std::string& libraryFolder) const {
  return {mode, "Set current dir: " + runtime_, "Read curve fit dir: " + libraryFolder};
}

std::vector<std::vector<std::string>> EndToEnd::ToolRuns() const { return StandInRuns(record_); }

std::vector<std::vector<std::string>> EndToEnd::RegisterThenRetire(const Env& env) {
  return RegisterThenRetireFrom(start_, env);
}

// No argument registers and "/u" retires, in that order. The result comes from the whole of
// record_, so runs recorded earlier in the test are in it too.
std::vector<std::vector<std::string>> EndToEnd::RegisterThenRetireFrom(
    const std::string& startFolder, const Env& env) {
  EXPECT_EQ(RunFrom(startFolder, {}, env).ExitCode, 0);
  EXPECT_EQ(RunFrom(startFolder, {"/u"}, env).ExitCode, 0);
  return ToolRuns();
}

}  // namespace TestSupport
