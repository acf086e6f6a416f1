// The test boot entry and the boot-menu editor on simulated machines: the
// disks scanned as the program scans them, the stores changed by the cmd
// and bcdedit stand-ins, and what they hold read back with hivexsh and the
// stand-in's own listing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "boot/bcd_listing.h"
#include "boot/bcd_store.h"
#include "boot/boot_sectors.h"
#include "clone/job_log.h"
#include "core/job_options.h"
#include "core/outside_commands.h"
#include "core/process_state.h"
#include "core/startup.h"
#include "core/tool_progress.h"
#include "core/windows_version.h"
#include "flow/boot_tools.h"
#include "flow/job_flow.h"
#include "oracle_tool.h"
#include "platform/host/host_files.h"
#include "platform/host/host_registry.h"
#include "platform/host/host_system.h"
#include "platform/host/host_ui.h"
#include "platform/host/machine_builder.h"
#include "platform/platform.h"
#include "registry/hive_model.h"
#include "volumes/volume_table.h"
#include "shell_command.h"

namespace tw::boot {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMiB = 1 << 20;
constexpr uint64_t kVolumeBytes = 32 * kMiB;
constexpr int kWindows10 = 41;
constexpr int kWindowsXp = core::kProductWindowsXp;
constexpr char16_t kStoreC[] = u"C:\\Boot\\BCD";
constexpr char kBootMgr[] = "{9dea862c-5cdd-4e70-acc1-f32b344d4795}";

int g_guids = 0;
std::string CountedGuid() {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", ++g_guids);
  return text;
}

using ::tw::testing::Slurp;

using ::tw::testing::Shell;

std::vector<uint8_t> U16Data(const std::u16string& text) {
  std::vector<uint8_t> data;
  for (char16_t c : text + u'\0') {
    data.push_back(static_cast<uint8_t>(c));
    data.push_back(static_cast<uint8_t>(c >> 8));
  }
  return data;
}

// A SOFTWARE hive that names the product of an offline Windows.
std::string SoftwareHive(const std::u16string& productName) {
  hive::HiveKey root;
  hive::HiveKey microsoft, nt, current;
  microsoft.name = u"Microsoft";
  nt.name = u"Windows NT";
  current.name = u"CurrentVersion";
  current.values.push_back({u"ProductName", 1, U16Data(productName)});
  nt.subkeys.push_back(current);
  microsoft.subkeys.push_back(nt);
  root.subkeys.push_back(microsoft);
  const std::vector<uint8_t> bytes = hive::BuildHive(root);
  return std::string(bytes.begin(), bytes.end());
}

class BootToolsTest : public ::testing::Test {
 protected:
  struct Volume {
    char letter;
    const char16_t* label;
    const char16_t* product;  // of its SOFTWARE hive; null: no Windows
    bool x64;
  };

  // Every volume on a disk of its own, at 1 MiB; the first is the running
  // system, its partition active unless said otherwise.
  void Describe(std::initializer_list<Volume> volumes) {
    int disk = 0;
    for (const Volume& v : volumes) {
      os::host::VolumeFacts& facts = builder_.AddVolume(v.letter, v.label, kVolumeBytes);
      facts.diskNumber = disk;
      facts.partitionNumber = 1;
      facts.startingOffset = kMiB;
      facts.length = kVolumeBytes;
      builder_.AddDisk(kMiB + kVolumeBytes).signature = 0x51600000u + static_cast<uint32_t>(disk);
      const std::u16string root{static_cast<char16_t>(v.letter), u':'};
      if (v.product != nullptr && disk > 0)
        builder_.File(root + u"\\Windows\\System32\\config\\SOFTWARE", SoftwareHive(v.product));
      if (v.x64) {
        builder_.Folder(root + u"\\Windows\\SysWOW64");
        builder_.File(root + u"\\Windows\\System32\\wow64.dll", "");
      }
      ++disk;
    }
    builder_.File(u"C:\\Windows\\System32\\cmd.exe", "");
    builder_.Folder(u"C:\\Windows\\twyndor.arc");
    builder_.Description().timeScale = 0.01;
  }

