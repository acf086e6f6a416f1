// The diskpart stand-in driven through the cmd stand-in with the scripts the
// program writes, on a machine with a fixed system disk and a USB flash
// drive; the images read back with sfdisk, fsck.fat and ntfsinfo, the
// description with the machine loader.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "oracle_tool.h"
#include "platform/host/machine.h"
#include "platform/host/machine_builder.h"
#include "shell_command.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;
using os::host::MachineBuilder;

// The 64-bit type makes sizes such as 64 * kMiB 64-bit products, as the byte offsets and lengths
// below need.
constexpr uint64_t kMiB = 1 << 20;

// Binary mode keeps the \r\n line ends that the list test compares. A file that cannot be opened
// reads as an empty string, so a run that wrote no output shows up as a failed find in the tests.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using ::tw::testing::Shell;

// Each test gets a fresh machine folder. Diskpart() runs a script in a separate process that works
// on that folder, so results are read back from disk: the raw images through Image(), the volume
// records through Description().
class DiskpartStandin : public ::testing::Test {
 protected:
  void SetUp() override {
    // The system volume takes 64 MiB from offset 1 MiB of a 66 MiB disk. The flash volume below
    // fills its disk exactly: 1 MiB + 39 MiB = 40 MiB.
    auto& c = machine_.AddVolume('C', u"System", 64 * kMiB);
    c.diskNumber = 0;
    c.startingOffset = kMiB;
    c.length = 64 * kMiB;
    os::host::DiskFacts& system = machine_.AddDisk(0);
    system.size = 66 * kMiB;
    system.signature = 0x1C4F2A6B;
    // The flash drive: a removable disk on the USB bus, 40 MiB, one FAT32
    // volume at 1 MiB as it came from the shop.
    auto& e = machine_.AddVolume('E', u"STICK", 39 * kMiB);
    e.fileSystem = u"FAT32";
    e.diskNumber = 1;
    e.startingOffset = kMiB;
    e.length = 39 * kMiB;
    // The Windows values DRIVE_REMOVABLE here and BusTypeUsb (7) on the disk below; volume and
    // disk each carry their own removable flag as well.
    e.driveType = 2;
    e.removable = true;
    os::host::DiskFacts& flash = machine_.AddDisk(0);
    flash.size = 40 * kMiB;
    flash.signature = 0x0BADF1A5;
    flash.removable = true;
    flash.busType = 7;
    machine_.Build();
    // Set-up makes the images, with their tables and file systems.
    fs::remove(Image(0));
    // fs::remove returns false for a file that is not there, so this holds whether or not Build()
    // left an image.
    fs::remove(Image(1));
    std::string error;
    // A fatal failure in SetUp keeps the test body from running, so no script runs on a half-made
    // machine.
    ASSERT_TRUE(os::host::SetUpMachineFolder(machine_.Dir(), error)) << error;
    machine_.File(u"C:\\Windows\\System32\\cmd.exe", "");
  }
  fs::path Image(int n) const { return machine_.Dir() / "disks" / ("disk" + std::to_string(n) + ".img"); }

  // The script through "diskpart.exe /s" as the program runs it.
  std::string Diskpart(const std::string& script, int* status = nullptr) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // script before the shell starts.
    std::ofstream(machine_.HostPath(u"C:\\twdpart.scr"), std::ios::binary) << script;
    const std::string command = "TWYNDOR_MACHINE='" + machine_.Dir().string() + "' " + TW_STANDIN_CMD +
                                " '@diskpart.exe /s C:\\twdpart.scr > C:\\out.txt'";
    int s = -1;
    Shell(command, &s);
    if (status) *status = s;
    return ReadFile(machine_.HostPath(u"C:\\out.txt"));
  }
  os::host::MachineDescription Description() {
    std::string error;
    auto m = os::host::Machine::Load(machine_.Dir(), error);
    EXPECT_TRUE(m) << error;
    return m ? m->Description() : os::host::MachineDescription{};
  }
  // The pointer goes into d's own volume list, so d must be a named object that outlives it, never
  // a temporary. The first match wins; null when the disk has no volume.
  const os::host::VolumeFacts* VolumeOnDisk(const os::host::MachineDescription& d, int disk) {
    for (const auto& v : d.volumes)
      if (v.diskNumber == disk) return &v;
    return nullptr;
  }

  MachineBuilder machine_;
};

TEST_F(DiskpartStandin, TheFlashDriveScriptRepartitionsFormatsAndNamesTheDrive) {
  TW_REQUIRE_TOOL("sfdisk", "fdisk");
  TW_REQUIRE_TOOL("fsck.fat", "dosfstools");
  int status = -1;
  const std::string out = Diskpart(
      "select disk=1\nclean\ncreate partition primary\nactive\nformat fs=FAT32 label=\"BOOT ME\" quick\nexit\n",
      &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("DiskPart succeeded in cleaning the disk."), std::string::npos) << out;
  EXPECT_NE(out.find("DiskPart successfully formatted the volume."), std::string::npos);
  EXPECT_GT(out.size(), 128u);

  const std::string table = Shell("sfdisk -J '" + Image(1).string() + "'");
  // Parsing starts at the first brace, so any text the tool prints ahead of the JSON is skipped.
  const nlohmann::json j = nlohmann::json::parse(table.substr(table.find('{')));
  const auto& parts = j.at("partitiontable").at("partitions");
  ASSERT_EQ(parts.size(), 1u) << table;
  EXPECT_EQ(parts[0].at("start"), 2048);
  // In 512-byte sectors: the start at 2048 is 1 MiB, and 81920 - 2048 = 79872 sectors are the
  // remaining 39 MiB.
  EXPECT_EQ(parts[0].at("size"), 40 * 2048 - 2048);
  EXPECT_EQ(parts[0].at("type"), "c");
  // sfdisk writes this key only for an active partition, hence the default of false.
  EXPECT_EQ(parts[0].value("bootable", false), true);
  // clean cleared the table, signature included.
  EXPECT_EQ(j.at("partitiontable").at("id"), "0x00000000");

  // The region is a FAT32 file system with the label, by fsck.fat's reading.
  int fsck = -1;
  const std::string region = machine_.Dir() / "region.img";
  // The file system tools expect the volume at offset 0, so the first MiB with the partition table
  // is cut off.
  Shell("dd if='" + Image(1).string() + "' of='" + region + "' bs=1M skip=1 status=none");
  const std::string fsckOut = Shell("fsck.fat -n '" + region + "'", &fsck);
  EXPECT_EQ(fsck, 0) << fsckOut;
  EXPECT_NE(Shell("fatlabel '" + region + "'").find("BOOT ME"), std::string::npos);

  // The description: the old volume E: is gone; the new one took its letter.
  os::host::MachineDescription d = Description();
  const os::host::VolumeFacts* v = VolumeOnDisk(d, 1);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->letter, 'E');
  EXPECT_EQ(v->fileSystem, u"FAT32");
  EXPECT_EQ(v->label, u"BOOT ME");
  EXPECT_EQ(v->startingOffset, kMiB);

  // The system disk was never touched.
  EXPECT_EQ(VolumeOnDisk(d, 0)->letter, 'C');
}

