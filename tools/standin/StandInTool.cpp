// Stand-in for the runtime's registration tool, for tests and the demonstration.
// It appends what it was given to the file named by STANDIN_RECORD, sleeps
// STANDIN_SLEEP_MS milliseconds, deletes the file named by STANDIN_REMOVE (as
// a tool that tidies up after itself would), renames STANDIN_MOVE to
// STANDIN_MOVE_TO (a tool that moves its caller's folder away), creates the
// file named by STANDIN_DONE and exits with STANDIN_EXIT.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/Platform.h"

namespace {

long NumberSetting(const char* name) {
  return std::strtol(platform::EnvironmentValue(name).c_str(), nullptr, 10);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string record = platform::EnvironmentValue("STANDIN_RECORD");
  if (!record.empty()) {
    std::ofstream out(record, std::ios::app | std::ios::binary);
    out << "run\n";
    for (const auto& argument : platform::ProgramArguments(argc, argv)) {
      out << "arg=" << argument << "\n";
    }
    out << "cwd=" << platform::CurrentFolder().value_or("") << "\n";
    out << "path=" << platform::EnvironmentValue("PATH") << "\n";
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(NumberSetting("STANDIN_SLEEP_MS")));
  const std::string remove = platform::EnvironmentValue("STANDIN_REMOVE");
  if (!remove.empty()) (void)platform::RemoveFile(remove);
  const std::string move = platform::EnvironmentValue("STANDIN_MOVE");
  if (!move.empty())
    (void)std::rename(move.c_str(), platform::EnvironmentValue("STANDIN_MOVE_TO").c_str());
  const std::string done = platform::EnvironmentValue("STANDIN_DONE");
  if (!done.empty()) std::ofstream(done) << "done\n";
  return static_cast<int>(NumberSetting("STANDIN_EXIT"));
}
