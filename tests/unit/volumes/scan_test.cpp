// The scan of a machine whose disks were made by the real tools.
#include <cstring>
#include <fstream>
#include <vector>

#include "volume_machine.h"

namespace tw::volumes::testing {
namespace {

std::string ReadBytes(const std::filesystem::path& file, uint64_t offset, size_t size) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::string bytes(size, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  return bytes;
}

uint32_t Le32At(const std::filesystem::path& file, uint64_t offset) {
  const std::string b = ReadBytes(file, offset, 4);
  uint32_t v = 0;
  std::memcpy(&v, b.data(), 4);
  return v;
}

class ScanTest : public VolumeMachineTest {
 protected:
  void SetUp() override {
    Describe();
    Start();
    MountedDevice('F', u"_??_USBSTOR#Disk&Ven_Acme&Prod_Flash_Disk&Rev_1.00#0123456789&0#{53f56307-b6bf-11d0}");
    ASSERT_EQ(ScanVolumes(1), 0);
  }
  std::filesystem::path Image(int n) const { return ImageDir() / ("disk" + std::to_string(n) + ".img"); }
};

TEST_F(ScanTest, PartitionRowsCarryTheFactsOfTheirImages) {
  struct Case {
    char letter;
    uint32_t flags;
    const char* tag;
    int disk;
    uint8_t partitionType;
    uint16_t style;
    int tableSlot;
    uint64_t offset;
    const char* fileSystem;
  };
  const Case cases[] = {
      {'C', 0x0040490B, "[d:0,p:1]*", 0, 0x07, 0, 0, 1 * kMiB, "NTFS"},
      {'D', 0x00404901, "[d:0,p:2] ", 0, 0x07, 0, 1, 13 * kMiB, "NTFS"},
      {'E', 0x00404901, "[d:1,p:1] ", 1, 0x0C, 0, 0, 1 * kMiB, "FAT32"},
      {'G', 0x00404A01, "[d:2,p:1] ", 2, 0xEE, 1, -1, 1 * kMiB, "FAT16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.letter));
    const VolumeEntry& row = Row(c.letter);
    EXPECT_EQ(row.flags, c.flags);
    EXPECT_EQ(row.tagText, c.tag);
    EXPECT_EQ(row.diskNumber, c.disk);
    EXPECT_EQ(row.partitionType, c.partitionType);
    EXPECT_EQ(row.partitionStyle, c.style);
    EXPECT_EQ(row.partitionTableSlot, c.tableSlot);
    EXPECT_EQ(row.startingOffset, c.offset);
    EXPECT_EQ(row.fileSystemName, c.fileSystem);
    EXPECT_EQ(row.diskSignature, Le32At(Image(c.disk), 440));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(row.bootSector.data()), 512),
              ReadBytes(Image(c.disk), c.offset, 512));
  }
  EXPECT_EQ(Row('C').diskSignature, 0x1a2b3c4du);
  EXPECT_EQ(Row('E').diskSignature, 0x0badcafeu);
  // The NTFS serial's upper half comes from the boot sector mkntfs wrote.
  EXPECT_EQ(Row('C').serialHigh, Le32At(Image(0), 1 * kMiB + 76));
  EXPECT_EQ(Row('C').sizeText, "     12 MiB");
  EXPECT_EQ(Volumes().bootVolume, &Row('C'));
  EXPECT_EQ(Volumes().bootVolumeSentence,
            "\n    C: is the \"Boot Volume\" (where the current \\Windows folder resides).\n");
}

TEST_F(ScanTest, DisksAreProbedOnceWithGeometryStyleAndSector0) {
  const DiskEntry& mbr = Disk(0);
  EXPECT_EQ(mbr.flags, kDiskProbed | kDiskMbr | kDiskSector0Read);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mbr.sector0.data()), 512), ReadBytes(Image(0), 0, 512));
  EXPECT_EQ(mbr.sectorsPerTrack, 63u);
  EXPECT_EQ(mbr.tracksPerCylinder, 255u);
  EXPECT_EQ(mbr.totalSectors, mbr.cylinders * 255 * 63);
  EXPECT_EQ(Disk(2).flags & (kDiskMbr | kDiskGpt), kDiskGpt);
  EXPECT_EQ(Disk(3).mediaType, 11u);
  EXPECT_EQ(Volumes().highestDiskNumber, 31);  // the spanned volume's unknown disk
}

