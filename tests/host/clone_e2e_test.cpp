// Clones from the command line with /start, end to end: the host program on
// a copy of the example machine, the whole target tree compared with the
// source by treecmp.py, the exit code, and the log and statistics texts
// pinned against expected files with their times masked.
//   TW_UPDATE_EXPECTED=1 host_tests --gtest_filter='CloneEndToEnd*'
// rewrites the expected files from the current run.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <sys/stat.h>

#include <cstdlib>

#include "clone_machine.h"
#include "oracle_tool.h"

namespace tw::test {
namespace {

constexpr char16_t kLog[] = u"C:\\Windows\\twyndor.arc\\twyndor.log";
constexpr char16_t kStats[] = u"C:\\Windows\\twyndor.arc\\twstats.txt";

class CloneEndToEnd : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure()) {
      machine_.Keep();
      std::fprintf(stderr, "machine kept in %s\n", machine_.Dir().c_str());
    }
  }

  ProgramRun Clone(const std::vector<std::string>& arguments) {
    // Each run starts its log afresh, so that a pinned text shows one run.
    fs::remove(machine_.Host(kLog));
    fs::remove(machine_.Host(kStats));
    ProgramRun run = RunProgram(machine_.Dir(), arguments);
    log_ = MaskRunTimes(ReadText(machine_.Host(kLog)));
    stats_ = MaskRunTimes(ReadText(machine_.Host(kStats)));
    return run;
  }

  // Compares text with tests/host/expected/<name>, or rewrites the file.
  static void ExpectPinned(const std::string& text, const std::string& name) {
    const fs::path file = fs::path(TW_HOST_EXPECTED) / name;
    if (const char* update = std::getenv("TW_UPDATE_EXPECTED"); update && *update == '1') {
      std::ofstream(file, std::ios::binary) << text;
      return;
    }
    EXPECT_EQ(text, ReadText(file)) << "pinned in " << file;
  }

  // The statistics file is copied while the job writes it: its size, and
  // the byte totals that hold it, depend on whether a progress sample of
  // the one-second timer came before the walk reached it.
  static std::string MaskOpenStatsFile(std::string text) {
    text = std::regex_replace(
        text, std::regex(R"( +[\d,]+(  YYYY-MM-DD hh:mm:ss   A    \*cpy-n  C:\\Windows\\twyndor\.arc\\twstats\.txt))"),
        "             N$1");
    return std::regex_replace(
        text, std::regex(R"(((?:Located in Src|Backup failed) +[\d,]+ \([ \d.]+\) +[\d,]+ \([ \d.]+\)) +[\d,]+ )"),
        "$1              N ");
  }

  std::vector<std::string> LinesWith(std::string_view needle) const {
    std::vector<std::string> lines;
    std::istringstream in(log_);
    for (std::string line; std::getline(in, line);)
      if (line.find(needle) != std::string::npos) lines.push_back(line);
    return lines;
  }

  // The target volume holds what it holds now and room more bytes.
  void LeaveRoomOnTarget(uint64_t room) {
    uint64_t used = 0;
    for (const auto& e : fs::recursive_directory_iterator(machine_.Host(u"D:\\")))
      if (e.is_regular_file()) used += e.file_size();
    machine_.Builder().Volume('D').capacity = used + room;
  }

  // The counts of a row of the log's statistics tables, one list per table
  // (percentages left out).
  std::vector<std::vector<std::string>> Row(const std::string& label) const {
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : LinesWith(label)) {
      if (line.rfind(label, 0) != 0) continue;
      std::istringstream in(line.substr(label.size()));
      std::vector<std::string> counts;
      for (std::string token; in >> token;)
        if (token.find_first_not_of("0123456789,") == std::string::npos) counts.push_back(token);
      rows.push_back(counts);
    }
    return rows;
  }

  // D:\\Boot\\BCD, a new store built for the clone, read by hivexsh: its one
  // new loader and the boot manager name D:'s partition by the disk
  // signature and starting offset of D:'s disk image.
  void ExpectStoreBootsD() {
    TW_REQUIRE_TOOL("hivexsh", "libhivex-bin");
    const fs::path store = machine_.Host(u"D:\\Boot\\BCD");
    ASSERT_TRUE(fs::exists(store));
    const os::host::VolumeFacts& d = machine_.Builder().Volume('D');
    const uint32_t signature = machine_.Builder().Description().disks.at(static_cast<size_t>(d.diskNumber)).signature;
    std::string record(16, '\0');
    for (uint32_t x : {6u, 0u, 0x48u, 0u, static_cast<uint32_t>(d.startingOffset),
                       static_cast<uint32_t>(d.startingOffset >> 32), 0u, 0u, 0u, 1u, signature})
      for (int i = 0; i < 4; ++i) record += static_cast<char>(x >> (8 * i));
    record.resize(88, '\0');
    std::string hex;
    for (unsigned char c : record) hex += FormatHex(c) + ",";
    hex.pop_back();
    const std::string objects = Hivexsh(store, "cd \\Objects\nls\n");
    EXPECT_EQ(objects.find("{44444444-4444-4444-4444-444444444444}"), std::string::npos) << objects;
    const std::string bootmgr = "{9dea862c-5cdd-4e70-acc1-f32b344d4795}";
    const std::string defaultValue = Hivexsh(store, "cd \\Objects\\" + bootmgr + "\\Elements\\23000003\nlsval\n");
    const size_t at = defaultValue.find("\"Element\"=\"{");
    ASSERT_NE(at, std::string::npos) << defaultValue;
    const std::string loader = defaultValue.substr(at + 11, 38);
    EXPECT_NE(objects.find(loader), std::string::npos) << objects;
    for (const auto& [object, type] : {std::pair{loader, "11000001"}, std::pair{loader, "21000001"},
                                       std::pair{bootmgr, "11000001"}}) {
      const std::string value = Hivexsh(store, "cd \\Objects\\" + object + "\\Elements\\" + type + "\nlsval\n");
      EXPECT_NE(value.find(hex), std::string::npos) << object << " " << type << "\n" << value << "\nwant " << hex;
    }
    const std::string description =
        Hivexsh(store, "cd \\Objects\\" + loader + "\\Elements\\12000004\nlsval\n");
    EXPECT_NE(description.find("Windows 7"), std::string::npos) << description;
  }

  std::string Hivexsh(const fs::path& hive, const std::string& commands) {
    const fs::path script = machine_.Dir() / "hivexsh.txt";
    std::ofstream(script) << commands;
    std::string text;
    if (FILE* p = popen(("hivexsh -f '" + script.string() + "' '" + hive.string() + "' 2>&1").c_str(), "r")) {
      char buffer[4096];
      size_t n = 0;
      while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
      pclose(p);
    }
    return text;
  }

  static std::string FormatHex(unsigned char c) {
    char two[4];
    std::snprintf(two, sizeof two, "%02x", c);
    return two;
  }

  CloneMachine machine_;
  std::string log_;
  std::string stats_;
};

