// The volume calls of the simulated machine and the device controls that
// read their answers from a disk image's partition table.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "platform/host/host_files.h"
#include "platform/host/machine_builder.h"
#include "platform/text.h"

namespace tw::os::host {
namespace {

// A machine with one partitioned disk and two volumes: C: on that partition, and one that has no
// letter and no file system and is reached through a folder. The members are destroyed in reverse
// order, so files_ goes before the machine it was made from.
class HostVolumesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DiskFacts& disk = b_.AddDisk(4 << 20);
    // One MBR entry by hand: active, type 7, sectors 2048..6143.
    uint8_t s[512] = {};
    s[440] = 0x44;
    s[446] = 0x80;
    s[446 + 4] = 0x07;
    s[446 + 8] = 0x00;
    s[446 + 9] = 0x08;
    s[446 + 13] = 0x10;
    s[510] = 0x55;
    s[511] = 0xAA;
    // Opening for both reading and writing keeps the image's existing length, where writing alone
    // would truncate it. The temporary stream closes at the end of the statement, so the sector is
    // in the file before Build runs.
    std::fstream(disk.image, std::ios::in | std::ios::out | std::ios::binary).write(reinterpret_cast<char*>(s), 512);
    VolumeFacts& c = b_.AddVolume('C', u"System");
    c.diskNumber = 0;
    // Offset and length repeat the partition entry in bytes: 2048 * 512 is 1 << 20 and 4096 * 512
    // is 2 << 20. Change one and the other has to follow.
    c.startingOffset = 1 << 20;
    c.length = 2 << 20;
    VolumeFacts& hidden = b_.AddVolume('Q', u"NoLetter");
    // AddVolume wants a letter, so it is taken away afterwards.
    hidden.letter = 0;
    hidden.mountFolders = {u"C:\\mnt\\q"};
    hidden.fileSystem = u"";
    machine_ = b_.Build();
    files_ = std::make_unique<HostFiles>(*machine_);
  }
  // The name by which Windows knows a volume, trailing backslash included; i counts the volumes in
  // the order in which SetUp added them.
  std::u16string Name(int i) const { return u"\\\\?\\Volume" + Utf8ToUtf16(machine_->Description().volumes[i].guid) + u"\\"; }

  MachineBuilder b_;
  std::unique_ptr<Machine> machine_;
  std::unique_ptr<HostFiles> files_;
};

TEST_F(HostVolumesTest, EnumerationMountPointsAndDeviceNames) {
  Handle find = INVALID_HANDLE_VALUE;
  std::u16string name;
  // Volumes come in the order of the description, and the one without a letter is listed too.
  ASSERT_EQ(files_->FindFirstVolume(find, name), ERROR_SUCCESS);
  EXPECT_EQ(name, Name(0));
  ASSERT_EQ(files_->FindNextVolume(find, name), ERROR_SUCCESS);
  EXPECT_EQ(name, Name(1));
  EXPECT_EQ(files_->FindNextVolume(find, name), ERROR_NO_MORE_FILES);
  // Reaching the end does not close the search; the handle still has to be given back.
  EXPECT_EQ(files_->FindVolumeClose(find), ERROR_SUCCESS);

  std::vector<std::u16string> paths;
  ASSERT_EQ(files_->GetVolumePathNamesForVolumeName(Name(0).c_str(), paths), ERROR_SUCCESS);
  EXPECT_EQ(paths, std::vector<std::u16string>{u"C:\\"});
  ASSERT_EQ(files_->GetVolumePathNamesForVolumeName(Name(1).c_str(), paths), ERROR_SUCCESS);
  // The folder was described without a trailing backslash and is reported with one.
  EXPECT_EQ(paths, std::vector<std::u16string>{u"C:\\mnt\\q\\"});
  EXPECT_EQ(files_->GetVolumeNameForVolumeMountPoint(u"c:\\MNT\\q\\", name), ERROR_SUCCESS);
  EXPECT_EQ(name, Name(1));
  // This path has no trailing backslash and is only the parent of a mount folder.
  EXPECT_EQ(files_->GetVolumeNameForVolumeMountPoint(u"C:\\mnt", name), ERROR_INVALID_NAME);

  std::u16string device;
  EXPECT_EQ(files_->QueryDosDevice(u"C:", device), ERROR_SUCCESS);
  EXPECT_EQ(device, u"\\Device\\HarddiskVolume1");
  EXPECT_EQ(files_->QueryDosDevice(Name(1).substr(4, Name(1).size() - 5).c_str(), device), ERROR_SUCCESS);
  EXPECT_EQ(device, u"\\Device\\HarddiskVolume2");
  EXPECT_EQ(files_->GetDriveType(u"C:\\"), DRIVE_FIXED);
  EXPECT_EQ(files_->GetDriveType(u"K:\\"), DRIVE_NO_ROOT_DIR);
  // Bit 0 stands for A:, so C: is bit 2. The volume without a letter adds no bit.
  EXPECT_EQ(files_->GetLogicalDrives(), 1u << 2);

  std::u16string label, fs;
  uint32_t serial = 0;
  ASSERT_EQ(files_->GetVolumeInformation(Name(0).c_str(), &label, &serial, nullptr, nullptr, &fs), ERROR_SUCCESS);
  EXPECT_EQ(label, u"System");
  EXPECT_EQ(fs, u"NTFS");
  EXPECT_EQ(serial, machine_->Description().volumes[0].serial);
  // The empty file system makes the volume unrecognized here, though its name and mount folder
  // were found above.
  EXPECT_EQ(files_->GetVolumeInformation(Name(1).c_str(), &label, nullptr, nullptr, nullptr, &fs),
            ERROR_UNRECOGNIZED_VOLUME);
}

