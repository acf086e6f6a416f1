// Make Bootable on a simulated machine whose disks set-up made with sfdisk,
// mkntfs and mkfs.fat: the course the dialog takes (the checks of the main
// window's button, the boxes, the questions, the worker), with the disk
// images read back by sfdisk and fsck.fat and the store by hivexsh.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "boot/bcd_store.h"
#include "boot/boot_images.h"
#include "boot/boot_sectors.h"
#include "clone/job_log.h"
#include "core/job_options.h"
#include "core/process_state.h"
#include "core/startup.h"
#include "core/tool_progress.h"
#include "core/windows_version.h"
#include "flow/job_flow.h"
#include "flow/make_bootable.h"
#include "platform/fault/fault.h"
#include "platform/host/host_files.h"
#include "platform/host/host_registry.h"
#include "platform/host/host_system.h"
#include "platform/host/host_ui.h"
#include "platform/host/machine_builder.h"
#include "platform/platform.h"
#include "registry/hive_model.h"
#include "volumes/startup_selection.h"
#include "volumes/volume_table.h"
#include "shell_command.h"
#include "simulated_run.h"

namespace tw::core {
namespace {

namespace fs = std::filesystem;
constexpr uint64_t kMiB = 1 << 20;
constexpr uint32_t kSignatureC = 0x11110000u;
constexpr uint32_t kSignatureD = 0x11110001u;
constexpr char kBootmgrBytes[] = "the boot manager of the running system";

using ::tw::testing::Shell;
using ::tw::testing::SoftwareHive;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// C: the running Windows 10 on disk 0 (NTFS), the System Volume with its
// boot manager and store; D: a clone of Windows 7 on disk 1 (FAT32).
class MakeBootableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Volume('C', u"System", u"NTFS", 0, kSignatureC);
    Volume('D', u"CLONE", u"FAT32", 1, kSignatureD);
    builder_.File(u"C:\\Windows\\System32\\cmd.exe", "");
    builder_.File(u"C:\\bootmgr", kBootmgrBytes);
    builder_.File(u"C:\\Boot\\en-US\\bootmgr.exe.mui", "mui");
    builder_.File(u"C:\\Boot\\BCD", ReadFile(TW_BCD_TEMPLATE_FILE));
    builder_.File(u"C:\\Windows\\twyndor.ini", "[Twyndor]\r\n");
    builder_.Hive(u"HKLM\\SOFTWARE", u"C:\\Windows\\System32\\config\\SOFTWARE", SoftwareHive(u"Windows 10 Pro"));
    builder_.File(u"D:\\Windows\\System32\\config\\SOFTWARE", SoftwareHive(u"Windows 7 Professional"));
    // Short waits, yet long enough for the stand-ins on a busy machine.
    builder_.Description().timeScale = 0.1;
  }

  void Volume(char letter, const char16_t* label, const char16_t* fileSystem, int disk, uint32_t signature) {
    os::host::VolumeFacts& v = builder_.AddVolume(letter, label, 39 * kMiB);
    v.fileSystem = fileSystem;
    v.diskNumber = disk;
    v.startingOffset = kMiB;
    v.length = 39 * kMiB;
    v.partitionNumber = 1;
    os::host::DiskFacts& d = builder_.AddDisk(0);
    fs::remove(d.image);
    d.size = 40 * kMiB;
    d.signature = signature;
  }