  void Start(int runningProduct, int major, int minor, const char* bootCode, bool active = true,
             const std::string& answers = "") {
    machine_ = builder_.Build();
    for (size_t disk = 0; disk < machine_->Description().disks.size(); ++disk)
      WriteDisk(disk, active || disk > 0, disk == 0 ? bootCode : "");
    files_ = std::make_unique<os::host::HostFiles>(*machine_);
    system_ = std::make_unique<os::host::HostSystem>(*machine_);
    std::string error;
    registry_ = os::host::HostRegistry::Create(*machine_, error);
    ASSERT_TRUE(registry_) << error;
    ui_ = std::make_unique<os::host::HostUi>(answers, "");
    platform_.emplace(os::Platform{files_.get(), registry_.get(), system_.get(), ui_.get()});
    core::ResetProcessState();
    core::ResetOptions();
    core::ResetWindows();
    core::ResolveOptionalFunctions();
    core::ResetJobFlow();
    clone::ResetJobLog();
    volumes::ResetVolumeInventory();
    volumes::ResetJobSides();
    ResetBcdStore();
    ResetBootSectorJob();
    ResetEditor();
    core::ResetToolProgress();
    core::Process().windowsFolderA = "C:\\Windows";
    core::Process().windowsFolder = u"C:\\Windows";
    core::Process().archiveFolder = u"C:\\Windows\\twyndor.arc";
    files_->SetCurrentDirectory(u"C:\\Windows\\twyndor.arc");
    core::Options().developerValue = kDeveloperNoPauses;
    core::Windows().versionWord = core::VersionWord(major, minor, 0);
    core::Windows().productIndex = runningProduct;
    core::Windows().localeNameA = "en-US";
    g_guids = 0;
    SetGuidSource(CountedGuid);
    ASSERT_EQ(volumes::ScanVolumes(1), 0);
    ASSERT_NE(Row('C'), nullptr);
    volumes::JobSides& sides = volumes::Sides();
    sides.sourceRow = Row('C');
    sides.sourceRoot = u"C:";
    sides.targetRow = Row('D');
    sides.targetRoot = u"D:";
  }

  void TearDown() override {
    SetGuidSource(nullptr);
    core::Options().developerValue = 0;
    platform_.reset();
    if (HasFailure()) {
      builder_.Keep();
      std::fprintf(stderr, "machine kept in %s\n", builder_.Dir().c_str());
    }
  }

  // An MBR with the one partition, the volume's first sector with a boot
  // code that names its loader.
  void WriteDisk(size_t disk, bool active, const char* bootCode) {
    std::string mbr(512, '\0');
    const uint32_t signature = machine_->Description().disks[disk].signature;
    std::memcpy(&mbr[440], &signature, 4);
    mbr[446] = active ? static_cast<char>(0x80) : 0;
    mbr[450] = 7;
    const uint32_t lba = kMiB / 512, sectors = kVolumeBytes / 512;
    std::memcpy(&mbr[454], &lba, 4);
    std::memcpy(&mbr[458], &sectors, 4);
    mbr[510] = 0x55;
    mbr[511] = static_cast<char>(0xAA);
    std::string record(512, '\0');
    std::memcpy(&record[0x180], bootCode, std::strlen(bootCode));
    record[510] = 0x55;
    record[511] = static_cast<char>(0xAA);
    std::fstream image(machine_->Description().disks[disk].image, std::ios::binary | std::ios::in | std::ios::out);
    image.write(mbr.data(), 512);
    image.seekp(kMiB);
    image.write(record.data(), 512);
  }

  volumes::VolumeEntry* Row(char letter) {
    volumes::VolumeTable& t = volumes::Volumes();
    for (int i = 0; i < t.slotCount; ++i)
      if (t.slots[i] != nullptr && t.slots[i]->driveLetter == letter) return t.slots[i];
    return nullptr;
  }

  // C:'s own store, one loader for C:, as a Make Bootable would leave it.
  void BuildStoreOnC() {
    BcdInputs& in = BcdTargets();
    in.bootManagerLetter = in.windowsLetter = 'C';
    in.storePathA = "\\\\?\\C:\\Boot\\BCD";
    in.targetProduct = kWindows10;
    in.targetGeneration = 100;
    in.description = "Running system";
    ASSERT_EQ(BuildNewBcdStore(), 0);
    ASSERT_EQ(CheckScriptResult(6000000), 0) << Result();
    ResetBcdStore();
  }

  std::string Result() const { return Slurp(builder_.HostPath(u"C:\\Windows\\twyndor.arc\\twresult.txt")); }

