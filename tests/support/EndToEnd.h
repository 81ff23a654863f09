// The fixture of the end-to-end tests: the built program run as a user runs
// it, from a start folder, with a Program Files tree, a library folder, the
// stand-in tool and the registry, each test in folders of its own.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/Platform.h"

namespace TestSupport {

/// The registry key whose CurveFitDir value names the library folder.
extern const char kEvalApp[];

/// The runtime folder below a Program Files folder.
std::string RuntimeBelow(const std::string& programFiles);
/// A library folder below base past the old path limit (MAX_PATH), where
/// Wine's GetFinalPathNameByHandleW answers nothing: four levels of 61 characters.
std::string LongFolder(const std::string& base);
/// Waits (up to about 60 s) until the stand-in tool has recorded count runs.
bool WaitForToolRuns(const std::string& record, std::size_t count);
/// a followed by b.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b);

class EndToEnd : public ::testing::Test {
 protected:
  using Env = std::map<std::string, std::string>;

  /// Makes the start folder, and the library folder with its runtime folder
  /// (Vellicor_mcr) holding one file.
  void SetUp() override;

  // What the system does, where the platforms differ.

  /// True on POSIX: no drive letters, short names, sharing modes or restarts,
  /// and a file in use or read-only is deleted from a folder that may be written.
  static bool OnPosix();
  /// The Program Files folder the program uses when the ProgramFiles variable
  /// holds variable: POSIX takes the variable, Windows names its own folder.
  static std::string ProgramFilesUsed(const std::string& variable);
  /// A folder that holds the system's own libraries: C:\Windows on Windows,
  /// the test's root folder on POSIX, where no program may be harmed.
  std::string SystemFolder() const;
  /// A UTF-8 (or WTF-8) text as the log shows it. POSIX writes it as it is;
  /// Windows writes the log in the ANSI code page (1252 in the tests), where
  /// every character outside ASCII that the tests use becomes "?".
  static std::string ShownInLog(const std::string& text);
  /// True where a link inside the runtime folder stays, and the folder with
  /// it: Wine opens what a link points to, never the link itself, so it cannot
  /// delete the link (and never deletes its target).
  static bool LinksAreLeft();
  /// The last line of a retire run whose runtime folder holds a link.
  static std::string EndOfRetiringFolderWithALink(const std::string& runtimeFolder);
  /// Loads a registry file written by `reg export` into the registry the
  /// program reads: on POSIX the file is named to the program in env, on
  /// Windows `reg import` loads it. False when that fails.
  static bool LoadRegistryFile(const std::string& path, Env& env);

  // Arranging and running.

  std::string Lf() const { return library_ + platform::kPathSeparator; }
  void PointRegistryAtLibrary();
  void InstallTool(const std::string& folder);
  /// A library file named name in folder, last written on 1 April of year.
  std::string AddLibrary(const std::string& folder, const std::string& name, int year);

  /// Runs the program from the start folder (or from startFolder) with the
  /// test's registry, Program Files and the stand-in's record.
  RunResult Run(const std::vector<std::string>& args, const Env& env = {});
  RunResult RunFrom(const std::string& startFolder, const std::vector<std::string>& args,
                    const Env& env = {});
  /// The environment Run gives the program, without the stand-in's record.
  Env ProgramEnv() const;

  /// The last run's lines in the start folder's log (or startFolder's), after
  /// the section's blank and "Start logging: " lines.
  std::vector<std::string> RunLines() const;
  std::vector<std::string> RunLinesIn(const std::string& startFolder) const;
  /// Clears the log, so that RunLines gives the next run's lines.
  void ClearLog() const;

  /// The first lines of every run: its mode, the runtime folder and the setting.
  std::vector<std::string> Head(const std::string& mode, const std::string& libraryFolder) const;
  /// What the tool was asked to do, run by run.
  std::vector<std::vector<std::string>> ToolRuns() const;
  /// Registers, then retires, as a setup runs the program, each run ending
  /// with 0; what the tool was asked to do, run by run.
  std::vector<std::vector<std::string>> RegisterThenRetire(const Env& env = {});
  std::vector<std::vector<std::string>> RegisterThenRetireFrom(const std::string& startFolder,
                                                               const Env& env = {});

  TempDir root_;
  TestRegistry registry_;
  const std::string start_ = root_ / "start";
  const std::string library_ = root_ / "Library Folder";
  const std::string programFilesEnv_ = root_ / "Program Files";
  const std::string record_ = root_ / "record.txt";
  const std::string programFiles_ = ProgramFilesUsed(programFilesEnv_);
  const std::string runtime_ = RuntimeBelow(programFiles_);
};

}  // namespace TestSupport