  // The machine set up, the program's start-up records, the scan.
  void Start(const std::string& answers) {
    builder_.Build();
    std::string error;
    ASSERT_TRUE(os::host::SetUpMachineFolder(builder_.Dir(), error)) << error;
    if (SetUpHook) SetUpHook();
    machine_ = os::host::Machine::Load(builder_.Dir(), error);
    ASSERT_TRUE(machine_) << error;
    files_ = std::make_unique<os::host::HostFiles>(*machine_);
    system_ = std::make_unique<os::host::HostSystem>(*machine_);
    registry_ = os::host::HostRegistry::Create(*machine_, error);
    ASSERT_TRUE(registry_) << error;
    registry_->SetFiles(files_.get());
    ui_ = std::make_unique<os::host::HostUi>(answers, "");
    platform_.emplace(os::Platform{files_.get(), registry_.get(), system_.get(), ui_.get()});
    ResetProcessState();
    ResetOptions();
    ResetSelection();
    ResetWindows();
    ResetJobFlow();
    clone::ResetJobLog();
    volumes::ResetVolumeInventory();
    volumes::ResetJobSides();
    boot::ResetBootSectorJob();
    boot::ResetBcdStore();
    DetectRunningWindows();
    ResolveOptionalFunctions();
    InstallJobFlow();
    ASSERT_EQ(SetUpFolders(), 0);
    ASSERT_EQ(EnsureFolder(Process().archiveFolder, true), 0);
    files_->SetCurrentDirectory(Process().archiveFolder.c_str());
    Options().developerValue = boot::kDeveloperNoPauses;
    // Start-up's scan: the table stays current, as for the window's buttons.
    volumes::StartupScanVolumes();
    mbrBefore_ = Sector0(1);
  }
  void TearDown() override {
    Options().developerValue = 0;
    SetJobFlowSeams({});
    platform_.reset();
    if (HasFailure()) {
      builder_.Keep();
      std::fprintf(stderr, "machine kept in %s\n", builder_.Dir().c_str());
    }
  }

  // The main page's lists: the running system as source, the target chosen.
  void Choose(char target) {
    ASSERT_EQ(volumes::SelectVolume(Row('C').listLine, 0), 0);
    ASSERT_EQ(volumes::SelectVolume(Row(target).listLine, 1), 0);
  }

  // The dialog's course up to the confirmation: 0 confirmed.
  int Confirm(const MakeBootableBoxes& boxes) {
    if (!CheckMakeBootableTarget()) return -1;
    InitMakeBootableDialog();
    MakeBootableBoxesChanged(boxes);
    return ConfirmMakeBootable(boxes);
  }

  static volumes::VolumeEntry& Row(char letter) { return *volumes::Volumes().slots[letter - 'A']; }
  fs::path Image(int disk) const { return builder_.Dir() / "disks" / ("disk" + std::to_string(disk) + ".img"); }
  std::string Sector0(int disk) const { return ReadFile(Image(disk)).substr(0, 512); }
  std::string Host(std::u16string_view path) const { return builder_.HostPath(path).string(); }
  // The volume's region of its disk image, as a file of its own.
  fs::path Region(int disk) {
    const fs::path region = builder_.Dir() / ("region" + std::to_string(disk) + ".img");
    Shell("dd if='" + Image(disk).string() + "' of='" + region.string() + "' bs=1M skip=1 count=39 status=none");
    return region;
  }
  std::string Hivexsh(const std::u16string& store, const std::string& commands) {
    const fs::path script = builder_.Dir() / "hivexsh.txt";
    std::ofstream(script) << commands;
    return Shell("hivexsh -f '" + script.string() + "' '" + Host(store) + "'");
  }
  std::vector<std::u16string> Captions() const {
    std::vector<std::u16string> captions;
    for (const auto& box : ui_->Boxes()) captions.push_back(box.caption);
    return captions;
  }
  void ExpectNothingWritten() {
    EXPECT_EQ(Sector0(1), mbrBefore_);
    EXPECT_FALSE(fs::exists(Host(u"D:\\Boot\\BCD")));
    EXPECT_FALSE(fs::exists(Host(u"D:\\bootmgr")));
    EXPECT_EQ(core::Tool().marker.load(), 0);
  }

  os::host::MachineBuilder builder_;
  // Changes the images after set-up, before the program sees them.
  std::function<void()> SetUpHook;
  std::unique_ptr<os::host::Machine> machine_;
  std::unique_ptr<os::host::HostFiles> files_;
  std::unique_ptr<os::host::HostSystem> system_;
  std::unique_ptr<os::host::HostRegistry> registry_;
  std::unique_ptr<os::host::HostUi> ui_;
  std::optional<os::ScopedPlatform> platform_;
  std::string mbrBefore_;
};

