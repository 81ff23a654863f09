// Speed of the log write beside its floor (a bare whole read and a durable
// whole write of the same file), and of the library selection.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/Platform.h"
#include "support/LibraryFiles.h"
#include "support/RunLog.h"

namespace {

std::string MakeFolder() {
  char pattern[] = "/tmp/lumedrin-bench-XXXXXX";
  return mkdtemp(pattern) != nullptr ? pattern : "";
}

void RemoveFolder(const std::string& folder) { Platform::DeleteTree(folder); }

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

void BM_WriteLog(benchmark::State& state) {
  const std::string folder = MakeFolder();
  LogFileName = folder + "/Lumedrin.log";
  LogLines.reset();
  std::string error;
  Platform::ReplaceWholeFile(LogFileName, LogOfSize(static_cast<std::size_t>(state.range(0))),
                             error);
  for (auto _ : state) WriteLog("ShellExecuteExW result: succeded", false);
  state.SetBytesProcessed(state.iterations() * state.range(0));
  LogFileName.clear();
  LogLines.reset();
  RemoveFolder(folder);
}

void BM_WriteLogFloor(benchmark::State& state) {
  const std::string folder = MakeFolder();
  const std::string path = folder + "/Lumedrin.log";
  std::string error;
  Platform::ReplaceWholeFile(path, LogOfSize(static_cast<std::size_t>(state.range(0))), error);
  std::string data;
  for (auto _ : state) {
    Platform::ReadWholeFile(path, data, error);
    data += "ShellExecuteExW result: succeded\r\n";
    Platform::ReplaceWholeFile(path, data, error);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  RemoveFolder(folder);
}

void BM_GetOlderFiles(benchmark::State& state) {
  const std::string folder = MakeFolder();
  for (int i = 0; i < state.range(0); ++i) {
    std::string error;
    Platform::ReplaceWholeFile(folder + "/Vellicor" + std::to_string(i) + ".dll", "x", error);
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(GetNewestFile(folder + "/", "Vellicor", "dll"));
    benchmark::DoNotOptimize(GetOlderFiles(folder + "/", "Vellicor", "dll"));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  RemoveFolder(folder);
}

}  // namespace

BENCHMARK(BM_WriteLog)->Arg(10 << 10)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteLogFloor)
    ->Arg(10 << 10)
    ->Arg(1 << 20)
    ->Arg(10 << 20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetOlderFiles)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