  // The stand-in's /enum /v of a store, read back by the listing reader.
  BcdMenu ListStore(const std::string& store) {
    const std::string out = "C:\\Windows\\twyndor.arc\\listing.txt";
    fs::remove(builder_.HostPath(os::Utf8ToUtf16(out)));
    EXPECT_EQ(core::RunSystemProgram("cmd.exe", "/c bcdedit.exe /store " + store + " /enum /v > " + out, 1), 0);
    std::string text;
    for (int i = 0; i < 200 && (text = Slurp(builder_.HostPath(os::Utf8ToUtf16(out)))).find("identifier") ==
                                   std::string::npos;
         ++i)
      system_->Sleep(100);
    system_->Sleep(500);
    text = Slurp(builder_.HostPath(os::Utf8ToUtf16(out)));
    BcdMenu menu;
    ReadBcdListing(text, menu);
    return menu;
  }

  std::string Hivexsh(const std::u16string& store, const std::string& commands) {
    const fs::path script = builder_.Dir() / "hivexsh.txt";
    std::ofstream(script) << commands;
    return Shell("hivexsh -f '" + script.string() + "' '" + builder_.HostPath(store).string() + "'");
  }

  std::vector<std::u16string> BoxTexts() const {
    std::vector<std::u16string> texts;
    for (const auto& box : ui_->Boxes()) texts.push_back(box.text);
    return texts;
  }
  bool BoxShown(const std::u16string& part) const {
    for (const auto& box : ui_->Boxes())
      if (box.text.find(part) != std::u16string::npos || box.caption.find(part) != std::u16string::npos) return true;
    return false;
  }

  os::host::MachineBuilder builder_;
  std::unique_ptr<os::host::Machine> machine_;
  std::unique_ptr<os::host::HostFiles> files_;
  std::unique_ptr<os::host::HostSystem> system_;
  std::unique_ptr<os::Registry> registry_;
  std::unique_ptr<os::host::HostUi> ui_;
  std::optional<os::ScopedPlatform> platform_;
};

// ---- Add Test Boot. ----

class TestBootOnBcdMachine : public BootToolsTest {
 protected:
  void SetUp() override {
    Describe({{'C', u"System", nullptr, true}, {'D', u"Clone", u"Windows 10 Pro", true}});
    // The stale entries are found in a listing read one machine second
    // after bcdedit was started, not when it ends: at a hundredth of real
    // time that second is too short for the stand-in's listing.
    builder_.Description().timeScale = 0.1;
    Start(kWindows10, 10, 0, "BOOTMGR is missing");
    BuildStoreOnC();
  }
  int AddTestBoot() {
    TestBootView view;
    if (InitTestBootDialog(view) != 0) return -1;
    EXPECT_TRUE(view.bcdForm);
    EXPECT_EQ(view.file, u"C:\\Boot\\BCD");
    StartTestBoot(view.menuText);
    return TestBootWorker();
  }
};

TEST_F(TestBootOnBcdMachine, TheEntryForTheTargetJoinsTheRunningStoreOnceAndTheDefaultStays) {
  TW_REQUIRE_TOOL("hivexsh", "libhivex-bin");
  TestBootView view;
  ASSERT_EQ(InitTestBootDialog(view), 0);
  // Edition, "(label)" in 28 columns, size.
  EXPECT_EQ(view.menuText.substr(0, 45), "Windows 10 x64  (Clone)" + std::string(22, ' '));
  EXPECT_NE(view.menuText.find("32 MiB"), std::string::npos);
  // Twice: the second run replaces the first one's entry.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(AddTestBoot(), 0) << Result();
    EXPECT_EQ(core::Tool().progress.load(), core::kToolProgressEnd);
    EXPECT_EQ(core::Tool().marker.load(), core::kToolThreadDone);
    const BcdMenu menu = ListStore("C:\\Boot\\BCD");
    ASSERT_EQ(menu.entries.size(), 2u) << Result();
    EXPECT_EQ(menu.entries[0].letter, 'C');
    EXPECT_EQ(menu.entries[0].description, "Running system");
    EXPECT_EQ(menu.defaultIndex, 0);
    EXPECT_EQ(menu.entries[1].letter, 'D');
    EXPECT_EQ(menu.entries[1].description, view.menuText.substr(0, view.menuText.find_last_not_of(' ') + 1));
  }
  // hivexsh reads the same store: the boot manager's display order holds
  // the running system's loader and the test entry's.
  const std::string order = Hivexsh(kStoreC, std::string("cd \\Objects\\") + kBootMgr + "\\Elements\\24000001\nlsval\n");
  EXPECT_NE(order.find("hex(7)"), std::string::npos) << order;
  EXPECT_TRUE(ui_->Boxes().empty()) << os::Utf16ToUtf8(BoxTexts().front());
}