TEST_F(CloneEndToEnd, AVolumeJobMakesTheTargetEqualToTheSystemVolume) {
  machine_.AddSystemVolumeEntries();
  machine_.Build();
  const ProgramRun run = Clone({"/backup2", "/start", "/log:15", "/stats", "/vek:3"});
  ASSERT_EQ(run.exitCode, 0) << run.errors << log_;

  const TreeDifferences d = CompareTrees(machine_.Host(u"C:\\"), machine_.Host(u"D:\\"),
                                         SystemVolumeComparison());
  EXPECT_EQ(d.status, 0) << d.lines;
  // What the top of a volume job never copies; the same name one level down is copied.
  for (const char16_t* excluded : {u"D:\\hiberfil.sys", u"D:\\pagefile.sys", u"D:\\$Recycle.Bin"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(machine_.Host(excluded)))) << os::Utf16ToUtf8(excluded);
  // The copy leaves bootmgr out too. This machine names no System Volume to
  // take one from, so the boot-menu stage leaves our stand-in, which says
  // where the boot manager must come from, and the log says so.
  EXPECT_NE(ReadText(machine_.Host(u"D:\\bootmgr")).find("stand-in for the Windows boot manager"), std::string::npos);
  EXPECT_NE(log_.find("*    Boot manager  D:\\bootmgr  is a stand-in"), std::string::npos);
  EXPECT_TRUE(fs::exists(machine_.Host(u"D:\\Windows\\Logs\\pagefile.sys")));
  EXPECT_TRUE(fs::exists(machine_.Host(u"D:\\Boot\\bootstat.dat")));
  // The component store file is one file with its three names on the target too.
  const auto inode = [this](const char16_t* path) {
    struct stat st {};
    return ::lstat(machine_.Host(path).c_str(), &st) == 0 ? std::make_pair(st.st_ino, st.st_nlink)
                                                           : std::make_pair(ino_t(0), nlink_t(0));
  };
  const auto comp = inode(u"D:\\Windows\\winsxs\\amd64_comp_1.0\\comp.dll");
  EXPECT_EQ(comp.second, 3u);
  EXPECT_EQ(inode(u"D:\\Windows\\winsxs\\Backup\\comp.dll"), comp);
  EXPECT_EQ(inode(u"D:\\Windows\\System32\\comp.dll"), comp);
  // A junction is re-created empty, never followed (the loop included).
  EXPECT_TRUE(fs::is_empty(machine_.Host(u"D:\\Users\\Public\\Loop")));

  ExpectPinned(MaskOpenStatsFile(log_), "volume_job.log");
  ExpectPinned(stats_, "volume_job_stats.txt");
  ExpectStoreBootsD();
}

