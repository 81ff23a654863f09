// Stand-in for the runtime's registration tool, for tests and the demonstration.
// It appends what it was given to the file named by STANDIN_RECORD, sleeps
// STANDIN_SLEEP_MS milliseconds, then creates the file named by STANDIN_DONE
// and exits with STANDIN_EXIT.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/Platform.h"

namespace {

long NumberSetting(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? 0 : std::strtol(value, nullptr, 10);
}

}  // namespace

int main(int argc, char** argv) {
  const char* record = std::getenv("STANDIN_RECORD");
  if (record != nullptr && *record != '\0') {
    std::ofstream out(record, std::ios::app | std::ios::binary);
    out << "run\n";
    for (int i = 1; i < argc; ++i) out << "arg=" << argv[i] << "\n";
    out << "cwd=" << Platform::GetCurrentDir() << "\n";
    out << "path=" << Platform::GetEnvVar("PATH") << "\n";
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(NumberSetting("STANDIN_SLEEP_MS")));
  const char* done = std::getenv("STANDIN_DONE");
  if (done != nullptr && *done != '\0') std::ofstream(done) << "done\n";
  return static_cast<int>(NumberSetting("STANDIN_EXIT"));
}
