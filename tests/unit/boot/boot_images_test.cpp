// The images the program links are the ones the build assembled and
// checked, and their fixed fields sit where boot_layout.h says.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "boot/boot_images.h"

namespace {

std::vector<unsigned char> Assembled(const std::string& name) {
  std::ifstream in(std::string(TW_BOOT_IMAGE_DIR) + "/" + name + ".bin", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Case {
  BootImageKind kind;
  const char* file;
  std::size_t length;
  std::size_t nameOffset;  // 0: none
  const char* name;        // NTFS: the counted UTF-16 name at 0x200
  const char* oem = "MSDOS5.0";
};

const Case kCases[] = {
    {BootImageKind::Mbr, "mbr", 512, 0, ""},
    {BootImageKind::Fat16NtLoader, "fat16_ntldr", TW_BOOT_FAT16_LEN, TW_BOOT_FAT16_NAME_OFFSET, "NTLDR      "},
    {BootImageKind::Fat16BootManager, "fat16_bootmgr", TW_BOOT_FAT16_LEN, TW_BOOT_FAT16_NAME_OFFSET, "BOOTMGR    "},
    {BootImageKind::Fat32NtLoader, "fat32_ntldr", TW_BOOT_FAT32_LEN, TW_BOOT_FAT32_NAME_OFFSET, "NTLDR      "},
    {BootImageKind::Fat32BootManager, "fat32_bootmgr", TW_BOOT_FAT32_LEN, TW_BOOT_FAT32_NAME_OFFSET, "BOOTMGR    "},
    {BootImageKind::Fat32Continuation, "fat32_next", 512, 0, ""},
    {BootImageKind::NtfsBootManager, "ntfs_bootmgr", TW_BOOT_NTFS_BOOTMGR_LEN, TW_BOOT_NTFS_NAME_OFFSET, "BOOTMGR"},
    {BootImageKind::NtfsNtLoader, "ntfs_ntldr", TW_BOOT_NTFS_NTLDR_LEN, TW_BOOT_NTFS_NAME_OFFSET, "NTLDR"},
    {BootImageKind::Fat16Dos, "fat16_dos", TW_BOOT_FAT16_LEN, TW_BOOT_FAT16_NAME_OFFSET, "IO      SYS", "MSWIN4.1"},
    {BootImageKind::Fat32Dos, "fat32_dos", TW_BOOT_FAT32_LEN, TW_BOOT_FAT32_NAME_OFFSET, "IO      SYS", "MSWIN4.1"},
};

bool IsNtfs(const Case& c) { return c.nameOffset == TW_BOOT_NTFS_NAME_OFFSET; }

TEST(BootImages, LinkedBytesAreTheAssembledImagesWithTheirFixedFields) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    BootImageBytes image = BuiltInBootImage(c.kind);
    ASSERT_EQ(image.length, c.length);
    std::vector<unsigned char> file = Assembled(c.file);
    ASSERT_EQ(file.size(), c.length);
    EXPECT_EQ(0, std::memcmp(image.bytes, file.data(), c.length));
    EXPECT_EQ(image.bytes[510], 0x55);
    EXPECT_EQ(image.bytes[511], 0xAA);
    if (IsNtfs(c)) {
      const std::size_t n = std::strlen(c.name);
      const unsigned char* at = image.bytes + c.nameOffset;
      EXPECT_EQ(at[0] | at[1] << 8, static_cast<int>(n));
      for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(at[2 + 2 * i], static_cast<unsigned char>(c.name[i]));
        EXPECT_EQ(at[3 + 2 * i], 0);
      }
      EXPECT_EQ(0, std::memcmp(image.bytes + 3, "NTFS    ", 8));
    } else if (c.nameOffset != 0) {
      EXPECT_EQ(0, std::memcmp(image.bytes + c.nameOffset, c.name, TW_BOOT_FAT_NAME_LEN));
      EXPECT_EQ(0, std::memcmp(image.bytes + 3, c.oem, 8));
    }
  }
}

// A FAT32 record's sector 0 reads sector 2 of the volume, which may be another
// generation's (the DOS record runs as BOOTSECT.DOS or from the backup at 6
// over the NT loader record's sectors): all share sectors 1 and 2.
TEST(BootImages, EveryFat32RecordHasTheSameSectorsOneAndTwo) {
  const BootImageBytes first = BuiltInBootImage(BootImageKind::Fat32NtLoader);
  for (BootImageKind kind : {BootImageKind::Fat32BootManager, BootImageKind::Fat32Dos}) {
    const BootImageBytes other = BuiltInBootImage(kind);
    ASSERT_EQ(other.length, first.length);
    EXPECT_EQ(0, std::memcmp(first.bytes + 512, other.bytes + 512, 1024));
  }
}

}  // namespace