TEST_F(CloneEndToEnd, AFolderJobMakesTheTargetFolderEqualToTheSourceFolder) {
  machine_.AddFolderPair();
  machine_.Build();
  const ProgramRun run =
      Clone({"C:\\Data\\Projects", "D:\\Backups\\Projects", "/backup2", "/start", "/log:15", "/stats", "/vek:3"});
  ASSERT_EQ(run.exitCode, 0) << run.errors << log_;

  // No exclusions in a folder job: its pagefile.sys is an ordinary file,
  // and a source folder without an archive leaves none in the target.
  const TreeDifferences d =
      CompareTrees(machine_.Host(u"C:\\Data\\Projects"), machine_.Host(u"D:\\Backups\\Projects"), {});
  EXPECT_EQ(d.status, 0) << d.lines;
  EXPECT_FALSE(fs::exists(machine_.Host(u"D:\\Backups\\unrelated.txt")));

  ExpectPinned(log_, "folder_job.log");
  ExpectPinned(stats_, "folder_job_stats.txt");
}

TEST_F(CloneEndToEnd, ASecondRunWithHyperSkipsTheUnchangedLeafFolders) {
  machine_.AddSystemVolumeEntries();
  machine_.Build();
  ASSERT_EQ(Clone({"/backup2", "/start", "/log", "/vek:3"}).exitCode, 0) << log_;
  // What the first run rewrote on the source (the hives at exit, today's
  // restore point) must differ from its copy by more than the 2-second
  // tolerance, or the pinned log would depend on how fast the runs were.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  // The running hives were written at the first run's exit, after their
  // copies were saved; how long after depends on the machine's speed. Make
  // the copies plainly older, as a running Windows keeps writing its hives:
  // the second run then always meets them as changed (and cannot copy them
  // while they are in use).
  for (const char16_t* hive : {u"D:\\Windows\\System32\\config\\SOFTWARE", u"D:\\Windows\\System32\\config\\SYSTEM"}) {
    const fs::path copy = machine_.Host(hive);
    fs::last_write_time(copy, fs::last_write_time(copy) - std::chrono::seconds(60));
  }
  const ProgramRun run = Clone({"/backup2", "/hyper", "/start", "/log:15", "/stats", "/vek:3"});
  ASSERT_EQ(run.exitCode, 0) << run.errors << log_;

  const std::vector<std::string> skipped = LinesWith("skp-h");
  std::string all;
  for (const std::string& line : skipped) all += line + "\n";
  // Leaf folders the first run walked to their end without a change.
  for (const char* leaf : {"C:\\Program Files\\Tools\\Data\\", "C:\\Users\\Public\\Documents\\Reports\\2026\\Q1\\",
                           "C:\\Windows\\Logs\\CBS\\", "C:\\Windows\\System32\\drivers\\etc\\"})
    EXPECT_NE(all.find(leaf), std::string::npos) << leaf << " not skipped:\n" << log_;
  // A folder with subfolders is never skipped, nor are the files of a skipped one listed.
  for (const char* parent : {"C:\\Program Files\\Tools\\ ", "C:\\Windows\\Logs\\ ", "C:\\Windows\\ "})
    EXPECT_EQ(all.find(parent), std::string::npos) << parent << " skipped:\n" << all;
  EXPECT_TRUE(LinesWith("Tools\\Data\\a.dat").empty()) << log_;
  // Nothing else was copied: only what the program itself changed on the
  // source since (the hives the host wrote back at exit, the open job outputs).
  for (const char* key : {"cpy-", "owr-"}) {
    for (const std::string& line : LinesWith(key)) {
      if (line.find(" = ") != std::string::npos) continue;  // the legend
      EXPECT_TRUE(line.find("C:\\Windows\\System32\\config\\") != std::string::npos ||
                  line.find("C:\\Windows\\twyndor.arc\\") != std::string::npos)
          << line;
    }
  }

  const TreeDifferences d = CompareTrees(machine_.Host(u"C:\\"), machine_.Host(u"D:\\"),
                                         SystemVolumeComparison());
  EXPECT_EQ(d.status, 0) << d.lines;
  ExpectPinned(MaskOpenStatsFile(log_), "volume_job_hyper.log");
}


