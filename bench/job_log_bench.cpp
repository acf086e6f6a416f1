// The log's share of a pass: one entry line per file of an incremental job
// (100,000 "skp-i" lines with their paths), written through the 64 KiB
// buffer into the simulated machine's log, against the same calls with
// level 4 off (the level test comes before any formatting).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "clone/job_log.h"
#include "core/job_options.h"
#include "core/process_state.h"
#include "platform/host/host_files.h"
#include "platform/host/host_system.h"
#include "platform/host/machine_builder.h"
#include "platform/platform.h"

namespace {

constexpr int kLines = 100'000;

// The paths are made up front, so that building 100,000 strings stays out of both timings.
struct Entries {
  std::vector<std::u16string> paths;
  tw::os::FindData entry;
  Entries() {
    paths.reserve(kLines);
    // Ten files to a folder: i = 123 gives "project 12\file number 123.dat".
    for (int i = 0; i < kLines; ++i) {
      const std::string p = "\\\\?\\C:\\Users\\someone\\Documents\\project " + std::to_string(i / 10) +
                            "\\file number " + std::to_string(i) + ".dat";
      paths.emplace_back(p.begin(), p.end());
    }
    // One entry stands for all the files; only the path differs from line to line.
    entry.nFileSize = 123'456;
    entry.ftLastWriteTime = 133'000'000'000'000'000;
    entry.dwFileAttributes = tw::os::FILE_ATTRIBUTE_ARCHIVE;
  }
};

const Entries& TheEntries() {
  static const Entries entries;
  return entries;
}

void BM_ListingLinesToLog(benchmark::State& state) {
  tw::os::host::MachineBuilder builder;
  builder.AddVolume('C', u"System");
  builder.Folder(u"C:\\Windows\\twyndor.arc");
  auto machine = builder.Build();
  tw::os::host::HostFiles files(*machine);
  tw::os::host::HostSystem system(*machine);
  tw::os::ScopedPlatform platform({&files, nullptr, &system, nullptr});
  // The options are global and outlast a benchmark, so each one resets them first and then sets
  // what it needs.
  tw::core::ResetOptions();
  tw::core::Options().logOn = 1;
  tw::core::Options().logLevel = 31;
  tw::core::Options().logMask = 31;
  // Has to name the folder added to the machine above.
  tw::core::Process().archiveFolder = u"C:\\Windows\\twyndor.arc";
  const Entries& e = TheEntries();
  for (auto _ : state) {
    // Opening and closing the outputs are inside the timed loop, so the figure covers a whole log
    // and not just the calls that fill the buffer.
    tw::clone::ResetJobLog();
    tw::clone::OpenJobOutputs();
    for (const auto& path : e.paths)
      tw::clone::WriteListingLine(tw::clone::kLogSkipped, path, e.entry, tw::clone::kMarkNone,
                                  tw::clone::kKeySkipIntact);
    tw::clone::CloseJobOutputs();
  }
  // Turns the time into lines per second, which makes the two benchmarks directly comparable.
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_ListingLinesToLog)->Unit(benchmark::kMillisecond);

void BM_ListingLinesLevelOff(benchmark::State& state) {
  // Relies on the default options leaving this level off. No machine or platform is set up here
  // and no outputs are opened, so the calls have to return at the level test.
  tw::core::ResetOptions();
  tw::clone::ResetJobLog();
  const Entries& e = TheEntries();
  for (auto _ : state) {
    for (const auto& path : e.paths)
      tw::clone::WriteListingLine(tw::clone::kLogSkipped, path, e.entry, tw::clone::kMarkNone,
                                  tw::clone::kKeySkipIntact);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_ListingLinesLevelOff)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