TEST_F(ScanTest, UsbStickWithoutPartitionTableIsAWholeDiskVolume) {
  const VolumeEntry& row = Row('F');
  EXPECT_EQ(row.flags & 0x01000008u, 0x01000008u);
  EXPECT_TRUE(row.flags & kVolUsb);
  EXPECT_TRUE(row.flags & kVolSelectable);
  EXPECT_EQ(row.diskSignature, 0u);
  EXPECT_EQ(row.partitionType, 6);
  EXPECT_EQ(row.tagText, "[d:3,p:1] ");
  EXPECT_EQ(Disk(3).flags & kDiskBootCode, kDiskBootCode);
  EXPECT_EQ(Disk(3).friendlyName, u"Acme Flash Disk");
  EXPECT_NE(Volumes().report.find("(Acme Flash Disk)"), std::string::npos);
}

TEST_F(ScanTest, VolumesWithoutLetterTakeNumericSlotsOrNone) {
  VolumeTable& t = Volumes();
  ASSERT_EQ(t.slotCount, 27);
  EXPECT_EQ(t.numericCount, 1);
  const VolumeEntry& numeric = *t.slots[26];
  EXPECT_EQ(numeric.driveLetter, '1');
  EXPECT_EQ(numeric.label, u"Hidden");
  EXPECT_EQ(numeric.tagText, "[d:4,p:1] ");
  EXPECT_TRUE(numeric.flags & kVolNumericSlot);
  EXPECT_FALSE(t.numericLetterNote.empty());
  // The folder-mounted volume was enumerated and probed but holds no slot.
  EXPECT_EQ(t.volumeCount, 9);
  for (int i = 0; i < t.slotCount; ++i) EXPECT_NE(t.slots[i]->label, u"Mounted");
}

TEST_F(ScanTest, SpannedVolumeIsDynamicWithBothExtents) {
  const VolumeEntry& row = Row('H');
  EXPECT_TRUE(row.flags & kVolDynamic);
  EXPECT_EQ(row.tagText, "[dynamic] ");
  EXPECT_EQ(row.extentCount, 2);
  EXPECT_EQ(row.extentLength, 512u * 1024 + kMiB);
  EXPECT_EQ(row.firstExtentOffset, 25 * kMiB);
  EXPECT_EQ(row.partitionNumber, 0);
}

TEST_F(ScanTest, FloppyAndEmptyLettersAreReportedNotPresent) {
  EXPECT_EQ(Row('A').tagText, "[floppy] ");
  const std::string& report = Volumes().report;
  EXPECT_NE(report.find(" A: Not present.   Floppy Disk\n"), std::string::npos);
  EXPECT_NE(report.find(" B: Not present.\n"), std::string::npos);
  EXPECT_NE(report.find(" Z: Not present.\n"), std::string::npos);
  EXPECT_EQ(report.find(" C: Not present."), std::string::npos);
}

TEST_F(ScanTest, ARescanFindsTheSameRowsAgainBySignatureAndOffset) {
  const VolumeEntry before = Row('D');
  ASSERT_EQ(ScanVolumes(1), 0);
  EXPECT_EQ(Row('D'), before);
  EXPECT_EQ(&FindVolumeBySignatureAndOffset(0x1a2b3c4d, 13 * kMiB), &Row('D'));
  EXPECT_EQ(&FindVolumeBySignatureAndOffset(0x1a2b3c4d, 14 * kMiB), &Volumes().notFound);
}

// FNV-1a over a whole file: enough to see any byte change.
uint64_t Checksum(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  uint64_t h = 1469598103934665603ull;
  std::vector<char> chunk(1 << 20);
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) h = (h ^ static_cast<uint8_t>(chunk[i])) * 1099511628211ull;
  }
  return h;
}

TEST_F(ScanTest, AScanWritesToNoDiskImage) {
  std::vector<uint64_t> before;
  for (int i = 0; i < 5; ++i) before.push_back(Checksum(Image(i)));
  ScanVolumes(2);
  RefreshDiskSector0(0);
  RefreshVolumeBootSector(const_cast<VolumeEntry&>(Row('C')));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Checksum(Image(i)), before[i]) << i;
}

// What the scan notice was told, in order.
std::vector<std::string> g_notice;
void NoticeOpen(const char16_t* text) { g_notice.push_back("open " + os::Utf16ToUtf8(text)); }
void NoticeRange(int end, int position) {
  g_notice.push_back("range " + std::to_string(end) + " " + std::to_string(position));
}
void NoticeStep() {
  if (g_notice.empty() || g_notice.back().rfind("steps", 0) != 0) g_notice.push_back("steps 0");
  g_notice.back() = "steps " + std::to_string(std::stoi(g_notice.back().substr(6)) + 1);
}
void NoticeClose() { g_notice.push_back("close"); }

