// HyperSync on the simulated machine, warm caches, in one run:
//   - a HyperSync re-clone (/hyper, incremental) of an unchanged tree of
//     TW_BENCH_FILES files in TW_BENCH_FOLDERS leaf folders (100,000 in
//     10,000 by default) against "rsync -a --delete" of the same tree;
//   - the same incremental pass without /hyper;
//   - the peak memory of an incremental walk (without /hyper, so every
//     entry is visited) over TW_BENCH_WALK_FILES files (1,000,000 by
//     default) next to one over a tenth of them: the walk keeps no state per
//     file, so the two peaks should be about the same.
// The ratios are rsync's time over HyperSync's and the plain pass's over
// rsync's; the notes keep them.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "clone_bench_support.h"

namespace {

using namespace tw::bench;
namespace fs = std::filesystem;

uint64_t Files() { return EnvOr("TW_BENCH_FILES", 100000); }
uint64_t Folders() { return EnvOr("TW_BENCH_FOLDERS", 10000); }

// Builds the tree once and copies it, then walks it once more so that every
// folder carries the mark a HyperSync skip needs.
void Prepare(Bench& b, uint64_t files, uint64_t folders) {
  static uint64_t prepared = 0;
  if (prepared == files) return;
  b.Clear();
  MakeSmallTree(b.source, files, folders);
  b.Pass(true);
  b.Pass(false);
  prepared = files;
}

void BM_HyperSyncUnchanged(benchmark::State& state) {
  Bench& b = Shared();
  Prepare(b, Files(), Folders());
  b.Pass(false, true);  // warm
  for (auto _ : state) benchmark::DoNotOptimize(b.Pass(false, true));
  state.counters["hyperFolders"] = tw::clone::Statistics().hyperFolders;
  state.counters["listed"] = tw::clone::Statistics().listedFolders;
  state.counters["copied"] = tw::clone::Statistics().copiedFiles;
}
BENCHMARK(BM_HyperSyncUnchanged)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_IncrementalUnchanged(benchmark::State& state) {
  Bench& b = Shared();
  Prepare(b, Files(), Folders());
  b.Pass(false);  // warm
  for (auto _ : state) benchmark::DoNotOptimize(b.Pass(false));
  state.counters["intact"] = tw::clone::Statistics().skippedFiles;
  state.counters["copied"] = tw::clone::Statistics().copiedFiles;
}
BENCHMARK(BM_IncrementalUnchanged)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_IncrementalUnchanged_Rsync(benchmark::State& state) {
  Bench& b = Shared();
  Prepare(b, Files(), Folders());
  TimeRsyncMirror(state, b);
}
BENCHMARK(BM_IncrementalUnchanged_Rsync)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Resident set now and at its peak, in KiB, from /proc/self/status.
uint64_t StatusKib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::strtoull(line.c_str() + key.size(), nullptr, 10);
  }
  return 0;
}

// Starts a new peak: the kernel resets VmHWM to the present RSS.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_WalkPeakMemory(benchmark::State& state) {
  Bench& b = Shared();
  const uint64_t files = static_cast<uint64_t>(state.range(0));
  Prepare(b, files, files / 10);
  for (auto _ : state) {
    ResetPeak();
    const uint64_t before = StatusKib("VmRSS");
    benchmark::DoNotOptimize(b.Pass(false));
    const uint64_t peak = StatusKib("VmHWM");
    state.counters["rssBeforeKiB"] = static_cast<double>(before);
    state.counters["peakKiB"] = static_cast<double>(peak);
    state.counters["growthKiB"] = static_cast<double>(peak > before ? peak - before : 0);
  }
  state.counters["files"] = static_cast<double>(tw::clone::Statistics().srcFiles);
}
BENCHMARK(BM_WalkPeakMemory)
    ->Arg(static_cast<int64_t>(EnvOr("TW_BENCH_WALK_FILES", 1000000) / 10))
    ->Arg(static_cast<int64_t>(EnvOr("TW_BENCH_WALK_FILES", 1000000)))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