TEST_F(TestBootOnBcdMachine, WrongSidesAreRefusedAndTheStoreIsNotTouched) {
  const std::string before = Slurp(builder_.HostPath(kStoreC));
  TestBootView view;
  volumes::Sides().targetRow = nullptr;
  EXPECT_NE(InitTestBootDialog(view), 0);
  EXPECT_TRUE(BoxShown(u"Invalid target volume      "));
  volumes::Sides().targetRow = Row('D');
  volumes::Sides().sourceRow = Row('D');
  EXPECT_NE(InitTestBootDialog(view), 0);
  EXPECT_TRUE(BoxShown(u"Invalid source volume      "));
  EXPECT_EQ(Slurp(builder_.HostPath(kStoreC)), before);
}

// bcdedit fails on every line: the store is garbage. The user is told and
// the worker does not call it done.
TEST_F(TestBootOnBcdMachine, ABcdeditThatFailsIsReportedAsAFailure) {
  std::ofstream(builder_.HostPath(kStoreC), std::ios::binary | std::ios::trunc) << std::string(4096, 'x');
  EXPECT_NE(AddTestBoot(), 0);
  EXPECT_TRUE(BoxShown(u"The operation to update the \\Boot\\BCD file failed.      \n"));
  EXPECT_EQ(core::Tool().marker.load(), core::kToolThreadDone);
}

TEST_F(TestBootOnBcdMachine, NoStoreOnTheSourceIsReportedAsAFailure) {
  fs::remove(builder_.HostPath(kStoreC));
  EXPECT_NE(AddTestBoot(), 0);
  EXPECT_TRUE(BoxShown(u"cannot be located."));
  EXPECT_TRUE(BoxShown(u"The operation to update the \\Boot\\BCD file failed."));
  EXPECT_FALSE(fs::exists(builder_.HostPath(kStoreC)));
}

class TestBootInactiveSource : public BootToolsTest {};

TEST_F(TestBootInactiveSource, AnInactiveSourcePartitionAsksAndNoClosesTheDialog) {
  Describe({{'C', u"System", nullptr, true}, {'D', u"Clone", u"Windows 10 Pro", true}});
  Start(kWindows10, 10, 0, "BOOTMGR", false, "no,yes");
  ASSERT_NE(Row('C'), nullptr);
  EXPECT_EQ(Row('C')->flags & volumes::kVolActive, 0u);
  TestBootView view;
  EXPECT_NE(InitTestBootDialog(view), 0);
  ASSERT_EQ(ui_->Boxes().size(), 1u);
  EXPECT_EQ(ui_->Boxes()[0].caption, u"TWYNDOR:  Warning");
  EXPECT_NE(ui_->Boxes()[0].text.find(u"the \\Boot\\BCD file\nin the active partition"), std::u16string::npos);
  EXPECT_EQ(InitTestBootDialog(view), 0);
}

// An XP machine: the NT loader boots it, so the entry goes into BOOT.INI.
TEST_F(BootToolsTest, OnAnNtLoaderMachineTheEntryGoesIntoBootIni) {
  Describe({{'C', u"System", nullptr, false}, {'D', u"Clone", u"Microsoft Windows XP", false}});
  builder_.File(u"C:\\BOOT.INI",
                "[boot loader]\r\ntimeout=30\r\ndefault=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS\r\n[operating "
                "systems]\r\nmulti(0)disk(0)rdisk(0)partition(1)\\WINDOWS=\"Microsoft Windows XP Professional\" "
                "/fastdetect\r\n");
  Start(kWindowsXp, 5, 1, "NTLDR is missing");
  TestBootView view;
  ASSERT_EQ(InitTestBootDialog(view), 0);
  EXPECT_FALSE(view.bcdForm);
  EXPECT_EQ(view.file, u"C:\\BOOT.INI");
  EXPECT_EQ(view.menuText.rfind("Windows XP      (Clone)   ", 0), 0u) << view.menuText;
  StartTestBoot("Clone of XP");
  EXPECT_EQ(TestBootWorker(), 0);
  const std::string ini = Slurp(builder_.HostPath(u"C:\\BOOT.INI"));
  EXPECT_NE(ini.find("multi(0)disk(0)rdisk(1)partition(1)\\Windows=\"Clone of XP\""), std::string::npos) << ini;
  EXPECT_NE(ini.find("Microsoft Windows XP Professional"), std::string::npos) << ini;
  EXPECT_FALSE(fs::exists(builder_.HostPath(kStoreC)));
  EXPECT_EQ(core::Tool().progress.load(), core::kToolProgressEnd);
}

