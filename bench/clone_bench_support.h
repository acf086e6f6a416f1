// What the clone benchmarks share: a simulated machine with a source E: and
// a target D: (plus plain host folders for the reference tools), one copy
// pass over it, and the trees they run on.
#pragma once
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

namespace tw::bench {

namespace fs = std::filesystem;

inline uint64_t EnvOr(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

inline void Shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
}

// The machine, and one pass of the copy engine from E: to D: (a full one
// empties the target first, as a full backup does).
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

  void ClearTarget() {
    for (const auto& e : fs::directory_iterator(target)) fs::remove_all(e.path());
  }

  void Clear() {
    for (const fs::path& p : {source, target}) {
      for (const auto& e : fs::directory_iterator(p)) fs::remove_all(e.path());
    }
  }

  int Pass(bool full, bool hyper = false) {
    tw::clone::ResetStatistics();
    tw::core::ResetProcessState();
    tw::clone::CopyJob job;
    job.sourceRoot = u"\\\\?\\E:";
    job.targetRoot = u"\\\\?\\D:";
    job.fullBackup = full;
    job.incremental = !full;
    job.volumeJob = true;
    job.hyperSync = hyper && !full;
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

// Times "rsync -a --delete" of the source into a mirror beside it (made and
// warmed first, as the copy pass is), and removes the mirror after.
template <class State>
void TimeRsyncMirror(State& state, Bench& b) {
  const fs::path mirror = b.builder.Dir() / "rsync-target";
  const std::string command = "rsync -a --delete '" + b.source.string() + "/' '" + mirror.string() + "/'";
  Shell(command);
  Shell(command);  // warm
  for (auto _ : state) Shell(command);
  fs::remove_all(mirror);
}

inline Bench& Shared() {
  static Bench bench;
  return bench;
}

// fileCount files of about 100 bytes in folderCount leaf folders, a hundred
// leaves to a parent folder ("d7\\f712\\file3.dat").
inline void MakeSmallTree(const fs::path& root, uint64_t fileCount, uint64_t folderCount) {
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

}  // namespace tw::bench
