// Mapped network drives of the simulated machine and the older free-space
// call: WNetGetUniversalName and GetDiskFreeSpace on the host.
#include <gtest/gtest.h>

#include "platform/host/host_files.h"
#include "platform/host/machine_builder.h"
#include "platform/platform.h"

namespace tw::os::host {
namespace {

// Checks how paths on mapped drives turn into their UNC form, and that the cluster counts of
// GetDiskFreeSpace agree with the byte counts of GetDiskFreeSpaceEx. Tests fill in builder_ first;
// Build then makes the Machine and the HostFiles the calls go to, so later changes to the
// description are not what it was built from.
class NetworkDriveTest : public ::testing::Test {
 protected:
  void Build() {
    machine_ = builder_.Build();
    files_ = std::make_unique<HostFiles>(*machine_);
  }
  MachineBuilder builder_;
  std::unique_ptr<Machine> machine_;
  std::unique_ptr<HostFiles> files_;
};

TEST_F(NetworkDriveTest, MappedDrivePathsHaveTheirUncFormOthersDoNot) {
  builder_.AddVolume('C', u"System");
  builder_.Description().networkDrives = {{'N', u"\\\\srv\\share"}, {'M', u"\\\\srv\\root\\"}};
  Build();  // through machine.json, so the description's fields round-trip
  ASSERT_EQ(machine_->Description().networkDrives.size(), 2u);

  struct Case {
    const char16_t* path;
    uint32_t error;
    const char16_t* unc;
  };
  // The share takes the place of the drive letter and colon, and the rest of the path is kept:
  // N:\data\x becomes \\srv\share plus \data\x. M's share ends in a backslash, which must not be
  // doubled in \\srv\root\a.
  const Case cases[] = {
      {u"N:\\data\\x", ERROR_SUCCESS, u"\\\\srv\\share\\data\\x"},
      {u"n:\\", ERROR_SUCCESS, u"\\\\srv\\share\\"},
      {u"N:", ERROR_SUCCESS, u"\\\\srv\\share"},
      {u"M:\\a", ERROR_SUCCESS, u"\\\\srv\\root\\a"},
      {u"C:\\Windows", ERROR_NOT_CONNECTED, u""},
      {u"Q:\\", ERROR_NOT_CONNECTED, u""},
      {u"\\\\srv\\share\\a", ERROR_BAD_DEVICE, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.path));
    // Starts with text in it, so the failing rows prove that the result is cleared.
    std::u16string unc = u"stale";
    EXPECT_EQ(files_->WNetGetUniversalName(c.path, unc), c.error);
    EXPECT_EQ(unc, c.unc);
  }
}

TEST_F(NetworkDriveTest, AMissingFunctionAnswersNotImplemented) {
  builder_.Description().networkDrives = {{'N', u"\\\\srv\\share"}};
  builder_.Description().missingFunctions = {"mpr.dll!WNetGetUniversalNameW"};
  Build();
  std::u16string unc;
  EXPECT_EQ(files_->WNetGetUniversalName(u"N:\\a", unc), ERROR_CALL_NOT_IMPLEMENTED);
}

TEST_F(NetworkDriveTest, ABadDescriptionEntryIsRefused) {
  // The share lacks its two leading backslashes, and the error comes from building the machine,
  // before any call on it.
  builder_.Description().networkDrives = {{'N', u"srv\\share"}};
  EXPECT_THROW(builder_.Build(), std::runtime_error);
}

TEST_F(NetworkDriveTest, OlderFreeSpaceCallCountsClustersOfTheExCall) {
  builder_.AddVolume('D', u"Data", 64 << 20);
  // Takes up 1 MiB of the 64 MiB volume, so free and total space differ.
  builder_.File(u"D:\\f.bin", std::string(1 << 20, 'x'));
  Build();
  uint64_t freeBytes = 0, total = 0;
  ASSERT_EQ(files_->GetDiskFreeSpaceEx(u"D:\\", &freeBytes, &total, nullptr), ERROR_SUCCESS);
  uint32_t sectors = 0, bytes = 0, freeClusters = 0, totalClusters = 0;
  ASSERT_EQ(files_->GetDiskFreeSpace(u"D:\\", &sectors, &bytes, &freeClusters, &totalClusters), ERROR_SUCCESS);
  // The cast makes the product 64 bits wide, so it cannot wrap at 4 GiB.
  EXPECT_EQ(uint64_t{sectors} * bytes * totalClusters, total);
  // Free space is rounded down to whole clusters of 4096 bytes: 10000 free bytes would count as 2
  // clusters, or 8192 bytes.
  EXPECT_EQ(uint64_t{sectors} * bytes * freeClusters, freeBytes / 4096 * 4096);
  EXPECT_EQ(files_->GetDiskFreeSpace(u"Q:\\", &sectors, &bytes, &freeClusters, &totalClusters),
            ERROR_PATH_NOT_FOUND);
}

}  // namespace
}  // namespace tw::os::host