TEST_F(MakeBootableTest, AllThreeItemsMakeTheCloneBootItself) {
  Start("yes");
  Choose('D');
  ASSERT_EQ(volumes::Volumes().systemVolume, &Row('C'));
  const MakeBootableView view = InitMakeBootableDialog();
  EXPECT_EQ(view.menuBoxText, u"Write \\Boot\\BCD");
  EXPECT_TRUE(view.mbrEnabled);
  EXPECT_TRUE(view.sectorEnabled);
  EXPECT_EQ(MakeBootableBoxesChanged({true, true, true, false}).bcText, u"7");
  ASSERT_EQ(Confirm({true, true, true, false}), 0);
  ASSERT_EQ(Captions(), std::vector<std::u16string>{u"TWYNDOR:  Last Chance To Stop!"});
  const std::u16string text = ui_->Boxes()[0].text;
  EXPECT_NE(text.find(u"    (" + Row('D').listLine + u")"), std::u16string::npos);
  EXPECT_NE(text.find(u"[X]  1: the Master Boot Record (MBR)\n  [X]  2: the Boot Sector of the volume\n"
                      u"  [X]  3: the Boot Configuration Data (\\Boot\\BCD)"),
            std::u16string::npos);

  // The dialog's timer moves the bar until the worker has ended.
  EXPECT_EQ(AdvanceToolTimer(Tool()), ToolTick::Advanced);
  EXPECT_EQ(Tool().progress.load(), 1);
  MakeBootableWorker(nullptr);
  EXPECT_EQ(MakeBootable().failedItems, 0u);
  EXPECT_EQ(Tool().progress.load(), kToolProgressEnd);
  EXPECT_EQ(AdvanceToolTimer(Tool()), ToolTick::WorkerDone);
  EXPECT_EQ(Process().busy, 0);
  // Every box of the run was the confirmation: no failure was shown.
  EXPECT_EQ(ui_->Boxes().size(), 1u);

  // The MBR: our boot code, the disk's own signature and table, D:'s
  // partition active (sfdisk reads the table).
  const std::string mbr = Sector0(1);
  const BootImageBytes code = BuiltInBootImage(BootImageKind::Mbr);
  EXPECT_EQ(mbr.substr(0, 440), std::string(reinterpret_cast<const char*>(code.bytes), 440));
  EXPECT_EQ(mbr.substr(440), mbrBefore_.substr(440, 6) + mbr.substr(446));
  const std::string table = Shell("sfdisk -J '" + Image(1).string() + "'");
  EXPECT_NE(table.find("\"id\": \"0x11110001\""), std::string::npos) << table;
  EXPECT_NE(table.find("\"bootable\": true"), std::string::npos) << table;

  // The boot record names the boot manager, and the file system is intact.
  int status = -1;
  const std::string fsck = Shell("fsck.fat -n '" + Region(1).string() + "'", &status);
  EXPECT_EQ(status, 0) << fsck;
  const std::string record = ReadFile(Region(1)).substr(0, 512);
  EXPECT_NE(record.find("BOOTMGR"), std::string::npos);

  // The boot manager from the System Volume and a store whose loader
  // names the clone's edition.
  EXPECT_EQ(ReadFile(Host(u"D:\\bootmgr")), kBootmgrBytes);
  const std::string objects = Hivexsh(u"D:\\Boot\\BCD", "cd \\Objects\nls\n");
  EXPECT_EQ(objects.find(boot::kPlaceholderLoader), std::string::npos) << objects;
  const std::string bootmgr = "{9dea862c-5cdd-4e70-acc1-f32b344d4795}";
  const std::string defaultValue = Hivexsh(u"D:\\Boot\\BCD", "cd \\Objects\\" + bootmgr + "\\Elements\\23000003\nlsval\n");
  const size_t at = defaultValue.find("\"Element\"=\"{");
  ASSERT_NE(at, std::string::npos) << defaultValue;
  const std::string loader = defaultValue.substr(at + 11, 38);
  const std::string description = Hivexsh(u"D:\\Boot\\BCD", "cd \\Objects\\" + loader + "\\Elements\\12000004\nlsval\n");
  EXPECT_NE(description.find("Windows 7"), std::string::npos) << description;
  // The running system's INI for the clone's first boot.
  EXPECT_EQ(ReadFile(Host(u"D:\\Windows\\twyndor.ini")), "[Twyndor]\r\n");
  // The page's choice is back for whatever runs next.
  EXPECT_EQ(volumes::Sides().sourceRow, &Row('C'));
}

