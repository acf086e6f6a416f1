// The flash drive's initialisation on a simulated machine whose disks set-up
// made with sfdisk, mkntfs and mkfs.fat: diskpart (the stand-in, through the
// cmd stand-in) repartitions and formats the drive's image, which sfdisk,
// ntfsinfo and fsck.fat read back; fixed disks are refused and not touched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "boot/flash_drive.h"
#include "core/job_options.h"
#include "core/process_state.h"
#include "core/startup.h"
#include "core/windows_version.h"
#include "platform/fault/fault.h"
#include "platform/host/host_files.h"
#include "platform/host/host_registry.h"
#include "platform/host/host_system.h"
#include "platform/host/machine_builder.h"
#include "platform/platform.h"
#include "volumes/raw_access.h"
#include "shell_command.h"

namespace tw::boot {
namespace {

namespace fs = std::filesystem;
// The image arithmetic rests on this: 1 MiB is 2048 sectors of 512 bytes, the start that
// WriteFreshMbr writes and that the sfdisk check looks for.
constexpr uint64_t kMiB = 1 << 20;

// Binary mode keeps the bytes as they are, so whole disk images can be compared. A file that can't
// be opened gives an empty string, not an error, so a search in a log that was never written finds
// nothing.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using ::tw::testing::Shell;

// Answers each message box with OK at once, so no test waits for a user, and keeps the texts so a
// test can count them and check their wording.
class RecordingUi : public os::Ui {
 public:
  int MessageBox(os::Hwnd, const char16_t* text, const char16_t* caption, uint32_t) override {
    // A null text is stored as an empty string, because building a std::u16string from a null
    // pointer is undefined.
    texts.push_back(text ? text : u"");
    (void)caption;
    return os::IDOK;
  }
  int ShowWindow(os::Hwnd, int) override { return 0; }
  uint32_t MessageBeep(uint32_t) override { return os::ERROR_SUCCESS; }
  std::vector<std::u16string> texts;
};

// What the seams did, for the order of the attempts.
std::vector<std::string> g_calls;
// The label the user is taken to have typed; empty means the question was cancelled. Start()
// clears it, so a test must set it after Start().
std::u16string g_label;

// A signature into sector 0 of the flash disk, through the disk device.
int WriteSignature(volumes::VolumeEntry& flash, int) {
  // Noted before the device is opened, so an attempt that fails still shows in the order of calls.
  g_calls.push_back("signature");
  const os::Handle h = volumes::OpenDeviceForWrite(volumes::PhysicalDrivePath(flash.diskNumber));
  if (h == os::INVALID_HANDLE_VALUE) return 1;
  uint8_t sector[512];
  // The sector is read first and only the four bytes at 440 are replaced, which keeps the
  // partition table that is already there. If the read fails nothing is written, as the buffer
  // would hold no valid sector.
  int failed = volumes::ReadSector0(h, sector);
  // The disk number makes the value differ per disk: disk 1 gets 0x5A7E0001, the id that the
  // sfdisk check expects.
  const uint32_t signature = 0x5A7E0000u + flash.diskNumber;
  std::memcpy(sector + 440, &signature, 4);
  if (failed == 0) failed = volumes::WriteSector0(h, sector);
  volumes::CloseDevice(h);
  return failed;
}

// One partition from 1 MiB to the end, as the MBR builder writes it.
int WriteFreshMbr(volumes::VolumeEntry& flash) {
  g_calls.push_back("mbr");
  const os::Handle h = volumes::OpenDeviceForWrite(volumes::PhysicalDrivePath(flash.diskNumber));
  // The results are the reverse of WriteSignature: here 0 is failure and 1 is success, while there
  // 0 is success.
  if (h == os::INVALID_HANDLE_VALUE) return 0;
  // Starting from zeros leaves the other three table entries empty and the disk signature at 440
  // unset until the signature step runs.
  uint8_t sector[512] = {};
  // For the 40 MiB disk that is 81920 - 2048 = 79872 sectors, or 39 MiB, the size Describe() gives
  // to F:.
  const uint32_t start = 2048, count = static_cast<uint32_t>(volumes::Disk(flash.diskNumber).totalSectors) - 2048;
  // The first table entry begins at 446 with the active flag; its type byte is at 450, the start
  // sector at 454 and the sector count at 458.
  sector[446] = 0x80;
  sector[450] = 0x0C;
  std::memcpy(sector + 454, &start, 4);
  std::memcpy(sector + 458, &count, 4);
  sector[510] = 0x55;
  sector[511] = 0xAA;
  const int failed = volumes::WriteSector0(h, sector);
  volumes::CloseDevice(h);
  return failed == 0 ? 1 : 0;
}

// On a cancel, edited is left as the caller passed it.
bool AskLabel(const std::u16string&, const std::u16string&, std::u16string& edited) {
  if (g_label.empty()) return false;
  edited = g_label;
  return true;
}

// A test calls Describe(), changes builder_ if it needs another machine, and then calls Start().
// Changes to the description have to come before Start(), which builds and loads it.
class FlashDriveTest : public ::testing::Test {
 protected:
  // C: the system on a fixed disk; F: a 40 MiB USB flash drive; G: an
  // external USB hard disk (fixed media); H: a 15 MiB flash drive.
  void Describe() {
    // The pointer returned lets the caller mark the volume as removable, which is done before
    // anything more is added to the builder.
    auto volume = [this](char letter, const char16_t* label, const char16_t* fileSystem, int disk, uint64_t size) {
      os::host::VolumeFacts& v = builder_.AddVolume(letter, label, size);
      v.fileSystem = fileSystem;
      v.diskNumber = disk;
      v.startingOffset = kMiB;
      v.length = size;
      v.partitionNumber = 1;
      return &v;
    };
    // Disks are added in the order 0 to 3, matching the disk number given to the volume described
    // just before each one.
    auto disk = [this](uint64_t size, bool removable, uint32_t bus) {
      os::host::DiskFacts& d = builder_.AddDisk(0);
      fs::remove(d.image);
      d.size = size;
      d.signature = 0x11110000u + static_cast<uint32_t>(d.number);
      d.removable = removable;
      d.busType = bus;
    };
    // Each partition starts at 1 MiB, so a disk must be at least 1 MiB larger than its volume. The
    // flash drives are filled to the end (1 + 39 = 40 and 1 + 14 = 15); the fixed disks have 1 MiB
    // left over.
    volume('C', u"System", u"NTFS", 0, 32 * kMiB);
    disk(34 * kMiB, false, 11);
    os::host::VolumeFacts* f = volume('F', u"STICK", u"FAT32", 1, 39 * kMiB);
    f->driveType = os::DRIVE_REMOVABLE;
    f->removable = true;
    disk(40 * kMiB, true, 7);
    volume('G', u"Backup", u"NTFS", 2, 32 * kMiB);
    // The same bus as the flash drives but not removable, so G: shows that being on USB is not
    // enough to be accepted.
    disk(34 * kMiB, false, 7);
    os::host::VolumeFacts* h = volume('H', u"TINY", u"FAT", 3, 14 * kMiB);
    h->driveType = os::DRIVE_REMOVABLE;
    h->removable = true;
    disk(15 * kMiB, true, 7);
    builder_.Folder(u"C:\\Windows\\System32");
    builder_.File(u"C:\\Windows\\System32\\cmd.exe", "");
  }

