// The cost of one log line beside the log's size, and of the library selection.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/LibraryFiles.h"
#include "core/RunLog.h"
#include "platform/Platform.h"

namespace {

std::string MakeFolder() {
  char pattern[] = "/tmp/lumedrin-bench-XXXXXX";
  return mkdtemp(pattern) != nullptr ? pattern : "";
}

void Write(const std::string& path, const std::string& data) {
  platform::FileIdentity identity;
  std::string error;
  platform::ReplaceWholeFile(path, data, identity, error);
}

// A log of about size bytes in the written form and the shape real runs leave.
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

// A line of a run that has looked at the log before: only what is new is read.
void BM_WriteLine(benchmark::State& state) {
  const std::string folder = MakeFolder();
  Write(folder + "/Lumedrin.log", LogOfSize(static_cast<std::size_t>(state.range(0))));
  RunLog log(folder);
  log.Write("Registering");
  for (auto _ : state) log.Write("ShellExecuteExW result: succeded");
  platform::RemoveTree(folder);
}

// The first line of a run: the whole earlier log is checked once.
void BM_FirstLineOfARun(benchmark::State& state) {
  const std::string folder = MakeFolder();
  Write(folder + "/Lumedrin.log", LogOfSize(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    RunLog log(folder);
    log.StartSection("Registering");
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  platform::RemoveTree(folder);
}

void BM_OlderFiles(benchmark::State& state) {
  const std::string folder = MakeFolder();
  for (int i = 0; i < state.range(0); ++i) {
    Write(folder + "/Vellicor" + std::to_string(i) + ".dll", "x");
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(NewestFile(folder + "/", "Vellicor", "dll"));
    benchmark::DoNotOptimize(OlderFiles(folder + "/", "Vellicor", "dll"));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  platform::RemoveTree(folder);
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