TEST_F(HostVolumesTest, DeviceControlsAnswerFromThePartitionTable) {
  Handle h = INVALID_HANDLE_VALUE;
  // Without a trailing backslash the path opens the volume itself, not its root folder.
  ASSERT_EQ(files_->CreateFile(u"\\\\.\\C:", 0, 3, OPEN_EXISTING, 0, h), ERROR_SUCCESS);
  PartitionInformationEx p{};
  uint32_t n = 0;
  ASSERT_EQ(files_->DeviceIoControl(h, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &p, sizeof p, n), ERROR_SUCCESS);
  // n is the number of bytes written, here the whole structure.
  EXPECT_EQ(n, 144u);
  EXPECT_EQ(p.partitionStyle, PARTITION_STYLE_MBR);
  EXPECT_EQ(p.partitionNumber, 1u);
  EXPECT_EQ(p.startingOffset, 1 << 20);
  EXPECT_EQ(p.partitionLength, 2 << 20);
  EXPECT_EQ(p.mbr.partitionType, 7);
  // The active flag, 0x80 in the table, is reported as a plain 1.
  EXPECT_EQ(p.mbr.bootIndicator, 1);
  StorageDeviceNumber number{};
  ASSERT_EQ(files_->DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, n),
            ERROR_SUCCESS);
  EXPECT_EQ(number.deviceNumber, 0u);
  EXPECT_EQ(number.partitionNumber, 1u);
  uint8_t small[8];
  // Eight bytes cannot hold the 144 of the answer.
  EXPECT_EQ(files_->DeviceIoControl(h, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, small, sizeof small, n),
            ERROR_INSUFFICIENT_BUFFER);
  // Opened without access rights: controls only, no data.
  uint32_t read = 0;
  // Even a read of zero bytes is refused, so the handle's rights are checked whatever the length.
  EXPECT_EQ(files_->ReadFile(h, small, 0, read), ERROR_ACCESS_DENIED);
  EXPECT_EQ(files_->FindVolumeClose(h), ERROR_INVALID_HANDLE);  // not a volume search

  Handle disk = INVALID_HANDLE_VALUE;
  ASSERT_EQ(files_->CreateFile(u"\\\\.\\PhysicalDrive0", GENERIC_READ, 3, OPEN_EXISTING, 0, disk), ERROR_SUCCESS);
  DiskGeometry g{};
  ASSERT_EQ(files_->DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g, n), ERROR_SUCCESS);
  EXPECT_EQ(g.bytesPerSector, 512u);
  EXPECT_EQ(g.mediaType, MEDIA_TYPE_FIXED);
  VolumeDiskExtents extents{};
  // Extents are a question for a volume; the handle of a whole disk does not know the control.
  EXPECT_EQ(files_->DeviceIoControl(disk, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, &extents, sizeof extents, n),
            ERROR_INVALID_FUNCTION);
}

}  // namespace
}  // namespace tw::os::host
