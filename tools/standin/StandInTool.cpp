// Stand-in for the runtime's registration tool, for tests and the demonstration.
// It opens the file named by STANDIN_HOLD and holds it while it runs (on
// Windows without letting others delete it, as a program using a library
// does), appends what it was given to the file named by STANDIN_RECORD, sleeps
// STANDIN_SLEEP_MS milliseconds or until the file named by STANDIN_STOP
// exists, deletes the file named by STANDIN_REMOVE (as a tool that tidies up
// after itself would), renames STANDIN_MOVE to STANDIN_MOVE_TO (a tool that
// moves its caller's folder away), creates the file named by STANDIN_DONE and
// exits with STANDIN_EXIT. With STANDIN_CONSOLE set, the record also says
// whether the stand-in has a console window and whether it shows
// (console=shown, hidden or none). With STANDIN_TICK it first starts a copy of itself
// that appends a byte to that file every 100 ms until it is ended (a tool
// that leaves a program of its own running). The record also takes the lines of the file named
// by STANDIN_SHOW (/proc/self/status: the stand-in's own signal dispositions).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "ConsoleWindow.h"
#include "platform/Platform.h"

namespace {

long NumberSetting(const char* name) {
  return std::strtol(platform::EnvironmentValue(name).c_str(), nullptr, 10);
}

void SleepUntilStopped(std::chrono::milliseconds length, const std::string& stop) {
  // A long sleep with nothing to look for stays one sleep (wine-run.sh's keeper).
  if (stop.empty()) {
    std::this_thread::sleep_for(length);
    return;
  }
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + length;
  for (auto now = Clock::now(); now < end; now = Clock::now()) {
    if (std::ifstream(stop)) return;
    std::this_thread::sleep_for(
        std::min<Clock::duration>(end - now, std::chrono::milliseconds(20)));
  }
}

// The copy that STANDIN_TICK starts: it runs until something ends it.
[[noreturn]] void Tick(const std::string& file) {
  for (;;) {
    std::ofstream(file, std::ios::app | std::ios::binary) << '.';
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto arguments = platform::ProgramArguments(argc, argv);
  if (arguments.size() == 2 && arguments[0] == "tick") Tick(arguments[1]);
  const std::string tick = platform::EnvironmentValue("STANDIN_TICK");
  // The copy has ticked once before this one goes on: a limit that ends this
  // one then has the copy to end too.
  if (!tick.empty() && platform::StartProgram(argv[0], {"tick", tick}, "")) {
    SleepUntilStopped(std::chrono::seconds(60), tick);
  }
  // Before the record: once a run is recorded, it holds the file. (The C
  // library's open shares reading and writing only.)
  std::ifstream held;
  const std::string hold = platform::EnvironmentValue("STANDIN_HOLD");
  if (!hold.empty()) held.open(hold, std::ios::binary);
  const std::string record = platform::EnvironmentValue("STANDIN_RECORD");
  if (!record.empty()) {
    std::ofstream out(record, std::ios::app | std::ios::binary);
    out << "run\n";
    for (const auto& argument : arguments) {
      out << "arg=" << argument << "\n";
    }
    out << "cwd=" << platform::CurrentFolder().value_or("") << "\n";
    out << "path=" << platform::EnvironmentValue("PATH") << "\n";
    if (!hold.empty()) out << "held=" << (held.is_open() ? "yes" : "no") << "\n";
    if (!platform::EnvironmentValue("STANDIN_CONSOLE").empty())
      out << "console=" << ConsoleWindowState() << "\n";
    std::ifstream shown(platform::EnvironmentValue("STANDIN_SHOW"), std::ios::binary);
    for (std::string line; std::getline(shown, line);) out << "shown=" << line << "\n";
  }
  SleepUntilStopped(std::chrono::milliseconds(NumberSetting("STANDIN_SLEEP_MS")),
                    platform::EnvironmentValue("STANDIN_STOP"));
  const std::string remove = platform::EnvironmentValue("STANDIN_REMOVE");
  if (!remove.empty()) (void)std::remove(remove.c_str());
  const std::string move = platform::EnvironmentValue("STANDIN_MOVE");
  if (!move.empty())
    (void)std::rename(move.c_str(), platform::EnvironmentValue("STANDIN_MOVE_TO").c_str());
  const std::string done = platform::EnvironmentValue("STANDIN_DONE");
  if (!done.empty()) std::ofstream(done) << "done\n";
  return static_cast<int>(NumberSetting("STANDIN_EXIT"));
}
