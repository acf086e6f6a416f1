// The host's InstallDefault: the machine named by TWYNDOR_MACHINE, or a plain
// reason why not.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "platform/host/machine_builder.h"
#include "platform/platform.h"
#include "registry/hive_model.h"

namespace tw::os {
namespace {

// Runs InstallDefault against machine folders that MachineBuilder writes to disk, checking the
// error code, the text on standard error and the platform left active. InstallFrom points
// TWYNDOR_MACHINE at a folder, or clears it, and returns both results of one call. The variable
// and the active platform belong to the whole process, so SetUp saves the platform, and TearDown
// puts it back and clears the variable for the next test.
class InstallDefaultTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = Active(); }
  void TearDown() override {
    Install(saved_);
    unsetenv("TWYNDOR_MACHINE");
  }

  // The error and what went to standard error.
  std::pair<uint32_t, std::string> InstallFrom(const char* dir) {
    if (dir) {
      setenv("TWYNDOR_MACHINE", dir, 1);
    } else {
      unsetenv("TWYNDOR_MACHINE");
    }
    testing::internal::CaptureStderr();
    // The call has to sit between starting the capture and reading it, since reading also ends the
    // capture.
    const uint32_t result = InstallDefault();
    return {result, testing::internal::GetCapturedStderr()};
  }

  Platform saved_;
};

TEST_F(InstallDefaultTest, UnusableMachinesAreRefusedWithTheReason) {
  host::MachineBuilder broken;
  broken.AddVolume('C');
  broken.Hive(u"HKLM\\SYSTEM", u"C:\\Windows\\System32\\config\\SYSTEM", "not a hive");
  broken.Build();
  host::MachineBuilder empty;  // a folder without machine.json
  // Both paths are held in named strings because the cases below keep only their c_str() pointers.
  const std::string emptyDir = empty.Dir().string();
  const std::string brokenDir = broken.Dir().string();
  struct Case {
    const char* dir;
    uint32_t error;
    const char* says;
  };
  const Case cases[] = {
      {nullptr, ERROR_ENVVAR_NOT_FOUND, "not set"},
      {"", ERROR_ENVVAR_NOT_FOUND, "not set"},
      {emptyDir.c_str(), ERROR_PATH_NOT_FOUND, "machine.json"},
      {brokenDir.c_str(), ERROR_BADDB, "SYSTEM"},
  };
  for (const Case& c : cases) {
    const auto [error, message] = InstallFrom(c.dir);
    EXPECT_EQ(error, c.error) << message;
    EXPECT_NE(message.find("TWYNDOR_MACHINE"), std::string::npos) << message;
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
  }
  // Compared once after all the cases, so a single failed call that replaced the registry would
  // show here.
  EXPECT_EQ(Active().registry, saved_.registry) << "nothing installed on failure";
}

TEST_F(InstallDefaultTest, InstallsTheWholeMachine) {
  host::MachineBuilder builder;
  builder.AddVolume('C', u"System");
  builder.Folder(u"C:\\Windows\\System32");
  tw::hive::HiveKey software;
  // The four bytes are a little-endian DWORD, so 5, 0, 0, 0 stores the value 5 and data[0] alone
  // carries it below.
  software.subkeys.push_back({u"Halvoss", 0, {{u"Mark", REG_DWORD, {5, 0, 0, 0}}}, {}, {}});
  const auto image = tw::hive::BuildHive(software);
  builder.Hive(u"HKLM\\SOFTWARE", u"C:\\Windows\\System32\\config\\SOFTWARE",
               std::string(image.begin(), image.end()));
  builder.Description().windowsFolder = u"C:\\Windows";
  builder.Build();

  const auto [error, message] = InstallFrom(builder.Dir().string().c_str());
  ASSERT_EQ(error, ERROR_SUCCESS) << message;
  std::u16string windows;
  ASSERT_EQ(system().GetWindowsDirectory(windows), ERROR_SUCCESS);
  EXPECT_EQ(windows, u"C:\\Windows");
  uint32_t attributes = 0;
  ASSERT_EQ(files().GetFileAttributes(u"C:\\Windows\\System32", attributes), ERROR_SUCCESS);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
  HKey key = 0;
  ASSERT_EQ(registry().RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvoss", 0, KEY_READ, key), ERROR_SUCCESS);
  uint8_t data[4];
  // Goes in as the room in data, which is exactly one DWORD.
  uint32_t size = 4;
  ASSERT_EQ(registry().RegQueryValueEx(key, u"Mark", nullptr, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(data[0], 5);
  EXPECT_NE(Active().ui, nullptr);
}

}  // namespace
}  // namespace tw::os