// The folder pair as an earlier run left it, with stale files the source
// no longer has in folders that hold files and subfolders alike, and a new
// source file too big for the target's free space.
void AddFullTargetPair(CloneMachine& m) {
  m.AddFolderPair();
  m.File(u"C:\\Data\\Projects\\alpha\\big.bin", CloneMachine::Pseudorandom(300000, 5), 0x20);
  m.File(u"C:\\Data\\Projects\\beta\\Temp\\new.tmp", "new", 0x20);
  m.File(u"D:\\Backups\\Projects\\plan.txt", "plan\r\n", 0x20);
  m.File(u"D:\\Backups\\Projects\\alpha\\big.bin", "old", 0x20);
  m.File(u"D:\\Backups\\Projects\\gone1\\a.txt", "a", 0x20);
  m.File(u"D:\\Backups\\Projects\\gone2\\b.txt", "b", 0x20);
  m.File(u"D:\\Backups\\Projects\\beta\\extra.txt", "extra", 0x20);
  m.File(u"D:\\Backups\\Projects\\beta\\old\\x.txt", "x", 0x20);
}

TEST_F(CloneEndToEnd, AFullTargetIsCleanedOnceAndTheCopyRetried) {
  AddFullTargetPair(machine_);
  machine_.File(u"D:\\Backups\\Projects\\beta\\Temp\\stale.bin", CloneMachine::Pseudorandom(400000, 6), 0x20);
  LeaveRoomOnTarget(200000);
  machine_.Build();
  const ProgramRun run =
      Clone({"C:\\Data\\Projects", "D:\\Backups\\Projects", "/backup2", "/start", "/log:15", "/vek:3"});
  EXPECT_EQ(run.exitCode, 0) << run.errors << log_;
  const TreeDifferences d =
      CompareTrees(machine_.Host(u"C:\\Data\\Projects"), machine_.Host(u"D:\\Backups\\Projects"), {});
  EXPECT_EQ(d.status, 0) << d.lines;
  EXPECT_EQ(LinesWith("beta\\Temp\\stale.bin").size(), 1u) << log_;
  EXPECT_TRUE(LinesWith("Copy Failed").empty()) << log_;
}

TEST_F(CloneEndToEnd, ATargetThatStaysFullEndsTheJobWith44AndTheLogSaysWhy) {
  AddFullTargetPair(machine_);
  LeaveRoomOnTarget(100000);
  machine_.Build();
  // The log at its least: level 8 only.
  const ProgramRun run =
      Clone({"C:\\Data\\Projects", "D:\\Backups\\Projects", "/backup2", "/start", "/log", "/vek:3"});
  EXPECT_EQ(run.exitCode, 44) << run.errors << log_;

  // The file that did not fit, its error and the job's end; its old copy
  // went with the failed overwrite, as on Windows.
  const std::vector<std::string> failed = LinesWith("C:\\Data\\Projects\\alpha\\big.bin");
  ASSERT_EQ(failed.size(), 1u) << log_;
  EXPECT_NE(failed[0].find("*owr-z"), std::string::npos) << failed[0];
  EXPECT_NE(failed[0].find("### Copy Failed (errnum:112) ###"), std::string::npos) << failed[0];
  EXPECT_FALSE(fs::exists(machine_.Host(u"D:\\Backups\\Projects\\alpha\\big.bin")));
  EXPECT_NE(log_.find("Error:                   Target disk full\nExit Code:               44\n"),
            std::string::npos)
      << log_;
}

TEST_F(CloneEndToEnd, TheTwoStatisticsTablesCountTheSameFoldersAndFiles) {
  AddFullTargetPair(machine_);
  LeaveRoomOnTarget(100000);
  machine_.Build();
  ASSERT_EQ(Clone({"C:\\Data\\Projects", "D:\\Backups\\Projects", "/backup2", "/start", "/log", "/stats", "/vek:3"})
                .exitCode,
            44)
      << log_;
  // Found in the source, failed, and deleted from the target: two extra
  // folders before the copy, one more by the clean-up after the disk filled.
  for (const std::string label : {"Located in Src", "Backup failed", "Deleted fm Target"}) {
    const auto rows = Row(label);
    ASSERT_EQ(rows.size(), 2u) << label << "\n" << log_;
    ASSERT_GE(rows[0].size(), 2u);
    ASSERT_GE(rows[1].size(), 2u);
    EXPECT_EQ(rows[0][0], rows[1][0]) << label << " folders\n" << log_;
    EXPECT_EQ(rows[0][1], rows[1][1]) << label << " files\n" << log_;
  }
  EXPECT_EQ(Row("Deleted fm Target")[0][0], "3") << log_;
  EXPECT_EQ(Row("Deleted fm Target")[0][1], "4") << log_;
  EXPECT_EQ(Row("Backup failed")[0][1], "1") << log_;
}

}  // namespace
}  // namespace tw::test