// An XP source for a Windows 10 clone: the NT loader cannot start it, so
// the source gets a boot manager store whose loader is the clone, and its
// BOOT.INI stays as it was.
TEST_F(BootToolsTest, AnNtLoaderSourceGetsANewStoreForANewerTarget) {
  Describe({{'C', u"System", nullptr, false}, {'D', u"Clone", u"Windows 10 Pro", true}});
  const std::string ini = "[boot loader]\r\ntimeout=30\r\ndefault=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS\r\n";
  builder_.File(u"C:\\BOOT.INI", ini);
  Start(kWindowsXp, 5, 1, "NTLDR is missing");
  TestBootView view;
  ASSERT_EQ(InitTestBootDialog(view), 0);
  EXPECT_FALSE(view.bcdForm);
  StartTestBoot("Windows 10 clone");
  EXPECT_EQ(TestBootWorker(), 0) << Result();
  const BcdMenu menu = ListStore("C:\\Boot\\BCD");
  ASSERT_EQ(menu.entries.size(), 1u) << Result();
  EXPECT_EQ(menu.entries[0].letter, 'D');
  EXPECT_EQ(menu.entries[0].description, "Windows 10 clone");
  EXPECT_EQ(menu.systemLetter, 'C');
  EXPECT_EQ(Slurp(builder_.HostPath(u"C:\\BOOT.INI")), ini);
}

// ---- The boot-menu editor. ----

class EditorOnBcdMachine : public BootToolsTest {
 protected:
  void SetUp() override {
    Describe({{'C', u"System", nullptr, true},
              {'D', u"Clone", u"Windows 10 Pro", true},
              {'E', u"Old XP", u"Microsoft Windows XP", false},
              {'F', u"Other XP", u"Microsoft Windows XP", false},
              {'G', u"Data", nullptr, false}});
    builder_.File(u"C:\\bootmgr", "boot manager");
    Start(kWindows10, 10, 0, "BOOTMGR is missing", true, "yes,yes,yes");
    BuildStoreOnC();
    // Scanned again as start-up scans: the store's export and import
    // through bcdedit find C: as the System Volume.
    volumes::SetSystemVolumeLocator([] { return LocateSystemVolume() == 0; });
    ASSERT_EQ(volumes::ScanVolumes(1), 0);
    volumes::SetSystemVolumeLocator(nullptr);
    ASSERT_NE(Row('C'), nullptr);
    ASSERT_NE(Row('C')->flags & volumes::kVolSystemVolume, 0u);
  }
  // Page 1 with the volume C: and a fill method, then Next.
  int OpenOnC(FillMethod method) {
    MenuEditor& e = Editor();
    EXPECT_EQ(WizardStep(+1), 1);
    e.method = method;
    e.chosenLine = Row('C')->listLine;
    return WizardStep(+1);
  }
  std::vector<std::string>& Lines() { return Editor().lines; }
};

TEST_F(EditorOnBcdMachine, TheStandardMenuOffersTheWindowsVolumesWithTheChosenOneAsDefault) {
  const std::vector<std::u16string> choices = WizardVolumeLines();
  EXPECT_EQ(choices.size(), 5u);
  ASSERT_EQ(OpenOnC(FillMethod::Standard), 2);
  ASSERT_EQ(Lines().size(), 4u) << (Lines().empty() ? "" : Lines()[0]);
  EXPECT_EQ(Lines()[0].substr(0, 23), "#[C:]  Windows 10 x64  ");
  EXPECT_EQ(Lines()[1].substr(0, 30), " [D:]  Windows 10 x64  (Clone)");
  EXPECT_EQ(Lines()[2].substr(0, 31), " [E:]  Windows XP      (Old XP)");
  EXPECT_EQ(Editor().timeoutText, "10");
  EXPECT_TRUE(Editor().changed);
  EXPECT_TRUE(Editor().saveable);
}