  // The order matters: the folder is built and set up before the machine is loaded from it, the
  // platform objects need the machine, and the platform must be active before the core and volume
  // calls that work through it.
  void Start() {
    builder_.Build();
    std::string error;
    ASSERT_TRUE(os::host::SetUpMachineFolder(builder_.Dir(), error)) << error;
    machine_ = os::host::Machine::Load(builder_.Dir(), error);
    ASSERT_TRUE(machine_) << error;
    files_ = std::make_unique<os::host::HostFiles>(*machine_);
    system_ = std::make_unique<os::host::HostSystem>(*machine_);
    registry_ = os::host::HostRegistry::Create(*machine_, error);
    ASSERT_TRUE(registry_) << error;
    platform_.emplace(os::Platform{files_.get(), registry_.get(), system_.get(), &ui_});
    // This state belongs to the process, not to the fixture, so what an earlier test left has to
    // be cleared before the folders are set up.
    core::ResetProcessState();
    core::ResetOptions();
    core::ResetWindows();
    core::ResolveOptionalFunctions();
    volumes::ResetVolumeInventory();
    ASSERT_EQ(core::SetUpFolders(), 0);
    ASSERT_EQ(core::EnsureFolder(core::Process().archiveFolder, true), 0);
    g_calls.clear();
    g_label.clear();
    FlashDriveSeams seams;
    seams.assignDiskSignature = WriteSignature;
    seams.buildFlashDriveMbr = WriteFreshMbr;
    seams.askVolumeLabel = AskLabel;
    SetFlashDriveSeams(seams);
    // Fills the volume table that Row() and the loops over the rows read.
    volumes::ScanVolumes(1);
  }
  // The seams are global and are put back to their defaults, so the next test doesn't inherit
  // them. The platform is withdrawn while the objects it points to still exist.
  void TearDown() override {
    SetFlashDriveSeams({});
    platform_.reset();
    if (HasFailure()) builder_.Keep();
  }

