// Facts of the inventory that come from the platform: folders on mapped
// network drives, the size from the older free-space call, and the profile
// folders of the job's sides.
#include "volumes/startup_selection.h"

#include "volume_machine.h"

namespace tw::volumes::testing {
namespace {

class InventoryFactsTest : public VolumeMachineTest {
 protected:
  void SetUp() override {
    Describe();
    builder_.Description().networkDrives = {{'N', u"\\\\srv\\share"}};
  }
  void Scan() {
    Start();
    ScanVolumes(1);
    SetTableCurrent(true);
  }
};

TEST_F(InventoryFactsTest, AFolderOnAMappedDriveBecomesANetworkFolder) {
  Scan();
  ASSERT_EQ(ApplyFolderSpec(1, u"N:\\backup"), 0);
  EXPECT_EQ(core::Selection().targetFolderKind, 3);
  EXPECT_EQ(core::Selection().targetFolderPath, u"\\\\srv\\share\\");
  EXPECT_EQ(FolderEntry(1).flags, kVolQueried | kVolFolder | kVolNetworkFolder);
  EXPECT_EQ(FolderEntry(1).label, u"SRV");
  EXPECT_EQ(core::Options().sourceGivenLetter, 0);  // only the source side gets the at sign

  ASSERT_EQ(ApplyFolderSpec(0, u"N:\\data"), 0);
  EXPECT_EQ(core::Options().sourceGivenLetter, '@');
  // A local folder stays local.
  ASSERT_EQ(ApplyFolderSpec(1, u"D:\\backup"), 0);
  EXPECT_EQ(core::Selection().targetFolderKind, 1);
}

TEST_F(InventoryFactsTest, StartUpRefusesMappedDrivesOnEitherSide) {
  struct Case {
    std::u16string_view line;
    std::u16string_view text;
  };
  for (const Case& c : {Case{u"C: N:\\backup", u"The Target must be a local volume (a root folder).          "},
                        Case{u"N:\\data D:", u"The Source must be a local volume (a root folder).          "}}) {
    SCOPED_TRACE(os::Utf16ToUtf8(c.line));
    ui_.boxes.clear();
    Scan();
    ASSERT_EQ(core::ParseOptionString(core::kCommandLinePass, c.line), core::kParseOk);
    EXPECT_EQ(StartupSelectVolumes(), 1u);
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].text, c.text);
  }
}

TEST_F(InventoryFactsTest, WithoutTheMprFunctionAMappedFolderStaysADriveFolder) {
  builder_.Description().missingFunctions = {"mpr.dll!WNetGetUniversalNameW"};
  Scan();
  ASSERT_EQ(ApplyFolderSpec(1, u"N:\\backup"), 0);
  EXPECT_EQ(core::Selection().targetFolderKind, 1);
  EXPECT_EQ(core::Selection().targetFolderPath, u"N:\\backup\\");
}

TEST_F(InventoryFactsTest, SizesComeFromTheOlderCallWhenTheExCallIsMissing) {
  Scan();
  const std::string c = Row('C').sizeText, e = Row('E').sizeText;
  ASSERT_EQ(c, "     12 MiB");
  builder_.Description().missingFunctions = {"kernel32.dll!GetDiskFreeSpaceExW"};
  Scan();
  ASSERT_FALSE(core::Optional().getDiskFreeSpaceExW);
  EXPECT_EQ(Row('C').sizeText, c);
  EXPECT_EQ(Row('E').sizeText, e);
}

TEST_F(InventoryFactsTest, ValidationPutsTheProfilesFolderUnderEachRoot) {
  Scan();
  core::Process().profilesFolder = u"C:\\Users";
  ASSERT_EQ(SelectVolume(Row('D').listLine, 0), 0);
  ASSERT_EQ(ApplyFolderSpec(1, u"E:\\backup"), 0);
  EXPECT_EQ(ValidateSource(), u"");
  EXPECT_EQ(ValidateTarget(), u"");
  EXPECT_EQ(Sides().source.profilesFolder, u"D:\\Users");
  EXPECT_EQ(Sides().target.profilesFolder, u"E:\\backup\\Users");
}

}  // namespace
}  // namespace tw::volumes::testing