TEST_F(ScanTest, TheScanNoticeShowsOutsideTheDiagnosticModeAndEndsClosed) {
  ScanNoticeHooks& hooks = ScanNotice();
  const ScanNoticeHooks saved = hooks;
  hooks = {NoticeOpen, NoticeRange, NoticeStep, NoticeClose};
  struct Case {
    int diagMode;
    bool current;
    std::vector<std::string> told;
  };
  // Eight volumes on hard disks (all but the floppy): the bar ends at 8 + 5
  // and moves once for each of the 26 letters and the one numeric slot.
  const std::string range = "range 13 2";
  const std::string steps = "steps 27";
  const Case cases[] = {
      {0, false, {"open Scanning Disks for Partitions...", range, steps, "close"}},
      {3, false, {range, steps}},  // the diagnostic collection: the bar has no notice
      {0, true, {}},               // a current table is not scanned again
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.diagMode);
    g_notice.clear();
    core::Options().diagMode = c.diagMode;
    SetTableCurrent(c.current);
    EXPECT_EQ(ShowScanAndScan(1), 0);
    EXPECT_EQ(g_notice, c.told);
    EXPECT_TRUE(TableCurrent());
  }
  core::Options().diagMode = 0;
  hooks = saved;
}

TEST(VolumeTextTest, SizeTextRoundsUpToWholeMebibytes) {
  EXPECT_EQ(SizeText(0), "0 Byte");
  EXPECT_EQ(SizeText(1), "      1 MiB");
  EXPECT_EQ(SizeText(12 * kMiB), "     12 MiB");
  EXPECT_EQ(SizeText((uint64_t{1} << 30) - 1), "   1.00 GiB");
  EXPECT_EQ(SizeText(uint64_t{3} << 29), "   1.50 GiB");
}

TEST(VolumeTextTest, GuidTextRoundTripsAndRejectsShortForms) {
  std::array<uint8_t, 16> g{};
  ASSERT_TRUE(ParseGuid("7e570043-0000-0000-0000-000000000043", g));
  EXPECT_EQ(g[0], 0x43);
  EXPECT_EQ(g[3], 0x7e);
  EXPECT_EQ(GuidText(g), "7e570043-0000-0000-0000-000000000043");
  EXPECT_FALSE(ParseGuid("7e570043-0000-0000-0000-0000000000", g));
  EXPECT_EQ(g, (std::array<uint8_t, 16>{}));
  EXPECT_FALSE(ParseGuid("7e570043+0000-0000-0000-000000000043", g));
}

}  // namespace
}  // namespace tw::volumes::testing

namespace tw::volumes::testing {
namespace {

TEST(UsbFriendlyNameTest, VendorAndProductPiecesOfTheMountedDeviceText) {
  struct Case {
    std::u16string data;
    uint32_t flags;
    std::u16string name;
  };
  const uint32_t usb = kVolRemovable | kVolUsb;
  const Case cases[] = {
      {u"_??_USBSTOR#Disk&Ven_&Prod_Flash_Disk&Rev_5.00#7&2a8f&0#{53f56307}", usb, u"Flash Disk"},
      {u"_??_USBSTOR#Disk&Ven_Acme&Prod_Flash_Disk&Rev_5.00#7&2a8f&0#{53f5}", usb, u"Acme Flash Disk"},
      {u"_??_usbstor#disk&ven_Acme&Prod_Flash_Disk&Rev_5.00#7&2a8f&0#{53f5}", usb, u"Acme Flash Disk"},
      {u"_??_USBSTOR#Disk&Ven_Acme&Prod_Flash_Disk&Rev_5.00#7&2a8f&0#{53f5}", kVolUsb, u""},
      {u"_??_USBSTOR#Disk&Ven_Acme&Model_X&Rev_5.00#7&2a8f&0#{53f56307-b6}", usb, u""},
      {u"_??_USBSTOR#Disk&Ven_Acme&Prod_X", usb, u""},  // shorter than 40
      {u"_??_SCSI#Disk&Ven_Acme&Prod_Flash_Disk&Rev_5.00#7&2a8f&0#{53f5}", usb, u""},
      {u"_??_USBSTOR#Disk&Ven_VeryLongVendor&Prod_VeryLongProductName&Rev", usb, u"VeryLongVendor VeryLong"},
  };
  for (const Case& c : cases) {
    ResetVolumeInventory();
    VolumeEntry row;
    row.flags = c.flags;
    row.diskNumber = 3;
    ApplyUsbFriendlyName(row, c.data, std::min<size_t>(240, c.data.size()));
    EXPECT_EQ(Disk(3).friendlyName, c.name) << os::Utf16ToUtf8(c.data);
  }
}

}  // namespace
}  // namespace tw::volumes::testing
