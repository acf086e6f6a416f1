// The Boot Flash Drive tool's worker on a simulated machine: a running
// Windows 10 on C: (fixed disk 0), a USB flash drive F: (disk 1), an
// external USB hard disk G: (fixed media, disk 2). diskpart, cmd and
// bcdedit are the stand-ins; what the drive holds afterwards is read back
// by sfdisk, ntfsinfo and hivexsh.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "boot/bcd_store.h"
#include "boot/boot_files.h"
#include "boot/boot_sectors.h"
#include "boot/flash_drive.h"
#include "clone/job_log.h"
#include "core/job_options.h"
#include "core/process_state.h"
#include "core/startup.h"
#include "core/windows_version.h"
#include "flow/flash_drive_tool.h"
#include "flow/job_flow.h"
#include "platform/fault/fault.h"
#include "platform/host/host_files.h"
#include "platform/host/host_registry.h"
#include "platform/host/host_system.h"
#include "platform/host/host_ui.h"
#include "platform/host/machine_builder.h"
#include "platform/platform.h"
#include "volumes/volume_table.h"
#include "shell_command.h"

namespace tw::core {
namespace {

namespace fs = std::filesystem;
constexpr uint64_t kMiB = 1 << 20;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using ::tw::testing::Shell;

// The strings of hivexsh's hex(7) form of a REG_MULTI_SZ (ASCII texts).
std::vector<std::string> MultiSz(const std::string& lsval) {
  std::vector<std::string> strings;
  const size_t at = lsval.find("hex(7):");
  if (at == std::string::npos) return strings;
  std::string current;
  std::istringstream bytes(lsval.substr(at + 7));
  for (std::string lo, hi; std::getline(bytes, lo, ',') && std::getline(bytes, hi, ',');) {
    const char c = static_cast<char>(std::stoi(lo, nullptr, 16));
    if (c == 0) {
      if (current.empty()) break;
      strings.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  return strings;
}

bool g_initializeTicked = false;
void TickInitialize() { g_initializeTicked = true; }

class FlashDriveToolTest : public ::testing::Test {
 protected:
  void Describe() {
    auto volume = [this](char letter, const char16_t* label, const char16_t* fileSystem, int disk, uint64_t size) {
      os::host::VolumeFacts& v = builder_.AddVolume(letter, label, size);
      v.fileSystem = fileSystem;
      v.diskNumber = disk;
      v.startingOffset = kMiB;
      v.length = size;
      v.partitionNumber = 1;
      return &v;
    };
    auto disk = [this](uint64_t size, bool removable, uint32_t bus) {
      os::host::DiskFacts& d = builder_.AddDisk(0);
      fs::remove(d.image);
      d.size = size;
      d.signature = 0x11110000u + static_cast<uint32_t>(d.number);
      d.removable = removable;
      d.busType = bus;
    };
    volume('C', u"System", u"NTFS", 0, 32 * kMiB);
    disk(34 * kMiB, false, 11);
    os::host::VolumeFacts* f = volume('F', u"STICK", u"FAT32", 1, 39 * kMiB);
    f->driveType = os::DRIVE_REMOVABLE;
    f->removable = true;
    disk(40 * kMiB, true, 7);
    volume('G', u"Backup", u"NTFS", 2, 32 * kMiB);
    disk(34 * kMiB, false, 7);
    builder_.Folder(u"C:\\Windows\\System32");
    builder_.Folder(u"C:\\Windows\\twyndor.arc");
    builder_.File(u"C:\\Windows\\System32\\cmd.exe", "");
    // Faster waits, but not below the 1 s the diskpart output must rest.
    builder_.Description().timeScale = 0.1;
  }

  void Start(const std::string& answers = "") {
    builder_.Build();
    std::string error;
    ASSERT_TRUE(os::host::SetUpMachineFolder(builder_.Dir(), error)) << error;
    machine_ = os::host::Machine::Load(builder_.Dir(), error);
    ASSERT_TRUE(machine_) << error;
    files_ = std::make_unique<os::host::HostFiles>(*machine_);
    system_ = std::make_unique<os::host::HostSystem>(*machine_);
    registry_ = os::host::HostRegistry::Create(*machine_, error);
    ASSERT_TRUE(registry_) << error;
    ui_ = std::make_unique<os::host::HostUi>(answers, "");
    platform_.emplace(os::Platform{files_.get(), registry_.get(), system_.get(), ui_.get()});
    ResetProcessState();
    ResetOptions();
    ResetWindows();
    ResolveOptionalFunctions();
    volumes::ResetVolumeInventory();
    volumes::ResetJobSides();
    ResetJobFlow();
    boot::ResetBootSectorJob();
    boot::ResetBcdStore();
    boot::ResetBootFiles();
    InstallJobFlow();
    ASSERT_EQ(SetUpFolders(), 0);
    ASSERT_EQ(EnsureFolder(Process().archiveFolder, true), 0);
    files_->SetCurrentDirectory(Process().archiveFolder.c_str());
    Options().developerValue = boot::kDeveloperNoPauses;
    Windows().productIndex = kProductWindows10;
    Windows().versionWord = VersionWord(10, 0, 19045);
    Windows().localeNameA = "en-US";
    g_initializeTicked = false;
    FlashDialogHooks hooks;
    hooks.checkInitialize = TickInitialize;
    SetFlashDialogHooks(hooks);
    ASSERT_EQ(volumes::ScanVolumes(1), 0);
  }
  void TearDown() override {
    SetFlashDialogHooks({});
    boot::SetFlashDriveSeams({});
    Options().developerValue = 0;
    platform_.reset();
    if (HasFailure()) {
      builder_.Keep();
      std::fprintf(stderr, "machine kept in %s\n", builder_.Dir().c_str());
    }
  }

  fs::path Image(int n) const { return builder_.Dir() / "disks" / ("disk" + std::to_string(n) + ".img"); }
  std::string Processes() { return ReadFile(builder_.Dir() / ".kernel" / "processes.jsonl"); }
  std::vector<std::u16string> Captions() const {
    std::vector<std::u16string> captions;
    for (const auto& box : ui_->Boxes()) captions.push_back(box.caption);
    return captions;
  }
  bool BoxSays(const std::u16string& words) const {
    for (const auto& box : ui_->Boxes())
      if (box.text.find(words) != std::u16string::npos) return true;
    return false;
  }
  std::string Boxes() const {
    std::string all;
    for (const auto& box : ui_->Boxes()) all += os::Utf16ToUtf8(box.caption + u": " + box.text) + "\n";
    return all;
  }
  static std::u16string LineOf(const std::vector<std::u16string>& lines, char16_t letter) {
    for (const std::u16string& line : lines)
      if (line.size() > 1 && line[1] == letter) return line;
    return u" " + std::u16string(1, letter) + u": (none)";
  }
  FlashDriveRequest Request(char16_t flash, char16_t windows, bool initialize) {
    FlashDriveRequest r;
    r.flashLine = LineOf(boot::FlashDriveLines(), flash);
    const std::vector<std::u16string> boot = boot::BootVolumeLines();
    r.bootLine = windows == u'X' ? boot.back() : LineOf(boot, windows);
    r.initialize = initialize;
    return r;
  }
  // The volume region of a disk image (from 1 MiB), as a file of its own.
  fs::path Region(int disk, uint64_t length) {
    const fs::path region = builder_.Dir() / ("region" + std::to_string(disk) + ".img");
    Shell("dd if='" + Image(disk).string() + "' of='" + region.string() + "' bs=1M skip=1 count=" +
          std::to_string(length / kMiB) + " status=none");
    return region;
  }
  // A file of F: as the machine holds it now (diskpart's new volume, once
  // the drive was initialised).
  fs::path OnF(const std::string& relative) const {
    std::string error;
    const std::unique_ptr<os::host::Machine> now = os::host::Machine::Load(builder_.Dir(), error);
    const os::host::VolumeFacts* f = now ? now->VolumeByLetter('F') : nullptr;
    return f != nullptr ? f->root / relative : fs::path("/nonexistent") / relative;
  }
  std::string Hivexsh(const fs::path& hive, const std::string& commands) {
    const fs::path script = builder_.Dir() / "hivexsh.txt";
    std::ofstream(script) << commands;
    return Shell("hivexsh -f '" + script.string() + "' '" + hive.string() + "'");
  }

  os::host::MachineBuilder builder_;
  std::unique_ptr<os::host::Machine> machine_;
  std::unique_ptr<os::host::HostFiles> files_;
  std::unique_ptr<os::host::HostSystem> system_;
  std::unique_ptr<os::host::HostRegistry> registry_;
  std::unique_ptr<os::host::HostUi> ui_;
  std::optional<os::ScopedPlatform> platform_;
};

TEST_F(FlashDriveToolTest, AWindows10FlashDriveIsInitializedAndGetsOneLoaderForTheClone) {
  Describe();
  Start("no");  // no question is expected; a stray one is answered No
  const std::string systemBefore = ReadFile(Image(0));
  const FlashDriveRequest request = Request(u'F', u'C', true);
  ASSERT_TRUE(request.bootLine.starts_with(u" C: Windows 10")) << os::Utf16ToUtf8(request.bootLine);
  FlashDriveWorker(request);
  EXPECT_EQ(FlashTool().ranThrough, 1) << Boxes();
  EXPECT_EQ(core::Tool().progress, core::kToolProgressEnd);
  // The dialog's next tick sees the worker's end.
  EXPECT_EQ(core::AdvanceToolTimer(core::Tool()), core::ToolTick::WorkerDone);

  // One active NTFS partition, a boot record of ours that names BOOTMGR.
  const std::string table = Shell("sfdisk -J '" + Image(1).string() + "'");
  EXPECT_NE(table.find("\"bootable\": true"), std::string::npos) << table;
  EXPECT_NE(table.find("\"type\": \"7\""), std::string::npos) << table;
  const std::string image = ReadFile(Image(1));
  const std::string record = image.substr(kMiB, 8192);
  EXPECT_EQ(record.substr(3, 8), "NTFS    ");
  EXPECT_NE(record.find(std::string("B\0O\0O\0T\0M\0G\0R", 13)), std::string::npos) << "the record loads BOOTMGR";
  EXPECT_NE(image.substr(440, 4), std::string(4, '\0')) << "the drive has a signature";

  // The store: one loader, for C: of the running Windows 10.
  volumes::VolumeEntry* flash = boot::FlashVolume(false);
  ASSERT_NE(flash, nullptr);
  EXPECT_EQ(flash->driveLetter, 'F');
  const fs::path store = OnF("Boot/BCD");
  ASSERT_TRUE(fs::exists(store)) << Boxes();
  EXPECT_TRUE(fs::exists(OnF("bootmgr")));
  const std::string objects = Hivexsh(store, "cd \\Objects\nls\n");
  const std::string guid = boot::BcdTargets().menu.at(0).guid;
  EXPECT_NE(objects.find("{" + guid + "}"), std::string::npos) << objects;
  const std::string description = Hivexsh(store, "cd \\Objects\\{" + guid + "}\\Elements\\12000004\nlsval\n");
  EXPECT_NE(description.find("Windows 10"), std::string::npos) << description;
  // The boot manager's menu: that loader alone, and the default.
  const std::string bootmgr = "cd \\Objects\\{9dea862c-5cdd-4e70-acc1-f32b344d4795}\\Elements\\";
  EXPECT_EQ(MultiSz(Hivexsh(store, bootmgr + "24000001\nlsval\n")), (std::vector<std::string>{"{" + guid + "}"}));
  EXPECT_NE(Hivexsh(store, bootmgr + "23000003\nlsval\n").find("{" + guid + "}"), std::string::npos);
  EXPECT_TRUE(ReadFile(Image(0)) == systemBefore) << "the system disk changed";
  EXPECT_TRUE(Processes().find("diskpart.exe /s") != std::string::npos);
}

// The guard of the user's fixed disks: the system disk and an external USB
// hard disk, under a flash drive's line (its letter taken by another
// volume since), are refused before anything is written, with or without
// "Initialize", and not one byte of any disk changes.
TEST_F(FlashDriveToolTest, AFixedDiskIsNeverInitialized) {
  Describe();
  Start("yes,yes,yes");
  const std::string before[] = {ReadFile(Image(0)), ReadFile(Image(1)), ReadFile(Image(2))};
  for (const char16_t letter : {u'C', u'G'}) {
    SCOPED_TRACE(static_cast<char>(letter));
    FlashDriveRequest request = Request(u'F', u'C', true);
    request.flashLine[1] = letter;
    FlashDriveWorker(request);
    EXPECT_EQ(FlashTool().ranThrough, 0);
  }
  EXPECT_TRUE(BoxSays(u"(Error #5123).")) << Boxes();
  // Without "Initialize" the boot record and the menu would be written:
  // a fixed disk under a flash drive's letter gets neither.
  for (const char16_t letter : {u'C', u'G'}) {
    FlashDriveRequest request = Request(u'F', u'C', false);
    request.flashLine[1] = letter;
    FlashDriveWorker(request);
    EXPECT_EQ(FlashTool().ranThrough, 0);
  }
  // And the initialisation's own refusal, should a caller reach it.
  for (const char letter : {'C', 'G'})
    EXPECT_EQ(boot::InitializeFlashDrive(*volumes::Volumes().slots[letter - 'A']), boot::kFlashNotRemovableUsb);
  EXPECT_TRUE(BoxSays(u"Something's wrong.")) << Boxes();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ReadFile(Image(i)) == before[i]) << "disk " << i << " changed";
  EXPECT_EQ(Processes().find("diskpart"), std::string::npos) << "diskpart ran for a fixed disk";
  EXPECT_FALSE(fs::exists(builder_.HostPath(u"G:\\Boot\\BCD")));
  EXPECT_FALSE(fs::exists(builder_.HostPath(u"C:\\Boot\\BCD")));
  // The fixed disks are not offered in the first place.
  for (const std::u16string& line : boot::FlashDriveLines()) EXPECT_EQ(line[1], u'F') << os::Utf16ToUtf8(line);
}

TEST_F(FlashDriveToolTest, ADriveThatIsNotThereIsReported) {
  Describe();
  Start();
  FlashDriveRequest request = Request(u'F', u'C', true);
  request.flashLine = u" Q: FAT32           GONE";
  FlashDriveWorker(request);
  EXPECT_EQ(FlashTool().ranThrough, 0);
  EXPECT_EQ(core::Tool().progress, core::kToolProgressEnd);
  EXPECT_TRUE(BoxSays(u"(Error #5123).")) << Boxes();
  // No lines at all: the same, not a crash.
  FlashDriveWorker(FlashDriveRequest{});
  EXPECT_EQ(FlashTool().ranThrough, 0);
}

// The drive pulled out after the lists were filled: every diskpart attempt
// fails, the user is told to start over, and nothing else is touched.
TEST_F(FlashDriveToolTest, ADriveRemovedMidWayEndsWithTheInitializationBox) {
  Describe();
  Start();
  const std::string systemBefore = ReadFile(Image(0));
  const FlashDriveRequest request = Request(u'F', u'C', true);
  fs::remove(Image(1));
  FlashDriveWorker(request);
  EXPECT_EQ(FlashTool().ranThrough, 0);
  EXPECT_TRUE(BoxSays(u"The initialization operation\nof the USB flash drive failed.")) << Boxes();
  EXPECT_FALSE(fs::exists(OnF("Boot/BCD")));
  EXPECT_TRUE(ReadFile(Image(0)) == systemBefore);
}

TEST_F(FlashDriveToolTest, DiskpartThatCannotStartEndsWithTheInitializationBox) {
  Describe();
  Start();
  const std::string stickBefore = ReadFile(Image(1));
  os::FaultyPlatform faults(os::Active());
  os::ScopedPlatform use(faults.Platform());
  faults.Plan().AddRule({"CreateProcess", u"", 1, true, os::ERROR_FILE_NOT_FOUND});
  FlashDriveWorker(Request(u'F', u'C', true));
  EXPECT_EQ(FlashTool().ranThrough, 0);
  EXPECT_TRUE(BoxSays(u"The initialization operation\nof the USB flash drive failed.")) << Boxes();
  EXPECT_FALSE(fs::exists(OnF("Boot/BCD")));
  // Attempts 1 and 2 wrote a fresh MBR each (one partition of our own);
  // the volume's data stayed where it was.
  EXPECT_TRUE(ReadFile(Image(1)).substr(kMiB) == stickBefore.substr(kMiB));
}

TEST_F(FlashDriveToolTest, AnUnformattedDriveAsksFirstAndNoChangesNothing) {
  Describe();
  builder_.Volume('F').fileSystem = u"";
  Start("no");
  const FlashDriveRequest request = Request(u'F', u'C', false);
  ASSERT_TRUE(boot::FlashDriveLines().size() == 1) << "an unformatted flash volume is listed";
  const std::string before = ReadFile(Image(1));
  FlashDriveWorker(request);
  EXPECT_EQ(Captions(), (std::vector<std::u16string>{u"TWYNDOR:  Warning"})) << Boxes();
  EXPECT_FALSE(g_initializeTicked);
  EXPECT_TRUE(ReadFile(Image(1)) == before);
  EXPECT_EQ(Processes().find("diskpart"), std::string::npos);
}

TEST_F(FlashDriveToolTest, AnUnformattedDriveIsInitializedAfterYes) {
  Describe();
  builder_.Volume('F').fileSystem = u"";
  Start("yes");
  FlashDriveWorker(Request(u'F', u'C', false));
  EXPECT_TRUE(g_initializeTicked);
  EXPECT_EQ(FlashTool().ranThrough, 1) << Boxes();
  EXPECT_TRUE(fs::exists(OnF("Boot/BCD"))) << Boxes();
  // Formatted with the default label, not with the list's "** Unformatted **".
  EXPECT_NE(Shell("ntfsinfo -m '" + Region(1, 39 * kMiB).string() + "'").find("Volume Name: ZAVEZOVUR"),
            std::string::npos);
}

// Without "Initialize" the drive keeps its volume and files; a disk
// without signature is offered one after the boot record is written.
TEST_F(FlashDriveToolTest, AFormattedDriveWithoutSignatureIsOfferedOneAndKeepsItsFiles) {
  Describe();
  builder_.File(u"F:\\notes.txt", "kept");
  builder_.Description().disks[1].signature = 0;
  Start("yes");
  ASSERT_EQ(volumes::Volumes().slots['F' - 'A']->diskSignature, 0u);
  const std::string before = ReadFile(Image(1));
  FlashDriveWorker(Request(u'F', u'C', false));
  EXPECT_EQ(FlashTool().ranThrough, 1) << Boxes();
  EXPECT_EQ(Captions(), (std::vector<std::u16string>{u"TWYNDOR:  Disk Signature"})) << Boxes();
  const std::string after = ReadFile(Image(1));
  EXPECT_NE(after.substr(440, 4), std::string(4, '\0')) << "the signature the user accepted";
  EXPECT_TRUE(after.substr(446, 66) == before.substr(446, 66)) << "the partition table changed";
  EXPECT_EQ(Processes().find("diskpart"), std::string::npos);
  EXPECT_EQ(ReadFile(builder_.HostPath(u"F:\\notes.txt")), "kept");
  EXPECT_TRUE(fs::exists(builder_.HostPath(u"F:\\Boot\\BCD"))) << Boxes();
  // Our FAT32 record, naming BOOTMGR, in the volume's first sector.
  EXPECT_NE(after.substr(kMiB, 512).find("BOOTMGR"), std::string::npos);
}

// The Universal XP line: the NT loader files from the Boot Volume (no XP
// volume here) and a BOOT.INI of ten entries, no \Boot\BCD.
TEST_F(FlashDriveToolTest, TheUniversalXpLineWritesTheNtLoaderAndBootIni) {
  Describe();
  builder_.File(u"C:\\ntldr", "NT loader of the XP volume");
  builder_.File(u"C:\\ntdetect.com", "detector of the XP volume");
  Start("yes");
  FlashDriveWorker(Request(u'F', u'X', true));
  EXPECT_EQ(FlashTool().ranThrough, 1) << Boxes();
  EXPECT_EQ(ReadFile(OnF("ntldr")), "NT loader of the XP volume") << Boxes();
  EXPECT_EQ(ReadFile(OnF("ntdetect.com")), "detector of the XP volume");
  const std::string ini = ReadFile(OnF("boot.ini"));
  size_t entries = 0;
  for (size_t at = 0; (at = ini.find("multi(0)disk(0)rdisk(", at)) != std::string::npos; ++at) ++entries;
  EXPECT_EQ(entries, 11u) << ini;  // the Default line and ten entries
  EXPECT_FALSE(fs::exists(OnF("Boot/BCD")));
  // The NT loader's record on the drive.
  EXPECT_NE(ReadFile(Image(1)).substr(kMiB, 8192).find("NTLDR"), std::string::npos);
}

}  // namespace
}  // namespace tw::core