TEST_F(DiskpartStandin, AssignGivesAVolumeWithoutLetterTheFirstFreeOne) {
  os::host::MachineDescription d = Description();
  for (auto& v : d.volumes)
    if (v.diskNumber == 1) v.letter = 0;
  std::string error;
  ASSERT_TRUE(os::host::Machine::Save(machine_.Dir(), d, error)) << error;
  int status = -1;
  EXPECT_NE(Diskpart("select disk=1\nselect partition=1\nassign\nexit\n", &status)
                .find("DiskPart successfully assigned the drive letter or mount point."),
            std::string::npos);
  EXPECT_EQ(status, 0);
  d = Description();
  ASSERT_NE(VolumeOnDisk(d, 1), nullptr);
  // C belongs to the system volume, so the search gives D, not the E that the volume had before.
  EXPECT_EQ(VolumeOnDisk(d, 1)->letter, 'D');
}

TEST_F(DiskpartStandin, NtfsFormatOfAVolumeByItsLetterIsReadByNtfsinfo) {
  TW_REQUIRE_TOOL("ntfsinfo", "ntfs-3g");
  int status = -1;
  const std::string out = Diskpart("select volume=E\nformat fs=NTFS label=\"Flash Boot\" quick\nexit\n", &status);
  EXPECT_EQ(status, 0) << out;
  const std::string region = machine_.Dir() / "region.img";
  // count=39 stops at the partition's end. This script has no clean, so the partition is still the
  // one from set-up.
  Shell("dd if='" + Image(1).string() + "' of='" + region + "' bs=1M skip=1 count=39 status=none");
  const std::string info = Shell("ntfsinfo -m '" + region + "'", &status);
  EXPECT_EQ(status, 0) << info;
  EXPECT_NE(info.find("Flash Boot"), std::string::npos) << info;
  const os::host::MachineDescription d = Description();
  EXPECT_EQ(VolumeOnDisk(d, 1)->letter, 'E');
  EXPECT_EQ(VolumeOnDisk(d, 1)->fileSystem, u"NTFS");
}

TEST_F(DiskpartStandin, ListsShowDisksVolumesAndPartitionsInDiskpartsColumns) {
  // "select disk 1" with a space is accepted just as the "disk=1" form of the other scripts.
  const std::string out = Diskpart("list disk\nlist volume\nselect disk 1\nlist partition\nexit\n");
  EXPECT_NE(out.find("  Disk ###  Status         Size     Free     Dyn  Gpt\r\n"
                     "  --------  -------------  -------  -------  ---  ---\r\n"
                     "  Disk 0    Online           66 MB      0 B\r\n"
                     "  Disk 1    Online           40 MB      0 B\r\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  Volume 1     E   STICK        FAT32  Removable     39 MB  Healthy\r\n"), std::string::npos)
      << out;
  // The last column is the partition's offset: 1 MiB, shown as 1024 KB.
  EXPECT_NE(out.find("  Partition 1    Primary             39 MB  1024 KB\r\n"), std::string::npos) << out;
}

// In the first case a clean follows the unknown command, so the missing success message shows that
// the script stopped there instead of going on to the next line.
TEST_F(DiskpartStandin, AnUnknownCommandOrAMissingSelectionStopsTheScriptWithAnError) {
  struct Case {
    const char* script;
    const char* says;
  } cases[] = {
      {"select disk=1\nshred everything\nclean\n", "is not one that DiskPart knows"},
      {"clean\n", "There is no disk selected."},
      {"select disk=7\nclean\n", "The disk you specified is not valid."},
      {"select volume=E\nformat fs=exfat quick\n", "is not one that DiskPart can format"},
      {"select volume=E\nassign letter=C\n", "The specified drive letter is not free to be assigned."},
  };
  // One snapshot serves all the cases, because they run on the same machine and none may write to
  // the drive.
  const std::string before = ReadFile(Image(1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // Starts at 0, the value that fails the check, so the run itself has to report the error.
    int status = 0;
    const std::string out = Diskpart(c.script, &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    EXPECT_EQ(out.find("succeeded in cleaning"), std::string::npos);
  }
  // Compared inside EXPECT_TRUE so that a mismatch does not print two 40 MiB images.
  EXPECT_TRUE(ReadFile(Image(1)) == before) << "a refused script changed the flash drive";
}

}  // namespace
}  // namespace tw::test