TEST_F(MakeBootableTest, TheMenuAloneLeavesTheSectorsAsTheyWere) {
  Start("yes");
  Choose('D');
  const std::string recordBefore = ReadFile(Region(1)).substr(0, 512);
  ASSERT_EQ(Confirm({true, false, false, false}), 0);
  EXPECT_NE(ui_->Boxes()[0].text.find(u"[ ]  1: the Master Boot Record (MBR)\n  [ ]  2: the Boot Sector of the volume\n"
                                      u"  [X]  3: "),
            std::u16string::npos);
  MakeBootableWorker(nullptr);
  EXPECT_EQ(MakeBootable().failedItems, 0u);
  EXPECT_EQ(Sector0(1), mbrBefore_);
  EXPECT_EQ(ReadFile(Region(1)).substr(0, 512), recordBefore);
  EXPECT_TRUE(fs::exists(Host(u"D:\\Boot\\BCD")));
}

// What the user may do wrong, or change their mind about: nothing is written.
TEST_F(MakeBootableTest, NoItemOrANoAtTheLastChanceWritesNothing) {
  struct Case {
    const char* name;
    MakeBootableBoxes boxes;
    const char* answers;
    std::vector<std::u16string> captions;
  };
  const Case cases[] = {
      {"no item", {false, false, false, true}, "", {u"TWYNDOR Error"}},
      {"no at the last chance", {true, true, true, false}, "no", {u"TWYNDOR:  Last Chance To Stop!"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.answers);
    Choose('D');
    EXPECT_NE(Confirm(c.boxes), 0);
    EXPECT_EQ(Captions(), c.captions);
    ExpectNothingWritten();
    platform_.reset();
  }
}

TEST_F(MakeBootableTest, TheRunningSystemAsTargetIsOfferedAndAskedAbout) {
  Start("no");
  Choose('C');
  // The Boot Up page copies nothing: one volume on both sides is no refusal.
  ASSERT_TRUE(CheckMakeBootableTarget());
  InitMakeBootableDialog();
  EXPECT_NE(ConfirmMakeBootable({true, true, true, false}), 0);
  ASSERT_EQ(Captions(), std::vector<std::u16string>{u"TWYNDOR:  Last Chance To Stop!"});
  EXPECT_NE(ui_->Boxes()[0].text.find(Row('C').listLine), std::u16string::npos);
  EXPECT_EQ(Sector0(0).substr(0, 440), std::string(440, '\0'));
}

TEST_F(MakeBootableTest, NoTargetChosenIsRefusedBeforeTheDialogOpens) {
  Start("");
  // The lists offer nothing to choose (as under Wine, where no volume is
  // listed).
  volumes::ResetJobSides();
  EXPECT_FALSE(CheckMakeBootableTarget());
  ASSERT_EQ(Captions(), std::vector<std::u16string>{u"TWYNDOR Error"});
  EXPECT_NE(ui_->Boxes()[0].text.find(u"Invalid Target Volume selected."), std::u16string::npos);
}

TEST_F(MakeBootableTest, AFolderTargetTakesOnlyTheBootMenu) {
  builder_.Folder(u"D:\\Images\\Windows");
  Start("no");
  ASSERT_EQ(volumes::SelectVolume(Row('C').listLine, 0), 0);
  ASSERT_EQ(volumes::ApplyFolderSpec(1, u"D:\\Images"), 0);
  ASSERT_TRUE(CheckMakeBootableTarget());
  const MakeBootableView view = InitMakeBootableDialog();
  EXPECT_FALSE(view.mbrEnabled);
  EXPECT_FALSE(view.sectorEnabled);
  // The folder entry carries its volume's Windows 7.
  EXPECT_NE(ConfirmMakeBootable({false, true, false, false}), 0);
  EXPECT_NE(ConfirmMakeBootable({true, true, true, false}), 0);
  ASSERT_EQ(Captions(), (std::vector<std::u16string>{u"TWYNDOR Error", u"TWYNDOR:  Last Chance To Stop!"}));
  EXPECT_EQ(ui_->Boxes()[0].text, u"You need to select the \\Boot\\BCD checkbox.");
  EXPECT_NE(ui_->Boxes()[1].text.find(u"[ ]  1: the Master Boot Record (MBR)\n  [ ]  2: the Boot Sector of the "
                                      u"volume\n  [X]  3: the Boot Configuration Data"),
            std::u16string::npos);
  ExpectNothingWritten();
}

TEST_F(MakeBootableTest, AGptTargetGetsItsBootRecordAndMenuButNoMbr) {
  // The first entry marks the disk as GPT, as a protective MBR does.
  SetUpHook = [this] {
    std::fstream image(Image(1), std::ios::binary | std::ios::in | std::ios::out);
    image.seekp(450);
    image.put(static_cast<char>(0xEE));
  };
  Start("yes");
  Choose('D');
  ASSERT_EQ(Row('D').partitionType, 0xEE);
  const MakeBootableView view = InitMakeBootableDialog();
  EXPECT_FALSE(view.mbrEnabled);
  EXPECT_EQ(MakeBootableBoxesChanged({true, true, true, false}).bcText, u"3");
  ASSERT_EQ(Confirm({true, true, true, false}), 0);
  ASSERT_EQ(Captions(), (std::vector<std::u16string>{u"TWYNDOR:  Caution!", u"TWYNDOR:  Last Chance To Stop!"}));
  EXPECT_NE(ui_->Boxes()[0].text.find(u"in a GPT disk."), std::u16string::npos);
  EXPECT_NE(ui_->Boxes()[1].text.find(u"[ ]  1: the Master Boot Record (MBR)\n  [X]  2: the Boot Sector"),
            std::u16string::npos);
  const std::string mbr = Sector0(1);
  MakeBootableWorker(nullptr);
  EXPECT_EQ(MakeBootable().failedItems, 0u);
  EXPECT_EQ(Sector0(1), mbr);
  EXPECT_NE(ReadFile(Region(1)).substr(0, 512).find("BOOTMGR"), std::string::npos);
  EXPECT_TRUE(fs::exists(Host(u"D:\\Boot\\BCD")));
}

// An XP beside the clone on its disk: the menu offers it too, and the NT
// loader's files come along for its entry.
TEST_F(MakeBootableTest, AnEarlierWindowsOnTheTargetDiskGetsItsEntry) {
  builder_.Description().disks[1].size = 80 * kMiB;
  os::host::VolumeFacts& e = builder_.AddVolume('E', u"XP", 38 * kMiB);
  e.fileSystem = u"FAT32";
  e.diskNumber = 1;
  e.partitionNumber = 2;
  e.startingOffset = 41 * kMiB;
  e.length = 38 * kMiB;
  builder_.File(u"E:\\ntldr", "the NT loader");
  builder_.File(u"E:\\ntdetect.com", "its detector");
  builder_.File(u"E:\\BOOT.INI", "[Boot Loader]\n");
  builder_.File(u"E:\\Windows\\System32\\config\\SOFTWARE", SoftwareHive(u"Microsoft Windows XP"));
  Start("yes");
  Choose('D');
  const MakeBootableView view = InitMakeBootableDialog();
  EXPECT_TRUE(view.earlierShown);
  EXPECT_FALSE(view.earlierEnabled);
  EXPECT_TRUE(MakeBootableBoxesChanged({true, false, false, true}).earlierEnabled);
  ASSERT_EQ(Confirm({true, false, false, true}), 0);
  EXPECT_EQ(Options().bootControl, 9u);
  MakeBootableWorker(nullptr);
  EXPECT_EQ(MakeBootable().failedItems, 0u);
  EXPECT_EQ(ReadFile(Host(u"D:\\ntldr")), "the NT loader");
  const std::string ntldr = "{466f5a88-0af2-4f76-9038-095b170dc21c}";
  EXPECT_NE(Hivexsh(u"D:\\Boot\\BCD", "cd \\Objects\nls\n").find(ntldr), std::string::npos);
  const std::string path = Hivexsh(u"D:\\Boot\\BCD", "cd \\Objects\\" + ntldr + "\\Elements\\12000002\nlsval\n");
  EXPECT_NE(path.find("\\ntldr"), std::string::npos) << path;
}

// An XP clone: BOOT.INI and the NT loader's boot record, and no wait for a
// store that is never written.
TEST_F(MakeBootableTest, AnXpTargetGetsBootIniAndTheNtLoaderRecord) {
  builder_.File(u"D:\\Windows\\System32\\config\\SOFTWARE", SoftwareHive(u"Microsoft Windows XP"));
  Start("yes");
  Choose('D');
  const MakeBootableView view = InitMakeBootableDialog();
  EXPECT_EQ(view.menuBoxText, u"Write BOOT.INI");
  ASSERT_EQ(Confirm({true, true, false, false}), 0);
  EXPECT_NE(ui_->Boxes().back().text.find(u"[X]  3: the BOOT.INI file in the root folder"), std::u16string::npos);
  MakeBootableWorker(nullptr);
  EXPECT_EQ(MakeBootable().failedItems, 0u);
  const std::string bootIni = ReadFile(Host(u"D:\\boot.ini"));
  EXPECT_NE(bootIni.find("[Boot Loader]\nTimeout=10\n"), std::string::npos) << bootIni;
  EXPECT_FALSE(fs::exists(Host(u"D:\\Boot\\BCD")));
  int status = -1;
  const std::string fsck = Shell("fsck.fat -n '" + Region(1).string() + "'", &status);
  EXPECT_EQ(status, 0) << fsck;
  EXPECT_NE(ReadFile(Region(1)).substr(0, 512).find("NTLDR"), std::string::npos);
  EXPECT_EQ(Sector0(1), mbrBefore_);
}

// A disk that refuses the write: the other items are still written, and
// the user is told which one failed (outside a job no log is open).
TEST_F(MakeBootableTest, AnMbrThatCannotBeWrittenIsShownAndTheOtherItemsWritten) {
  Start("yes");
  Choose('D');
  ASSERT_EQ(Confirm({true, true, true, false}), 0);
  {
    os::FaultyPlatform faults(os::Active());
    os::ScopedPlatform use(faults.Platform());
    faults.Plan().AddRule({"WriteFile", u"\\\\.\\PhysicalDrive1", 1, true, os::ERROR_WRITE_FAULT});
    MakeBootableWorker(nullptr);
    EXPECT_GE(faults.Plan().Injected(), 1u);
  }
  EXPECT_EQ(MakeBootable().failedItems, boot::kBootItemMbr);
  EXPECT_EQ(Sector0(1), mbrBefore_);
  EXPECT_NE(ReadFile(Region(1)).substr(0, 512).find("BOOTMGR"), std::string::npos);
  EXPECT_TRUE(fs::exists(Host(u"D:\\Boot\\BCD")));
  ASSERT_EQ(Captions(), (std::vector<std::u16string>{u"TWYNDOR:  Last Chance To Stop!", u"TWYNDOR Error"}));
  EXPECT_NE(ui_->Boxes()[1].text.find(u"the Master Boot Record (MBR)"), std::u16string::npos);
  EXPECT_EQ(ui_->Boxes()[1].text.find(u"Boot Sector"), std::u16string::npos);
}

// The store's script cannot be started: the writer's own box, the summary
// naming the store, and no store left behind.
TEST_F(MakeBootableTest, AStoreWhoseScriptNeverRanIsReportedNotWritten) {
  Start("yes");
  Choose('D');
  ASSERT_EQ(Confirm({true, false, false, false}), 0);
  {
    os::FaultyPlatform faults(os::Active());
    os::ScopedPlatform use(faults.Platform());
    faults.Plan().AddRule({"CreateProcess", u"", 1, true, os::ERROR_FILE_NOT_FOUND});
    MakeBootableWorker(nullptr);
  }
  EXPECT_EQ(MakeBootable().failedItems, boot::kBootItemMenu);
  EXPECT_FALSE(fs::exists(Host(u"D:\\Boot\\BCD")));
  ASSERT_EQ(Captions(), (std::vector<std::u16string>{u"TWYNDOR:  Last Chance To Stop!", u"TWYNDOR:  Critical Error",
                                                     u"TWYNDOR Error"}));
  EXPECT_NE(ui_->Boxes()[2].text.find(u"the Boot Configuration Data (\\Boot\\BCD)"), std::u16string::npos);
}

// No boot manager anywhere to copy: the store is written, our stand-in
// beside it, and the user is told where the real one must come from.
TEST_F(MakeBootableTest, AStoreWithoutTheBootManagerIsNotPassedOff) {
  fs::remove(builder_.HostPath(u"C:\\bootmgr"));
  Start("yes");
  Choose('D');
  ASSERT_EQ(Confirm({true, false, false, false}), 0);
  MakeBootableWorker(nullptr);
  EXPECT_EQ(MakeBootable().failedItems, boot::kBootItemMenu);
  EXPECT_TRUE(fs::exists(Host(u"D:\\Boot\\BCD")));
  EXPECT_NE(ReadFile(Host(u"D:\\bootmgr")).find("stand-in"), std::string::npos);
  ASSERT_EQ(Captions(), (std::vector<std::u16string>{u"TWYNDOR:  Last Chance To Stop!", u"TWYNDOR Error"}));
  EXPECT_NE(ui_->Boxes()[1].text.find(u"the boot manager (bootmgr)"), std::u16string::npos);
  EXPECT_EQ(ui_->Boxes()[1].text.find(u"Boot Configuration Data"), std::u16string::npos);
}

TEST_F(MakeBootableTest, AFolderTargetGetsItsBootMenuAndNoSectors) {
  builder_.Folder(u"D:\\Images\\Windows");
  Start("yes");
  ASSERT_EQ(volumes::SelectVolume(Row('C').listLine, 0), 0);
  ASSERT_EQ(volumes::ApplyFolderSpec(1, u"D:\\Images"), 0);
  ASSERT_TRUE(CheckMakeBootableTarget());
  InitMakeBootableDialog();
  ASSERT_EQ(ConfirmMakeBootable({true, false, false, false}), 0);
  MakeBootableWorker(nullptr);
  EXPECT_EQ(MakeBootable().failedItems, 0u);
  EXPECT_TRUE(fs::exists(Host(u"D:\\Images\\Boot\\BCD")));
  EXPECT_EQ(ReadFile(Host(u"D:\\Images\\bootmgr")), kBootmgrBytes);
  EXPECT_EQ(Sector0(1), mbrBefore_);
}

TEST(MakeBootableItems, TheMbrIsNoItemOfAGptOrUnknownDisk) {
  EXPECT_EQ(AllowedBootItems(0x07), 15u);
  EXPECT_EQ(AllowedBootItems(0x0C), 15u);
  EXPECT_EQ(AllowedBootItems(0xEE), 11u);
  EXPECT_EQ(AllowedBootItems(0x00), 11u);
  // The earlier-Windows entry goes only with the menu.
  EXPECT_EQ(BootControlFromBoxes({false, true, true, true}), 6u);
  EXPECT_EQ(BootControlFromBoxes({true, false, false, true}), 9u);
}

}  // namespace
}  // namespace tw::core
