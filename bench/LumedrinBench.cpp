// The cost of one log line beside the log's size, and of the library selection.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/LibraryFiles.h"
#include "core/RunLog.h"
#include "platform/Platform.h"

namespace {

std::string MakeFolder() {
  char pattern[] = "/tmp/lumedrin-bench-XXXXXX";
  return mkdtemp(pattern) != nullptr ? pattern : "";
}

// The run log of folder, held open as a run holds its start folder.
RunLog LogIn(const std::string& folder) {
  auto held = platform::Folder::Open(folder);
  if (!held) std::abort();
  return RunLog::InFolder(std::move(*held), folder);
}

void Write(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// A log of about size bytes in the shape real runs leave.
std::string LogOfSize(std::size_t size) {
  const std::string section =
      "\r\nStart logging: 12/16/26 01:59:11\r\nRegistering\r\n"
      "Set current dir: C:\\Program Files\\MathWorks\\MATLAB Component "
      "Runtime\\v72\\runtime\\win32\r\n"
      "Read curve fit dir: C:\\Program Files\\Quarvel\\CurveFit\\\r\n"
      "Get latest curvefit dll: C:\\Program Files\\Quarvel\\CurveFit\\Vellicor_2025.dll\r\n"
      "Call registering:  \"C:\\Program Files\\Quarvel\\CurveFit\\Vellicor_2025.dll\"\r\n"
      "ShellExecuteExW result: succeded\r\n";
  std::string text;
  text.reserve(size + section.size());
  while (text.size() < size) text += section;
  return text;
}

// A line of a run that has written before.
void BM_WriteLine(benchmark::State& state) {
  const std::string folder = MakeFolder();
  Write(folder + "/Lumedrin.log", LogOfSize(static_cast<std::size_t>(state.range(0))));
  RunLog log = LogIn(folder);
  log.Write("Registering");
  for (auto _ : state) log.Write("ShellExecuteExW result: succeded");
  std::filesystem::remove_all(folder);
}

// The first line of a run, which opens its section.
void BM_FirstLineOfARun(benchmark::State& state) {
  const std::string folder = MakeFolder();
  Write(folder + "/Lumedrin.log", LogOfSize(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    RunLog log = LogIn(folder);
    log.StartSection("Registering");
  }
  std::filesystem::remove_all(folder);
}

void BM_OlderFiles(benchmark::State& state) {
  const std::string folder = MakeFolder();
  for (int i = 0; i < state.range(0); ++i) {
    Write(folder + "/Vellicor" + std::to_string(i) + ".dll", "x");
  }
  for (auto _ : state) {
    const auto held = platform::Folder::Open(folder);
    if (!held) std::abort();
    const auto libraries = ListLibraries(*held, "Vellicor", "dll").value_or({});
    benchmark::DoNotOptimize(NewestFile(folder + "/", libraries));
    benchmark::DoNotOptimize(OlderFiles(libraries));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  std::filesystem::remove_all(folder);
}

}  // namespace

BENCHMARK(BM_WriteLine)
    ->Arg(10 << 10)
    ->Arg(1 << 20)
    ->Arg(10 << 20)
    ->Arg(100 << 20)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstLineOfARun)
    ->Arg(10 << 10)
    ->Arg(1 << 20)
    ->Arg(10 << 20)
    ->Arg(100 << 20)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OlderFiles)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
