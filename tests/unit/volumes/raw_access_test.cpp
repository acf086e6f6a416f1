// Raw sectors: device paths, the 32-bit sector arithmetic, whole transfers
// and the boot-code rule.
#include <cstring>
#include <fstream>

#include "volume_machine.h"

namespace tw::volumes::testing {
namespace {

std::array<uint8_t, 512> Sector(std::initializer_list<std::pair<int, const char*>> texts, bool signature = true) {
  std::array<uint8_t, 512> s{};
  for (const auto& [at, text] : texts) std::memcpy(s.data() + at, text, std::strlen(text));
  if (signature) {
    s[510] = 0x55;
    s[511] = 0xAA;
  }
  return s;
}

TEST(ClassifyBootCodeTest, NamesTheFirstLoaderFoundAndNeedsTheSignature) {
  struct Case {
    const char* what;
    std::array<uint8_t, 512> sector;
    int kind;
  };
  const Case cases[] = {
      {"no 0xAA55", Sector({{100, "bootmgr"}}, false), kBootCodeNone},
      {"signature only", Sector({}), kBootCodeNone},
      {"NTLDR upper case", Sector({{400, "NTLDR is missing"}}), kBootCodeNtldr},
      {"BOOTMGR upper case", Sector({{420, "BOOTMGR is missing"}}), kBootCodeBootmgr},
      {"ntldr before bootmgr", Sector({{300, "ntldr"}, {350, "bootmgr"}}), kBootCodeNtldr},
      {"bootmgr before ntldr", Sector({{300, "bootmgr"}, {350, "ntldr"}}), kBootCodeBootmgr},
      {"bootmgr at 502, the last start", Sector({{502, "bootmgr"}}), kBootCodeBootmgr},
      {"ntldr at 502", Sector({{502, "ntldr"}}), kBootCodeNtldr},
      {"ntldr at 503", Sector({{503, "ntldr"}}), kBootCodeNone},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyBootCode(c.sector.data()), c.kind) << c.what;
}

TEST(DevicePathTest, TheThreeForms) {
  EXPECT_EQ(PhysicalDrivePath(0), u"\\\\.\\PhysicalDrive0");
  EXPECT_EQ(PhysicalDrivePath(12), u"\\\\.\\PhysicalDrive12");
  EXPECT_EQ(DriveLetterDevicePath('E'), u"\\\\.\\E:");
  const std::u16string v = VolumeGuidDevicePath("7e570043-0000-0000-0000-000000000043");
  EXPECT_EQ(v, u"\\\\.\\Volume{7e570043-0000-0000-0000-000000000043}");
  EXPECT_EQ(v.size(), 48u);
}

class RawAccessTest : public VolumeMachineTest {};

TEST_F(RawAccessTest, WriteSectorAtPassesFourGibibytesWithTheHighPart) {
  os::host::DiskFacts& disk = builder_.AddDisk((uint64_t{1} << 32) + 4 * kMiB);  // sparse
  builder_.AddVolume('C', u"System");
  Start();
  const os::Handle h = OpenDeviceForWrite(PhysicalDrivePath(disk.number));
  ASSERT_NE(h, os::INVALID_HANDLE_VALUE);
  auto sector = Sector({{0, "sector 2^23"}});
  ASSERT_EQ(WriteSectorAt(h, 1u << 23, sector.data()), 0);
  std::array<uint8_t, 1024> two{};
  two.fill(0x5A);
  ASSERT_EQ(WriteSectorsAt(h, (1u << 23) + 1, two.data(), 1024), 0);
  CloseDevice(h);
  std::ifstream in(machine_->Description().disks[0].image, std::ios::binary);
  in.seekg(std::streamoff{1} << 32);
  std::array<uint8_t, 1536> back{};
  in.read(reinterpret_cast<char*>(back.data()), 1536);
  EXPECT_EQ(std::memcmp(back.data(), sector.data(), 512), 0);
  EXPECT_EQ(std::memcmp(back.data() + 512, two.data(), 1024), 0);
}

TEST_F(RawAccessTest, TransfersFailWhenShortOrBeyondTheDevice) {
  os::host::DiskFacts& disk = builder_.AddDisk(64 * 1024);
  os::host::VolumeFacts& small = builder_.AddVolume('S', u"Small");
  small.diskNumber = disk.number;
  small.startingOffset = 8192;
  small.length = 4096;  // shorter than the boot area
  Start();
  os::Handle h = OpenVolumeForRead(DriveLetterDevicePath('S'));
  ASSERT_NE(h, os::INVALID_HANDLE_VALUE);
  std::array<uint8_t, kBootAreaBytes> area{};
  EXPECT_EQ(ReadBootArea(h, area.data()), 1);
  std::array<uint8_t, 512> sector{};
  EXPECT_EQ(ReadSector0(h, sector.data()), 0);
  CloseDevice(h);

  h = OpenDeviceForWrite(DriveLetterDevicePath('S'));
  ASSERT_NE(h, os::INVALID_HANDLE_VALUE);
  EXPECT_EQ(WriteSector0(h, sector.data()), 0);
  EXPECT_EQ(WriteSectorAt(h, 8, sector.data()), 1);  // byte 4096: past the end
  EXPECT_EQ(CloseDevice(h), 1);
  EXPECT_EQ(CloseDevice(os::INVALID_HANDLE_VALUE), 1);
  EXPECT_EQ(OpenDiskForRead(PhysicalDrivePath(9)), os::INVALID_HANDLE_VALUE);
}

}  // namespace
}  // namespace tw::volumes::testing