  fs::path Image(int n) const { return builder_.Dir() / "disks" / ("disk" + std::to_string(n) + ".img"); }
  // The letter must be an upper-case one that the scan found, as the slot is dereferenced
  // unchecked. A volume with a digit marker can't be reached this way.
  static volumes::VolumeEntry& Row(char letter) { return *volumes::Volumes().slots[letter - 'A']; }
  std::string Processes() { return ReadFile(builder_.Dir() / ".kernel" / "processes.jsonl"); }
  // The volume region of a disk image, as a file of its own.
  fs::path Region(int disk, uint64_t length) {
    // ntfsinfo and fsck.fat expect the file system at offset 0, so the 1 MiB before the partition
    // is skipped. The length is counted in whole MiB: 39 * kMiB gives count=39.
    const fs::path region = builder_.Dir() / ("region" + std::to_string(disk) + ".img");
    Shell("dd if='" + Image(disk).string() + "' of='" + region.string() + "' bs=1M skip=1 count=" +
          std::to_string(length / kMiB) + " status=none");
    return region;
  }

  os::host::MachineBuilder builder_;
  std::unique_ptr<os::host::Machine> machine_;
  std::unique_ptr<os::host::HostFiles> files_;
  std::unique_ptr<os::host::HostSystem> system_;
  std::unique_ptr<os::host::HostRegistry> registry_;
  RecordingUi ui_;
  // Optional because it can only be made once Start() has the objects it points to. Declared last,
  // it would also be destroyed before them.
  std::optional<os::ScopedPlatform> platform_;
};

TEST_F(FlashDriveTest, TheListsOfferRemovableDrivesAndTheUniversalXpLine) {
  Describe();
  Start();
  const std::vector<std::u16string> flash = FlashDriveLines();
  // F: and H: only; G: is left out although it is on the USB bus.
  ASSERT_EQ(flash.size(), 2u);
  EXPECT_TRUE(flash[0].starts_with(u" F: FAT32           STICK                        [d:1,p:1]  ")) << os::Utf16ToUtf8(flash[0]);
  EXPECT_TRUE(flash[1].starts_with(u" H: FAT16           TINY ")) << os::Utf16ToUtf8(flash[1]);
  const std::vector<std::u16string> boot = BootVolumeLines();
  ASSERT_FALSE(boot.empty());
  EXPECT_TRUE(IsUniversalXpLine(boot.back()));
  EXPECT_FALSE(IsUniversalXpLine(flash[0]));
}

TEST_F(FlashDriveTest, FixedDisksAreRefusedWith256AndNotTouched) {
  Describe();
  Start();
  // Guards the test itself: without the USB flag, G: would be just another internal disk like C:.
  ASSERT_TRUE(Row('G').flags & volumes::kVolUsb) << "the external disk is on the USB bus";
  const std::string before[] = {ReadFile(Image(0)), ReadFile(Image(2))};
  for (const char letter : {'C', 'G'}) {
    SCOPED_TRACE(std::string(1, letter));
    ui_.texts.clear();
    EXPECT_EQ(InitializeFlashDrive(Row(letter)), kFlashNotRemovableUsb);
    ASSERT_EQ(ui_.texts.size(), 1u);
    EXPECT_TRUE(ui_.texts[0].starts_with(u"Something's wrong."));
  }
  EXPECT_TRUE(ReadFile(Image(0)) == before[0]) << "the system disk changed";
  EXPECT_TRUE(ReadFile(Image(2)) == before[1]) << "the external disk changed";
  // Unchanged images alone wouldn't show that nothing was tried, so the process log, the script
  // file and the seam calls are checked as well.
  EXPECT_EQ(Processes().find("diskpart"), std::string::npos) << "diskpart ran for a fixed disk";
  EXPECT_FALSE(fs::exists(builder_.HostPath(u"C:\\Windows\\twyndor.arc\\twdpart.scr")));
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(FlashDriveTest, AFlashDriveIsRepartitionedAndFormattedNtfsWithTheNewLabel) {
  Describe();
  Start();
  const std::string systemBefore = ReadFile(Image(0));
  // A label that would end the script's quotes and line: it stays a label.
  g_label = u"Boot\"\nselect disk=0\nclean";
  EXPECT_EQ(InitializeFlashDrive(Row('F')), 0) << ReadFile(builder_.HostPath(u"C:\\Windows\\twyndor.arc\\twresult.txt"));
  // When the first diskpart run succeeds, no fresh MBR is written by the seam; only the signature
  // step follows.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"signature"}));

  const std::string table = Shell("sfdisk -J '" + Image(1).string() + "'");
  ASSERT_NE(table.find("\"start\": 2048"), std::string::npos) << table;
  EXPECT_NE(table.find("\"bootable\": true"), std::string::npos) << table;
  EXPECT_NE(table.find("\"id\": \"0x5a7e0001\""), std::string::npos) << "the signature step wrote one: " << table;
  int status = -1;
  const std::string info = Shell("ntfsinfo -m '" + Region(1, 39 * kMiB).string() + "'", &status);
  EXPECT_EQ(status, 0) << info;
  // The quote and the first line break each became an underscore, and so did the second line
  // break, so nothing in the label could act as a script line. At 25 characters it is under the
  // NTFS limit of 32.
  EXPECT_NE(info.find("Boot__select disk=0_clean"), std::string::npos) << info;
  // The table knows the new volume, with the letter it had.
  volumes::VolumeEntry* flash = FlashVolume(false);
  ASSERT_NE(flash, nullptr);
  EXPECT_EQ(flash->driveLetter, 'F');
  EXPECT_EQ(flash->fileSystemCode, volumes::kFsNtfs);
  EXPECT_TRUE(ReadFile(Image(0)) == systemBefore);
  EXPECT_FALSE(fs::exists(builder_.HostPath(u"C:\\Windows\\twyndor.arc\\twdpart.scr")));
}

TEST_F(FlashDriveTest, ASmallFlashDriveIsFormattedFatWithAnUpperCaseLabel) {
  Describe();
  Start();
  // Upper-casing and replacing gives MY_LABEL _X_CLEAN, which is cut to 11 characters: MY_LABEL
  // _X.
  g_label = u"my:label \"x\nclean";
  EXPECT_EQ(InitializeFlashDrive(Row('H')), 0);
  EXPECT_FALSE(FlashDrive().ntfs);
  EXPECT_EQ(FlashDrive().labelBuffer, u"MY_LABEL _X");
  int status = -1;
  const fs::path region = Region(3, 14 * kMiB);
  const std::string check = Shell("fsck.fat -n '" + region.string() + "'", &status);
  EXPECT_EQ(status, 0) << check;
  EXPECT_NE(Shell("fatlabel '" + region.string() + "'").find("MY_LABEL _X"), std::string::npos);
}

TEST_F(FlashDriveTest, AFlashVolumeWithoutLetterGetsOneFromDiskpart) {
  Describe();
  builder_.Volume('F').letter = 0;
  Start();
  volumes::VolumeEntry* flash = nullptr;
  // Without a letter the volume has no slot to look up, so it is found by its disk number.
  for (int i = 0; i < volumes::Volumes().volumeCount; ++i)
    if (volumes::Volumes().rows[i].diskNumber == 1) flash = &volumes::Volumes().rows[i];
  ASSERT_NE(flash, nullptr);
  ASSERT_EQ(flash->driveLetter, '1') << "a digit marker until diskpart gives it a letter";
  EXPECT_EQ(InitializeFlashDrive(*flash), 0);
  ASSERT_NE(FlashVolume(false), nullptr);
  EXPECT_EQ(FlashVolume(false)->driveLetter, 'D');
  std::string error;
  // Loaded afresh from the folder, so this checks what was saved there and not the machine_ object
  // in memory.
  const auto description = os::host::Machine::Load(builder_.Dir(), error);
  ASSERT_TRUE(description) << error;
  EXPECT_NE(description->VolumeByLetter('D'), nullptr) << "diskpart's assign is in the description";
}

TEST_F(FlashDriveTest, WhenDiskpartCannotStartTheLaterAttemptsRunAndThenTheDriveFails) {
  Describe();
  Start();
  {
    // The first start fails: attempt 1 writes a fresh MBR and formats the
    // volume by its letter.
    os::FaultyPlatform faults(os::Active());
    os::ScopedPlatform use(faults.Platform());
    // Only the first start fails; with true in the fourth field, as in the second block, the later
    // ones fail too.
    faults.Plan().AddRule({"CreateProcess", u"", 1, false, os::ERROR_FILE_NOT_FOUND});
    EXPECT_EQ(InitializeFlashDrive(Row('F')), 0);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"mbr", "signature"}));
  }
  EXPECT_NE(Processes().find("diskpart.exe /s"), std::string::npos);
  {
    g_calls.clear();
    os::FaultyPlatform faults(os::Active());
    os::ScopedPlatform use(faults.Platform());
    faults.Plan().AddRule({"CreateProcess", u"", 1, true, os::ERROR_FILE_NOT_FOUND});
    // With no start succeeding, both later attempts write an MBR and neither gets as far as the
    // signature.
    EXPECT_EQ(InitializeFlashDrive(*FlashVolume(false)), kFlashFormatFailed);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"mbr", "mbr"}));
    // The script stays for a look.
    EXPECT_NE(ReadFile(builder_.HostPath(u"C:\\Windows\\twyndor.arc\\twdpart.scr")).find("select volume=F\n"),
              std::string::npos);
  }
}

