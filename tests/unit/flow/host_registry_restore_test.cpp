// The registry restore job on a simulated machine: a restore point of C:'s
// archive put back onto a clone (files written, the SYSTEM copy with the
// two letters exchanged, as cmp sees it) and onto the running system (the
// hives in use swapped in by the next start of the machine, as hivexsh
// reads them); the point itself is never changed, a No or a bad point
// writes nothing.
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include "flow_fixture.h"
#include "registry/drive_letters.h"
#include "registry/registry_transfer.h"
#include "registry/registry_restore.h"
#include "registry/restore_points.h"

namespace tw::core::testing {
namespace {

namespace fs = std::filesystem;
using hive::HiveKey;
using hive::HiveValue;

constexpr char16_t kPoint[] = u"C:\\Windows\\twyndor.arc\\20260301.xcd";
constexpr char16_t kPointConfig[] = u"C:\\Windows\\twyndor.arc\\20260301.xcd\\Windows\\System32\\config\\";

struct Output {
  int status = -1;
  std::string text;
};

Output Shell(const std::string& command) {
  Output out;
  if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.text.append(buffer, n);
    const int status = pclose(p);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return out;
}

std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The byte pairs of cmp -l's lines without their offsets ("103 104,").
std::string LetterBytes(const std::string& cmp) {
  std::string out;
  std::istringstream lines(cmp);
  std::string offset, first, second;
  while (lines >> offset >> first >> second) out += first + " " + second + ",";
  return out;
}

std::vector<uint8_t> Id12(uint32_t signature, uint64_t offset) {
  std::vector<uint8_t> id(12);
  std::memcpy(id.data(), &signature, 4);
  std::memcpy(id.data() + 4, &offset, 8);
  return id;
}

std::vector<uint8_t> Sz(std::u16string_view text) {
  std::vector<uint8_t> bytes((text.size() + 1) * 2, 0);
  std::memcpy(bytes.data(), text.data(), text.size() * 2);
  return bytes;
}

HiveKey Key(std::u16string name, std::vector<HiveValue> values = {}, std::vector<HiveKey> subkeys = {}) {
  return HiveKey{std::move(name), 0, std::move(values), std::move(subkeys), {}};
}

std::string Bytes(const HiveKey& key) {
  const std::vector<uint8_t> image = hive::BuildHive(key);
  return std::string(reinterpret_cast<const char*>(image.data()), image.size());
}

// A SYSTEM hive whose letter table gives C: and D: their partitions, with
// a value that tells which one it is.
HiveKey SystemHive(std::u16string_view which) {
  return Key(u"ROOT", {},
             {Key(u"ControlSet001", {}, {Key(u"Control", {{u"Which", os::REG_SZ, Sz(which)}})}),
              Key(u"MountedDevices", {{u"\\DosDevices\\C:", os::REG_BINARY, Id12(0x11111111, 1048576)},
                                      {u"\\DosDevices\\D:", os::REG_BINARY, Id12(0x22222222, 1048576)}}),
              Key(u"Select", {{u"Current", os::REG_DWORD, {1, 0, 0, 0}}})});
}

HiveKey SoftwareHive(std::u16string_view which) {
  return Key(u"ROOT", {}, {Key(u"Halvoss", {{u"Which", os::REG_SZ, Sz(which)}})});
}

// Every file below a folder with its bytes.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = fs::relative(it->path(), folder);
    if (it->is_directory()) {
      files[rel.string() + "/"] = "";
      continue;
    }
    std::ifstream in(it->path(), std::ios::binary);
    files[rel.string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

class RegistryRestoreTest : public FlowTest {
 protected:
  void SetUp() override {
    FlowTest::SetUp();
    builder_.Hive(u"HKLM\\SYSTEM", u"C:\\Windows\\System32\\config\\SYSTEM", Bytes(SystemHive(u"running")));
    builder_.File(u"C:\\Windows\\System32\\config\\SOFTWARE", Bytes(SoftwareHive(u"running")), 0);
    builder_.File(std::u16string(kPointConfig) + u"SYSTEM", Bytes(SystemHive(u"archived")), 0);
    builder_.File(std::u16string(kPointConfig) + u"SOFTWARE", Bytes(SoftwareHive(u"archived")), 0);
    // Beside the INI at the top: not part of the tree to restore.
    builder_.File(std::u16string(kPoint) + u"\\stray.txt", "stray", 0);
  }

  // The point's INI as the job that made it wrote it (C: cloned onto D:).
  void WritePointIni(std::u16string_view folder = kPoint) {
    IniState& ini = Ini();
    ini.source = IniVolume{0, 1, 0x11111111, 1048576, {}, 'C', u"C:\\Windows", u"C:\\Users"};
    ini.target = IniVolume{1, 1, 0x22222222, 1048576, {}, 'D', u"D:\\Windows", u"D:\\Users"};
    const std::string text = FormatIniText(0);
    ResetIni();
    const fs::path path = builder_.HostPath(std::u16string(folder) + u"\\twyndor.ini");
    std::ofstream(path, std::ios::binary) << text;
  }

  void StartRestore(const std::string& answers) {
    Start(answers);
    Parse(u"/log:15 /debug");
    Optional().regReplaceKeyW = true;
    InstallJobFlow();
    registry::ResetRestoreJob();
    registry::ListRestorePoints();
  }

  registry::RestoreRequest Request(char target) {
    volumes::VolumeTable& t = volumes::Volumes();
    return registry::RestoreRequest{0, &t.rows[2], target == 'C' ? &t.rows[2] : &t.rows[3]};
  }

  fs::path Host(std::u16string_view path) const { return builder_.HostPath(path); }

  std::string HiveValue(std::u16string_view file, const std::string& key) {
    return Shell("printf 'cd " + key + "\\nlsval\\n' | hivexsh " + Quoted(Host(file))).text;
  }

  std::vector<std::u16string> Captions() const {
    std::vector<std::u16string> out;
    for (const auto& box : ui_->Boxes()) out.push_back(box.caption);
    return out;
  }
};

TEST_F(RegistryRestoreTest, OntoACloneTheFilesArriveWithTheLettersExchangedAndThePointStaysAsItWas) {
  WritePointIni();
  StartRestore("yes");
  const auto pointBefore = Snapshot(Host(kPoint));
  ASSERT_EQ(registry::RestorePoints().list.size(), 1u);

  ASSERT_EQ(registry::ConfirmRegistryRestore(Request('D')), 1);
  EXPECT_EQ(registry::RunRegistryRestore(), 0u);
  EXPECT_EQ(Process().exitCode, 0u);

  EXPECT_EQ(Snapshot(Host(kPoint)), pointBefore);
  // The SYSTEM written differs from the archived one in the two letter bytes only.
  const Output cmp = Shell("cmp -l " + Quoted(Host(std::u16string(kPointConfig) + u"SYSTEM")) + " " +
                           Quoted(Host(u"D:\\Windows\\System32\\config\\SYSTEM")));
  EXPECT_EQ(LetterBytes(cmp.text), "103 104,104 103,") << cmp.text;
  EXPECT_NE(HiveValue(u"D:\\Windows\\System32\\config\\SOFTWARE", "Halvoss").find("\"archived\""),
            std::string::npos);
  EXPECT_FALSE(Exists(u"D:\\stray.txt"));
  EXPECT_FALSE(Exists(u"D:\\twyndor.ini"));
  // The clone's INI sends its next start to the first-boot step.
  EXPECT_NE(Read(u"D:\\Windows\\twyndor.ini").find("Step=5"), std::string::npos);
  const std::string log = Read(u"C:\\Windows\\twyndor.arc\\twyndor.log");
  EXPECT_NE(log.find("rst-x  D:\\Windows\\System32\\config\\SYSTEM"), std::string::npos) << log;
  EXPECT_NE(log.find("rst-x  D:\\Windows\\System32\\config\\SOFTWARE"), std::string::npos) << log;
  EXPECT_NE(log.find("Command Line in action:  D:\\Windows\\twyndor.arc\\20260301.xcd /repair"), std::string::npos)
      << log;
  EXPECT_TRUE(CloseRequested());
  EXPECT_EQ(Captions(), (std::vector<std::u16string>{registry::kRestoreConfirmTitle, registry::kRestoreDoneTitle}));
  EXPECT_EQ(ui_->Boxes().back().text.find(u"reboot"), std::u16string::npos);
  // No temporary is left behind in the archive.
  for (const auto& [name, bytes] : Snapshot(Host(kArchiveFolder)))
    EXPECT_FALSE(name.starts_with("tmp")) << name;
  EXPECT_TRUE(ExitWindowsRecords().empty());
}

TEST_F(RegistryRestoreTest, OntoTheRunningSystemTheHivesInUseComeUpAtTheNextStart) {
  WritePointIni();
  StartRestore("yes");
  const auto pointBefore = Snapshot(Host(kPoint));
  ASSERT_EQ(registry::ConfirmRegistryRestore(Request('C')), 1);
  EXPECT_EQ(registry::RunRegistryRestore(), 0u);
  EXPECT_EQ(registry::RestoreJob().replacedHives, 2u);
  ASSERT_FALSE(ui_->Boxes().empty());
  EXPECT_EQ(ui_->Boxes().back().caption, registry::kRestoreDoneTitle);
  EXPECT_NE(ui_->Boxes().back().text.find(u"You should reboot now."), std::u16string::npos);

  // Until the machine starts again the running hives are what they were.
  const std::u16string system = u"C:\\Windows\\System32\\config\\SYSTEM";
  const std::u16string software = u"C:\\Windows\\System32\\config\\SOFTWARE";
  platform_.reset();
  registry_.reset();
  EXPECT_NE(HiveValue(system, "ControlSet001\\\\Control").find("\"running\""), std::string::npos);
  const Output boot = Shell(std::string(TW_MACHINE_TOOL) + " boot " + Quoted(builder_.Dir()) + " C");
  EXPECT_EQ(boot.status, 0) << boot.text;
  EXPECT_NE(HiveValue(system, "ControlSet001\\\\Control").find("\"archived\""), std::string::npos) << boot.text;
  EXPECT_NE(HiveValue(software, "Halvoss").find("\"archived\""), std::string::npos) << boot.text;
  // The swap took copies: the point keeps its own files.
  EXPECT_EQ(Snapshot(Host(kPoint)), pointBefore);
}

// A job's restore point put back onto the job's own clone gives it the
// letter table the job gave it, and put back onto the running system the
// table the system has: the point keeps the table as it was before the
// exchange.
TEST_F(RegistryRestoreTest, TheJobsOwnRestorePointGivesEachVolumeItsOwnLetters) {
  StartRestore("yes");
  Options().startNow = 1;
  Process().programFileA = "C:\\Windows\\system32\\twyndor.exe";
  volumes::JobSides& sides = volumes::Sides();
  sides.source.driveLetter = 'C';
  sides.target.driveLetter = 'D';
  sides.exchangeLetter = 'C';
  sides.targetJobLetter = 'D';
  registry::ResetTransfer();
  registry::SetRestorePointPlace(u"C:", u"D:", u"C:\\Windows");
  registry::PrepareRestorePoints();
  ASSERT_EQ(registry::TransferRegistry(), 0u);
  const std::u16string config = u"\\Windows\\System32\\config\\SYSTEM";
  const std::string cloneTable = HiveValue(u"D:" + config, "MountedDevices");
  const std::string runningTable = HiveValue(u"C:" + config, "MountedDevices");
  ASSERT_NE(cloneTable, runningTable);

  const std::u16string today = u"C:\\Windows\\twyndor.arc\\20260314.xcd";
  WritePointIni(today);
  registry::ListRestorePoints();
  const auto& list = registry::RestorePoints().list;
  const auto at = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.path == today; });
  ASSERT_NE(at, list.end());
  registry::RestoreRequest request = Request('D');
  request.pointIndex = static_cast<int32_t>(at - list.begin());
  Options().startNow = 0;
  ASSERT_EQ(registry::ConfirmRegistryRestore(request), 1);
  EXPECT_EQ(registry::RunRegistryRestore(), 0u);
  EXPECT_EQ(HiveValue(u"D:" + config, "MountedDevices"), cloneTable);
  // The archived copy itself holds the running system's table.
  EXPECT_EQ(HiveValue(today + config, "MountedDevices"), runningTable);
}

// A target that fills up ends the walk: 44 "Target disk full", the box,
// no done box and no first boot asked of the target.
TEST_F(RegistryRestoreTest, AFullTargetEndsTheRestoreWith44) {
  builder_.Volume('D').capacity = 12000;
  WritePointIni();
  StartRestore("yes");
  ASSERT_EQ(registry::ConfirmRegistryRestore(Request('D')), 1);
  EXPECT_EQ(registry::RunRegistryRestore(), 44u);
  EXPECT_EQ(Options().commandError, u"Target disk full");
  EXPECT_EQ(registry::RestoreJob().restoredFiles, 1u);
  EXPECT_EQ(Captions(), (std::vector<std::u16string>{registry::kRestoreConfirmTitle, u"TWYNDOR Fatal Error"}));
  EXPECT_FALSE(Exists(u"D:\\Windows\\twyndor.ini"));
  const std::string log = Read(u"C:\\Windows\\twyndor.arc\\twyndor.log");
  EXPECT_NE(log.find("*rst-x  D:\\Windows\\System32\\config\\SYSTEM  ### Copy Failed (errnum:112) ###"),
            std::string::npos) << log;
}

// A stop before the walk: 33, nothing restored.
TEST_F(RegistryRestoreTest, AStopEndsTheRestoreWith33) {
  WritePointIni();
  StartRestore("yes");
  ASSERT_EQ(registry::ConfirmRegistryRestore(Request('D')), 1);
  StoreFlag(Process().stop, 1);
  EXPECT_EQ(registry::RunRegistryRestore(), 33u);
  EXPECT_EQ(Options().commandError, u"TWYNDOR operation aborted by user");
  EXPECT_FALSE(Exists(u"D:\\Windows\\System32"));
}

TEST_F(RegistryRestoreTest, NoAtTheLastChanceWritesNothing) {
  WritePointIni();
  StartRestore("no");
  const auto before = Snapshot(builder_.Dir() / "volumes");
  EXPECT_EQ(registry::ConfirmRegistryRestore(Request('D')), 0);
  EXPECT_EQ(Snapshot(builder_.Dir() / "volumes"), before);
  EXPECT_EQ(Captions(), (std::vector<std::u16string>{registry::kRestoreConfirmTitle}));
}

// A point whose INI is missing, corrupt or gone with its folder: the INI
// box, exit code 33, nothing on the target.
enum class BadPoint { MissingIni, CorruptIni, FolderGone, NegativeIndex };

class BadPointTest : public RegistryRestoreTest, public ::testing::WithParamInterface<BadPoint> {};

TEST_P(BadPointTest, IsRefusedAndNothingIsWritten) {
  const BadPoint fault = GetParam();
  if (fault != BadPoint::MissingIni) WritePointIni();
  StartRestore("yes");
  if (fault == BadPoint::CorruptIni) {
    std::string text = Read(std::u16string(kPoint) + u"\\twyndor.ini");
    text[text.find("Step=") + 5] = '7';
    std::ofstream(Host(std::u16string(kPoint) + u"\\twyndor.ini"), std::ios::binary) << text;
  }
  const auto target = Snapshot(Host(u"D:\\"));
  registry::RestoreRequest request = Request('D');
  if (fault == BadPoint::NegativeIndex) request.pointIndex = -1;
  const int confirmed = registry::ConfirmRegistryRestore(request);
  if (fault == BadPoint::NegativeIndex) {
    EXPECT_EQ(confirmed, 0);
  } else {
    ASSERT_EQ(confirmed, 1);
    if (fault == BadPoint::FolderGone) fs::remove_all(Host(kPoint));
    EXPECT_EQ(registry::RunRegistryRestore(), 33u);
    EXPECT_EQ(Process().exitCode, 33u);
    // The user stays with the main window.
    EXPECT_FALSE(CloseRequested());
  }
  ASSERT_FALSE(ui_->Boxes().empty());
  EXPECT_EQ(ui_->Boxes().back().caption, registry::kRestoreIniErrorTitle);
  EXPECT_EQ(ui_->Boxes().back().text, registry::kRestoreIniErrorText);
  EXPECT_EQ(Snapshot(Host(u"D:\\")), target);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadPointTest,
                         ::testing::Values(BadPoint::MissingIni, BadPoint::CorruptIni, BadPoint::FolderGone,
                                           BadPoint::NegativeIndex));

}  // namespace
}  // namespace tw::core::testing
