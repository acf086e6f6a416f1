// A copy job between two volumes of the simulated machine: the source E:,
// the target D:, the job's outputs on C:. Small fixture trees are built with
// the machine builder; the helpers read the resulting log and entries.
#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "clone/clean_pass.h"
#include "clone/copy_pass.h"
#include "clone/metadata.h"
#include "host_clone_fixture.h"
#include "platform/host/file_xattrs.h"

namespace tw::clone::testing {

inline constexpr os::FileTime kT0 = 133'500'000'000'000'000ull;

class CopyJobTest : public CloneTest {
 protected:
  void SetUp() override {
    CloneTest::SetUp();
    builder_.AddVolume('E', u"Source", 64 << 20);
    builder_.AddVolume('D', u"Target", 64 << 20);
  }

  // A source or target file with fixed times (creation, access, write).
  void Put(std::u16string_view path, std::string_view content, uint32_t attributes = os::FILE_ATTRIBUTE_ARCHIVE,
           os::FileTime write = kT0) {
    builder_.File(path, content, attributes);
    builder_.Times(path, kT0 - 1000, kT0 + 5000, write);
  }

  CopyJob Incremental(bool volume = true) {
    CopyJob job;
    job.sourceRoot = u"\\\\?\\E:";
    job.targetRoot = u"\\\\?\\D:";
    job.incremental = true;
    job.backup2 = true;
    job.volumeJob = volume;
    job.vistaOrLater = true;
    return job;
  }
  CopyJob Full(bool volume = true) {
    CopyJob job = Incremental(volume);
    job.incremental = false;
    job.backup2 = false;
    job.fullBackup = true;
    return job;
  }

  // Runs the walk from the roots with the log and debug file on; returns
  // CopyFolder's result.
  int Run(const CopyJob& job, const char16_t* switches = u"/log:15 /debug") {
    OpenOutputs(switches);
    BeginCopyJob(job);
    if (job.fullBackup) {
      std::u16string root = job.targetRoot;
      DeleteTree(root, 4);
    }
    uint64_t space = 0;
    const int r = CopyFolder(space, os::FILE_ATTRIBUTE_DIRECTORY);
    EndCopyJob();
    CloseOutputs();
    debug_ = Text(kDebugPath);
    return r;
  }

  // A run's outputs and counters, fresh for each run of a test; the source
  // is snapshot for ExpectSourceUnchanged.
  void OpenOutputs(const char16_t* switches) {
    if (!machine_) Start();
    ResetJobLog();
    ResetStatistics();
    core::ResetProcessState();
    core::Process().mainWindow = kMainWindow;
    core::Process().archiveFolder = kArchiveFolder;
    Parse(switches);
    OpenJobOutputs();
    SnapshotSource();
  }
  void CloseOutputs() {
    refused_ = RefusedWrites();
    CloseJobOutputs();
    log_ = Text(kLogPath);
  }

  // The log line naming path (its display form) as a whole path component.
  std::string Line(std::string_view displayPath) const {
    size_t at = 0;
    while ((at = log_.find(displayPath, at)) != std::string::npos) {
      const size_t end = at + displayPath.size();
      if (end == log_.size() || log_[end] == ' ' || log_[end] == '\n' || log_[end] == '\\') {
        const size_t begin = log_.rfind('\n', at);
        return log_.substr(begin == std::string::npos ? 0 : begin + 1, log_.find('\n', at) - (begin + 1));
      }
      at = end;
    }
    return {};
  }
  bool Keyed(std::string_view displayPath, std::string_view key) const {
    return Line(displayPath).find(key) != std::string::npos;
  }
  size_t Count(std::string_view needle) const {
    size_t n = 0;
    for (size_t at = log_.find(needle); at != std::string::npos; at = log_.find(needle, at + 1)) ++n;
    return n;
  }

  os::FindData Entry(std::u16string_view path) {
    os::FindData f;
    EXPECT_EQ(FindEntry(ApiForm(path), f), 0) << LogUtf8(path);
    return f;
  }

  // Every source file's bytes and Windows times before the job; compared
  // by SourceUnchanged() afterwards (the source is only ever read).
  void SnapshotSource() {
    source_.clear();
    const auto root = builder_.HostPath(u"E:\\");
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const auto t = os::host::ReadTimes(e.path()).value_or(os::host::WindowsTimes{});
      source_[e.path()] = bytes + "|" + std::to_string(t.creation) + "|" + std::to_string(t.lastAccess) + "|" +
                          std::to_string(t.lastWrite) + "|" +
                          std::to_string(os::host::ReadAttributes(e.path()).value_or(0));
    }
  }
  void ExpectSourceUnchanged() {
    const auto before = source_;
    SnapshotSource();
    EXPECT_EQ(source_, before);
    EXPECT_EQ(refused_, 0u);
  }

  std::string log_;
  std::string debug_;
  uint32_t refused_ = 0;
  std::map<std::filesystem::path, std::string> source_;
};

}  // namespace tw::clone::testing