TEST_F(EditorOnBcdMachine, EditOperationsMoveTheDefaultMarkAsTheLinesChange) {
  ASSERT_EQ(OpenOnC(FillMethod::Standard), 2);
  MenuEditor& e = Editor();
  // The default moves down to the last line, which is then removed: the
  // line above it becomes the default.
  e.selected = 0;
  MoveMenuLine(-1);  // not past the top
  EXPECT_EQ(e.selected, 0);
  for (int i = 0; i < 5; ++i) MoveMenuLine(+1);
  EXPECT_EQ(e.selected, 3);
  EXPECT_EQ(Lines()[3][0], '#');
  EXPECT_EQ(Lines()[2].substr(0, 5), " [F:]");
  RemoveMenuLine();
  ASSERT_EQ(Lines().size(), 3u);
  EXPECT_EQ(Lines()[2].substr(0, 5), "#[F:]");
  e.selected = 0;
  SetDefaultMenuLine();
  EXPECT_EQ(Lines()[0][0], '#');
  EXPECT_EQ(Lines()[2][0], ' ');
  EXPECT_TRUE(EditMenuLineText("The clone"));
  EXPECT_EQ(Lines()[0], "#[D:]  The clone");
  // Back to the volume page and on with "Keep": the box as it was.
  const std::vector<std::string> kept = Lines();
  EXPECT_EQ(WizardStep(-1), 1);
  e.method = FillMethod::Keep;
  EXPECT_EQ(WizardStep(+1), 2);
  EXPECT_EQ(Lines(), kept);
  // Emptied: nothing to save, Next stays on the page.
  while (!Lines().empty()) RemoveMenuLine();
  EXPECT_FALSE(e.saveable);
  EXPECT_EQ(WizardStep(+1), 2);
  EXPECT_EQ(WizardStep(-1), 1);
}

// The round trip: the store loaded, edited, saved, loaded again.
TEST_F(EditorOnBcdMachine, LoadEditSaveAndLoadAgain) {
  TW_REQUIRE_TOOL("hivexsh", "libhivex-bin");
  ASSERT_EQ(OpenOnC(FillMethod::LoadStore), 2);
  ASSERT_EQ(Lines().size(), 1u) << Result();
  EXPECT_EQ(Lines()[0], "#[C:]  Running system");
  EXPECT_FALSE(Editor().changed);
  // The template store's timeout.
  EXPECT_EQ(Editor().timeoutText, "10");
  // The clone's line typed in, made the default, renamed.
  Lines().push_back(" [D:]  Clone of the system");
  Editor().selected = 1;
  SetDefaultMenuLine();
  Editor().selected = 0;
  ASSERT_TRUE(EditMenuLineText("Windows 10 (System)"));
  ASSERT_EQ(WizardStep(+1), 3);
  ASSERT_EQ(SaveEditedMenu() & 3, 0) << Result();
  EXPECT_EQ(core::Tool().marker.load(), core::kToolThreadDone);

  const BcdMenu menu = ListStore("C:\\Boot\\BCD");
  ASSERT_EQ(menu.entries.size(), 2u) << Result();
  EXPECT_EQ(menu.entries[0].letter, 'C');
  EXPECT_EQ(menu.entries[0].description, "Windows 10 (System)");
  EXPECT_EQ(menu.entries[1].letter, 'D');
  EXPECT_EQ(menu.entries[1].description, "Clone of the system");
  EXPECT_EQ(menu.defaultIndex, 1);
  EXPECT_EQ(menu.systemLetter, 'C');
  const std::string objects = Hivexsh(kStoreC, "cd \\Objects\nls\n");
  EXPECT_NE(objects.find("{00000000-0000-4000-8000-"), std::string::npos) << objects;

  // Loaded again: the box shows what was saved, the default marked.
  ResetEditor();
  ASSERT_EQ(OpenOnC(FillMethod::LoadStore), 2);
  ASSERT_EQ(Lines().size(), 2u);
  EXPECT_EQ(Lines()[0], " [C:]  Windows 10 (System)");
  EXPECT_EQ(Lines()[1], "#[D:]  Clone of the system");
}