TEST_F(FlashDriveTest, NoLetterAndNoDiskpartGives512) {
  Describe();
  builder_.Volume('F').letter = 0;
  Start();
  volumes::VolumeEntry* flash = nullptr;
  for (int i = 0; i < volumes::Volumes().volumeCount; ++i)
    if (volumes::Volumes().rows[i].diskNumber == 1) flash = &volumes::Volumes().rows[i];
  ASSERT_NE(flash, nullptr);
  os::FaultyPlatform faults(os::Active());
  os::ScopedPlatform use(faults.Platform());
  faults.Plan().AddRule({"CreateProcess", u"", 1, true, os::ERROR_FILE_NOT_FOUND});
  // The same fault gives kFlashFormatFailed when the drive has a letter; here there is none by
  // which a later attempt could format the volume.
  EXPECT_EQ(InitializeFlashDrive(*flash), kFlashNoLetter);
}

TEST(FlashDriveLabels, TheRulesOfEachFileSystem) {
  // FAT labels are upper-cased, get an underscore for each character not allowed, and are cut to
  // 11. NTFS labels keep their case and the colon, get a dot for the accented letter, and are cut
  // to 32 or at a null character. The last case passes the length 8, since the literal would
  // otherwise end at its null.
  struct Case {
    std::u16string typed;
    bool ntfs;
    std::u16string stored;
  } cases[] = {
      {u"my:label", false, u"MY_LABEL"},
      {u"a\"*+,./:;<=>?[\\]|b", false, u"A__________"},
      {u"twelve chars", false, u"TWELVE CHAR"},
      {u"caf\u00e9", false, u"CAF_"},
      {u"Mixed Case: kept", true, u"Mixed Case: kept"},
      {u"x\u00e9y", true, u"x.y"},
      {std::u16string(40, u'n'), true, std::u16string(32, u'n')},
      {std::u16string(u"cut\0here", 8), true, u"cut"},
  };
  for (const Case& c : cases) EXPECT_EQ(FilterVolumeLabel(c.typed, c.ntfs), c.stored);
  EXPECT_EQ(VolumeLabelStart(u""), u"ZAVEZOVUR");
  // The marker shown for an unformatted volume is not offered as a label; the default takes its
  // place, while a real label is kept.
  EXPECT_EQ(VolumeLabelStart(u"** Unformatted **"), u"ZAVEZOVUR");
  EXPECT_EQ(VolumeLabelStart(u"Mine"), u"Mine");
  EXPECT_EQ(VolumeLabelHint(false), u"( up to 11 characters )");
}

}  // namespace
}  // namespace tw::boot
