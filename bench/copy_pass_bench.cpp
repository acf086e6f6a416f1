// The copy pass on the simulated machine against rsync and cp on the same
// host folders, warm caches, in one run:
//   - an incremental pass over an unchanged tree (TW_BENCH_FILES files in
//     TW_BENCH_FOLDERS folders; 100,000 in 10,000 by default) against
//     "rsync -a --delete" of the same tree;
//   - a full copy of files of mixed sizes (TW_BENCH_FULL_MB, 2,048 MB by
//     default) against "cp -a".
// The ratios are the first figure over the second; the notes keep them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "clone/clean_pass.h"
#include "clone/copy_pass.h"
#include "clone/job_log.h"
#include "clone/progress.h"
#include "core/process_state.h"
#include "platform/host/host_files.h"
#include "platform/host/host_system.h"
#include "platform/host/host_ui.h"
#include "platform/host/machine_builder.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

uint64_t EnvOr(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

void Shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
}

// One simulated machine with a source E: and a target D:, plus plain host
// folders for the reference tools.
struct Bench {
  tw::os::host::MachineBuilder builder;
  std::unique_ptr<tw::os::host::Machine> machine;
  std::unique_ptr<tw::os::host::HostFiles> files;
  std::unique_ptr<tw::os::host::HostSystem> system;
  std::unique_ptr<tw::os::host::HostUi> ui;
  std::unique_ptr<tw::os::ScopedPlatform> use;
  fs::path source, target;

  Bench() {
    builder.AddVolume('E', u"Source");
    builder.AddVolume('D', u"Target");
    machine = builder.Build();
    files = std::make_unique<tw::os::host::HostFiles>(*machine);
    system = std::make_unique<tw::os::host::HostSystem>(*machine);
    ui = std::make_unique<tw::os::host::HostUi>("", "");
    use = std::make_unique<tw::os::ScopedPlatform>(
        tw::os::Platform{files.get(), nullptr, system.get(), ui.get()});
    source = builder.HostPath(u"E:\\");
    target = builder.HostPath(u"D:\\");
  }

  void Clear() {
    for (const fs::path& p : {source, target}) {
      for (const auto& e : fs::directory_iterator(p)) fs::remove_all(e.path());
    }
  }

  int Pass(bool full) {
    tw::clone::ResetStatistics();
    tw::core::ResetProcessState();
    tw::clone::CopyJob job;
    job.sourceRoot = u"\\\\?\\E:";
    job.targetRoot = u"\\\\?\\D:";
    job.fullBackup = full;
    job.incremental = !full;
    job.volumeJob = true;
    tw::clone::BeginCopyJob(job);
    if (full) {
      std::u16string root = job.targetRoot;
      tw::clone::DeleteTree(root, 4);
    }
    uint64_t space = 0;
    const int r = tw::clone::CopyFolder(space, tw::os::FILE_ATTRIBUTE_DIRECTORY);
    tw::clone::EndCopyJob();
    return r;
  }
};

Bench& Shared() {
  static Bench bench;
  return bench;
}

void MakeSmallTree(const fs::path& root, uint64_t fileCount, uint64_t folderCount) {
  const uint64_t perFolder = fileCount / folderCount;
  std::string content(100, 'x');
  for (uint64_t d = 0; d < folderCount; ++d) {
    const fs::path folder = root / ("d" + std::to_string(d / 100)) / ("f" + std::to_string(d));
    fs::create_directories(folder);
    for (uint64_t f = 0; f < perFolder; ++f) {
      std::ofstream(folder / ("file" + std::to_string(f) + ".dat"), std::ios::binary) << content << d << f;
    }
  }
}

// Mixed sizes: many small files, some medium, a few large ones, about
// totalMb in all.
void MakeMixedTree(const fs::path& root, uint64_t totalMb) {
  const uint64_t total = totalMb << 20;
  const uint64_t sizes[] = {4 << 10, 64 << 10, 1 << 20, 32 << 20};
  std::string chunk(1 << 20, 'm');
  uint64_t written = 0;
  for (int round = 0; written < total; ++round) {
    for (int k = 0; k < 4 && written < total; ++k) {
      const uint64_t size = sizes[k];
      const int repeat = k == 0 ? 64 : k == 1 ? 16 : k == 2 ? 4 : 1;
      const fs::path folder = root / ("r" + std::to_string(round)) / ("k" + std::to_string(k));
      fs::create_directories(folder);
      for (int i = 0; i < repeat && written < total; ++i) {
        std::ofstream out(folder / ("m" + std::to_string(i) + ".bin"), std::ios::binary);
        for (uint64_t left = size; left > 0;) {
          const uint64_t n = std::min<uint64_t>(left, chunk.size());
          out.write(chunk.data(), static_cast<std::streamsize>(n));
          left -= n;
        }
        written += size;
      }
    }
  }
}

void BM_IncrementalUnchanged_CopyPass(benchmark::State& state) {
  Bench& b = Shared();
  b.Clear();
  MakeSmallTree(b.source, EnvOr("TW_BENCH_FILES", 100000), EnvOr("TW_BENCH_FOLDERS", 10000));
  b.Pass(true);
  b.Pass(false);  // warm
  for (auto _ : state) benchmark::DoNotOptimize(b.Pass(false));
  state.counters["copied"] = tw::clone::Statistics().copiedFiles;
  state.counters["intact"] = tw::clone::Statistics().skippedFiles;
}
BENCHMARK(BM_IncrementalUnchanged_CopyPass)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_IncrementalUnchanged_Rsync(benchmark::State& state) {
  Bench& b = Shared();
  const fs::path mirror = b.builder.Dir() / "rsync-target";
  const std::string command = "rsync -a --delete '" + b.source.string() + "/' '" + mirror.string() + "/'";
  Shell(command);
  Shell(command);  // warm
  for (auto _ : state) Shell(command);
}
BENCHMARK(BM_IncrementalUnchanged_Rsync)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_FullCopyMixed_CopyPass(benchmark::State& state) {
  Bench& b = Shared();
  b.Clear();
  fs::remove_all(b.builder.Dir() / "rsync-target");
  MakeMixedTree(b.source, EnvOr("TW_BENCH_FULL_MB", 2048));
  b.Pass(true);  // warm the source
  for (auto _ : state) benchmark::DoNotOptimize(b.Pass(true));
  state.counters["bytes"] = static_cast<double>(tw::clone::Statistics().copiedBytes);
}
BENCHMARK(BM_FullCopyMixed_CopyPass)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_FullCopyMixed_CpA(benchmark::State& state) {
  Bench& b = Shared();
  const fs::path copy = b.builder.Dir() / "cp-target";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(copy);
    state.ResumeTiming();
    Shell("cp -a '" + b.source.string() + "' '" + copy.string() + "'");
  }
  fs::remove_all(copy);
}
BENCHMARK(BM_FullCopyMixed_CpA)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
