// The boot menu read back from bcdedit listings: the English one, the same
// listing with German names (in the OEM code page), the bcdedit stand-in's
// own output, and the cases where a device has no letter.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "boot/bcd_listing.h"
#include "volumes/volume_table.h"

namespace tw::boot {
namespace {

std::string Fixture(const char* name) {
  std::ifstream in(std::string(TW_BCD_LISTINGS) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SplitListingLines, CutsAtCrLfAndCrAndLfAndKeepsToItsLimits) {
  EXPECT_EQ(SplitListingLines("a\r\nb\rc\nd"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(SplitListingLines("a\n\nb\r\n"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(SplitListingLines(std::string(5000, '\n')).size(), kListingLines);
  const std::vector<std::string> long_ = SplitListingLines(std::string(200000, 'x'));
  ASSERT_EQ(long_.size(), 1u);
  EXPECT_EQ(long_[0].size(), kListingBytes);
}

class ReadListing : public ::testing::Test {
 protected:
  void SetUp() override { volumes::ResetVolumeInventory(); }

  static void ExpectTheFixtureMenu(const BcdMenu& menu) {
    ASSERT_EQ(menu.entries.size(), 3u);
    EXPECT_EQ(menu.systemLetter, 'C');
    EXPECT_EQ(menu.timeout, 30);
    EXPECT_EQ(menu.defaultGuid, "2c1e3f4a-1111-4222-8333-444455556666");
    EXPECT_EQ(menu.defaultIndex, 1);
    EXPECT_EQ(menu.entries[0].letter, 'D');
    EXPECT_EQ(menu.entries[0].description, "Windows 7 (Clone)");
    EXPECT_EQ(menu.entries[1].letter, 'C');
    EXPECT_EQ(menu.entries[1].description, "Windows 7 Professional");
    // A ramdisk is no lettered partition.
    EXPECT_EQ(menu.entries[2].letter, '@');
    EXPECT_EQ(menu.entries[2].description, "Windows Recovery Environment");
  }
};

TEST_F(ReadListing, TheEnglishListingGivesTheMenuInItsDisplayOrder) {
  BcdMenu menu;
  EXPECT_EQ(ReadBcdListing(Fixture("enum_v_en.txt"), menu), 3);
  ExpectTheFixtureMenu(menu);
  EXPECT_EQ(AppendBootMenuSummary(menu),
            "Boot menu summary\n\n"
            "              [D:]  Windows 7 (Clone)\n"
            "   Default -> [C:]  Windows 7 Professional\n\n");
}

TEST_F(ReadListing, TheSameListingWithGermanNamesReadsTheSame) {
  const std::string german = Fixture("enum_v_de.txt");
  ASSERT_NE(german.find("Anzeigereihenfolge      {aaaaaaaa"), std::string::npos);
  ASSERT_EQ(german.find("displayorder"), std::string::npos);
  BcdMenu menu;
  EXPECT_EQ(ReadBcdListing(german, menu), 3);
  ExpectTheFixtureMenu(menu);
}

TEST_F(ReadListing, DevicesWithoutALetteredPartitionGiveTheAtSign) {
  const std::string listing =
      "Windows Boot Manager\r\n"
      "--------------------\r\n"
      "identifier              {bootmgr}\r\n"
      "device                  boot\r\n"
      "description             Windows Boot Manager\r\n"
      "displayorder            {current}\r\n"
      "                        {11111111-2222-4333-8444-555555555555}\r\n"
      "\r\n"
      "Windows Boot Loader\r\n"
      "-------------------\r\n"
      "identifier              {current}\r\n"
      "device                  partition=\\Device\\HarddiskVolume7\r\n"
      "description             On a volume without a letter\r\n"
      "\r\n"
      "Windows Boot Loader\r\n"
      "-------------------\r\n"
      "identifier              {11111111-2222-4333-8444-555555555555}\r\n"
      "device                  unknown\r\n"
      "description             Gone\r\n";
  BcdMenu menu;
  EXPECT_EQ(ReadBcdListing(listing, menu), 2);
  EXPECT_EQ(menu.systemLetter, '@');
  EXPECT_EQ(menu.systemDevice, "boot");
  EXPECT_EQ(menu.timeout, -1);
  EXPECT_EQ(menu.defaultIndex, 0);
  EXPECT_EQ(menu.entries[0].letter, '@');
  EXPECT_EQ(menu.entries[1].letter, '@');
  EXPECT_EQ(AppendBootMenuSummary(menu), "Boot menu summary\n\n   The BCD data seems corrupted.\n\n");

  // Once the table knows the device, its letter (or digit) stands for it.
  volumes::VolumeTable& t = volumes::Volumes();
  t.rows[0].flags = volumes::kVolQueried;
  t.rows[0].deviceName = "\\Device\\HarddiskVolume7";
  t.rows[0].driveLetter = '2';
  t.slots[26] = &t.rows[0];
  t.slotCount = 27;
  EXPECT_EQ(DeviceLetter("\\Device\\HarddiskVolume7"), '2');
  EXPECT_EQ(DeviceLetter("e:"), 'E');
  EXPECT_EQ(DeviceLetter("\\Device\\HarddiskVolume8"), '@');
}

TEST_F(ReadListing, AListingWithoutABootManagerHasNoEntries) {
  BcdMenu menu;
  EXPECT_EQ(ReadBcdListing("The boot configuration data store could not be opened.\r\n", menu), 0);
  EXPECT_EQ(ReadBcdListing("", menu), 0);
  // Rules with nothing under them (a fuzzer's find).
  EXPECT_EQ(ReadBcdListing("----------\n----------\n\n----------", menu), 0);
  EXPECT_TRUE(menu.entries.empty());
}

}  // namespace
}  // namespace tw::boot
