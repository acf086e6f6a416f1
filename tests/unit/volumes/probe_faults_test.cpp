// Each failing device control of the volume probe is remembered on its own,
// and the NT5 System Volume rule on a scanned machine.
#include "platform/fault/fault.h"
#include "volume_machine.h"

namespace tw::volumes::testing {
namespace {

class ProbeFaultTest : public VolumeMachineTest {
 protected:
  void SetUp() override {
    Describe();
    Start();
    faults_.emplace(os::Active());
    use_.emplace(faults_->Platform());
  }
  std::u16string DevicePattern(char letter) const {
    return u"\\\\.\\Volume" + os::Utf8ToUtf16(machine_->VolumeByLetter(letter)->guid);
  }
  void TearDown() override {
    use_.reset();
    faults_.reset();
    VolumeMachineTest::TearDown();
  }
  std::optional<os::FaultyPlatform> faults_;
  std::optional<os::ScopedPlatform> use_;
};

TEST_F(ProbeFaultTest, AFailedExtentQueryLeavesTheRowUntaggedAndUncounted) {
  faults_->Plan().AddRule({"DeviceIoControl", DevicePattern('C'), 1, false, os::ERROR_INVALID_FUNCTION});
  ScanVolumes(1);
  EXPECT_EQ(Row('C').tagText, "");
  EXPECT_EQ(Row('C').extentCount, 0);
  // The other three controls still answered.
  EXPECT_EQ(Row('C').partitionNumber, 1);
  EXPECT_EQ(Row('C').startingOffset, 1 * kMiB);
  EXPECT_EQ(Volumes().hardDiskVolumes, 7);  // 8 hard-disk volumes, one not counted
}

TEST_F(ProbeFaultTest, AFailedDeviceNumberQueryMakesTheVolumeDynamic) {
  faults_->Plan().AddRule({"DeviceIoControl", DevicePattern('D'), 2, false, os::ERROR_INVALID_FUNCTION});
  ScanVolumes(1);
  EXPECT_TRUE(Row('D').flags & kVolDynamic);
  EXPECT_EQ(Row('D').tagText, "[dynamic] ");
  EXPECT_EQ(Row('D').extentCount, 1);
}

TEST_F(ProbeFaultTest, AnUnreadableVolumeIsListedUnformatted) {
  faults_->Plan().AddRule({"GetVolumeInformation", u"\\\\?\\Volume" + os::Utf8ToUtf16(machine_->VolumeByLetter('E')->guid) + u"\\",
                           1, true, os::ERROR_UNRECOGNIZED_VOLUME});
  ScanVolumes(1);
  EXPECT_EQ(Row('E').flags & (kVolQueried | kVolUnformatted), kVolQueried | kVolUnformatted);
  EXPECT_EQ(Row('E').label, u"** Unformatted **");
  EXPECT_EQ(Row('E').fileSystemCode, kFsNone);
  EXPECT_EQ(Row('E').tagText, "[d:1,p:1] ");
}

TEST_F(ProbeFaultTest, Nt5SystemVolumeIsTheFirstRowOnTheReferenceDiskWithLoaderFiles) {
  use_.reset();
  builder_.File(u"D:\\ntldr", "loader");
  builder_.File(u"D:\\BOOT.INI", "[boot loader]\r\n");
  builder_.File(u"C:\\ntldr", "loader");  // no BOOT.INI beside it
  ScanVolumes(1);
  const_cast<VolumeEntry&>(Row('C')).windowsVersionCode = core::kProductWindowsXp;
  const_cast<VolumeEntry&>(Row('D')).windowsVersionCode = core::kProductWindowsXp;
  const_cast<VolumeEntry&>(Row('E')).windowsVersionCode = core::kProductWindowsXp;
  EXPECT_FALSE(IsNt5SystemVolume(Row('C')));
  EXPECT_TRUE(IsNt5SystemVolume(Row('D')));
  Sides().referenceRow = const_cast<VolumeEntry*>(&Row('C'));
  FindNt5SystemVolume();
  EXPECT_EQ(Sides().nt5SystemVolume, &Row('D'));
  EXPECT_EQ(Sides().nt5SystemLetter, 'D');
  const_cast<VolumeEntry&>(Row('D')).windowsVersionCode = core::kProductWindows10;
  EXPECT_FALSE(IsNt5SystemVolume(Row('D')));
}

}  // namespace
}  // namespace tw::volumes::testing
