// The program's entry and its one run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// True when the arguments (program name excluded) select unregister mode:
/// the first one is exactly "/u" or "/U".
bool SelectsUnregister(const std::vector<std::string>& arguments);
/// SHGetFolderPathA's folder for csidl; empty unless the call returns S_OK.
std::string GetShellFolder(std::int32_t csidl);
std::string GetProgramFilesDir();
/// One run: log the mode, enter the runtime folder, extend PATH, find the
/// library folder and follow the mode's path.
void RunRegistration();
/// The entry: choose the mode, run, and report an escaping error on standard
/// error. Returns the exit status.
int LumedrinMain(int argc, char** argv);
/// The report of an escaping error, before conversion to the OEM code page.
std::string FormatErrorReport(const std::string& className, const std::string& module,
                              std::uintptr_t offset, const std::string& message);