TEST_F(EditorOnBcdMachine, TwoEarlierWindowsLinesAreSavedAsOneLegacyEntry) {
  ASSERT_EQ(OpenOnC(FillMethod::Standard), 2);
  ASSERT_EQ(WizardStep(+1), 3);
  ASSERT_EQ(SaveEditedMenu() & 3, 0) << Result();
  const std::string& script = ScriptBuffer();
  EXPECT_NE(script.find("/create  {ntldr} /d \"Windows XP      (or alike)\"\n"), std::string::npos) << script;
  EXPECT_NE(script.find("/set     {ntldr} device      partition=E:\n"), std::string::npos) << script;
  EXPECT_EQ(script.find("partition=F:"), std::string::npos) << script;
  const BcdMenu menu = ListStore("C:\\Boot\\BCD");
  ASSERT_EQ(menu.entries.size(), 3u) << Result();
  EXPECT_EQ(menu.entries[2].letter, 'E');
  EXPECT_EQ(menu.entries[2].description, "Windows XP      (or alike)");
  EXPECT_EQ(menu.defaultIndex, 0);
}

TEST_F(EditorOnBcdMachine, AnUnchangedBoxAsksBeforeOverwritingAndNoKeepsTheStore) {
  ASSERT_EQ(OpenOnC(FillMethod::LoadStore), 2);
  ui_ = std::make_unique<os::host::HostUi>("no", "");
  platform_.reset();
  platform_.emplace(os::Platform{files_.get(), registry_.get(), system_.get(), ui_.get()});
  const std::string before = Slurp(builder_.HostPath(kStoreC));
  EXPECT_EQ(Editor().timeoutText, "10");
  EXPECT_EQ(SaveEditedMenu(), 2);
  ASSERT_EQ(ui_->Boxes().size(), 1u);
  EXPECT_EQ(ui_->Boxes()[0].caption, u"TWYNDOR:  Save BCD");
  EXPECT_EQ(Slurp(builder_.HostPath(kStoreC)), before);
}

// bcdedit refuses a line of the save (a volume whose disk has lost its
// partition table since the scan): the user is told, not left with an Exit.
TEST_F(EditorOnBcdMachine, ASaveThatBcdeditRefusesIsReportedToTheUser) {
  ASSERT_EQ(OpenOnC(FillMethod::Standard), 2);
  Lines().push_back(" [G:]  Data volume");
  std::fstream image(machine_->Description().disks[4].image, std::ios::binary | std::ios::in | std::ios::out);
  image.seekp(510);
  image.write("\0\0", 2);
  image.close();
  ASSERT_EQ(WizardStep(+1), 3);
  EXPECT_NE(SaveEditedMenu() & 2, 0) << Result();
  EXPECT_TRUE(BoxShown(u"The operation to update the \\Boot\\BCD file failed.")) << Result();
  EXPECT_EQ(core::Tool().marker.load(), core::kToolThreadDone);
}

// The user's mistakes: no volume behind the box any more, a store bcdedit
// cannot read, a volume with no store.
TEST_F(EditorOnBcdMachine, AVolumeThatIsGoneIsNotSavedOn) {
  ASSERT_EQ(OpenOnC(FillMethod::Standard), 2);
  Editor().letter = 'Q';
  EXPECT_EQ(SaveEditedMenu(), 1);
  EXPECT_TRUE(BoxShown(u"The flash drive cannot be located.        \n\n(Error #5123).\n"));
}

TEST_F(EditorOnBcdMachine, AStoreBcdeditCannotReadShowsTheExplanationAndCannotBeSaved) {
  builder_.File(u"D:\\Boot\\BCD", std::string(8192, 'x'));
  ASSERT_EQ(WizardStep(+1), 1);
  Editor().method = FillMethod::LoadStore;
  Editor().chosenLine = Row('D')->listLine;
  ASSERT_EQ(WizardStep(+1), 2);
  EXPECT_FALSE(Editor().saveable);
  ASSERT_EQ(Lines().size(), 4u);
  EXPECT_EQ(Lines()[0], "    The \\Boot\\BCD file on the volume that you selected does not");
  // Not the running system's menu in its place.
  EXPECT_EQ(Editor().menu.entries.size(), 0u);
  EXPECT_EQ(WizardStep(+1), 2);
  // No store at all: the same.
  ResetEditor();
  ASSERT_EQ(WizardStep(+1), 1);
  Editor().method = FillMethod::LoadStore;
  Editor().chosenLine = Row('G')->listLine;
  ASSERT_EQ(WizardStep(+1), 2);
  EXPECT_FALSE(Editor().saveable);
}

}  // namespace
}  // namespace tw::boot
