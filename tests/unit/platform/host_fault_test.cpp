// The fault decorator over the simulated machine's own files, installed as
// the active platform the way reliability tests of the program will use it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/fault/fault.h"
#include "platform/host/host_files.h"
#include "platform/host/host_system.h"
#include "platform/host/machine_builder.h"
#include "platform/platform.h"
#include "shell_command.h"

namespace tw::os {
namespace {

namespace fs = std::filesystem;

using ::tw::testing::Slurp;

class HostFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    b_.AddVolume('C', u"System");
    b_.AddVolume('D', u"Target");
    b_.File(u"C:\\Users\\big.dat", std::string(5000, 'b'));
    b_.File(u"C:\\Users\\small.dat", std::string(300, 's'));
    machine_ = b_.Build();
    files_ = std::make_unique<host::HostFiles>(*machine_);
    faulty_ = std::make_unique<FaultyPlatform>(Platform{files_.get(), nullptr, nullptr, nullptr});
    use_ = std::make_unique<ScopedPlatform>(faulty_->Platform());
  }
  void TearDown() override {
    use_.reset();
    if (HasFailure()) b_.Keep();
  }
  static uint32_t Copy(const char16_t* from, const char16_t* to) {
    return os::files().CopyFileEx(from, to, nullptr, nullptr, nullptr, 0);
  }

  host::MachineBuilder b_;
  std::unique_ptr<host::Machine> machine_;
  std::unique_ptr<host::HostFiles> files_;
  std::unique_ptr<FaultyPlatform> faulty_;
  std::unique_ptr<ScopedPlatform> use_;
};

TEST_F(HostFaultTest, RuleMakesCopyIntoTargetFailWithDiskFull) {
  faulty_->Plan().AddRule({"CopyFileEx", u"D:\\*", 2, false, ERROR_DISK_FULL});

  EXPECT_EQ(Copy(u"\\\\?\\C:\\Users\\small.dat", u"\\\\?\\C:\\Users\\small.bak"), ERROR_SUCCESS);
  EXPECT_EQ(Copy(u"\\\\?\\C:\\Users\\small.dat", u"\\\\?\\D:\\small.dat"), ERROR_SUCCESS);
  EXPECT_EQ(Copy(u"\\\\?\\C:\\Users\\big.dat", u"\\\\?\\D:\\big.dat"), ERROR_DISK_FULL)
      << faulty_->Plan().Describe();

  EXPECT_FALSE(fs::exists(b_.HostPath(u"D:\\big.dat")));
  EXPECT_EQ(Slurp(b_.HostPath(u"D:\\small.dat")), std::string(300, 's'));
  EXPECT_EQ(faulty_->Plan().Calls("CopyFileEx"), 3u);
  EXPECT_EQ(faulty_->Plan().Injected(), 1u);
}

TEST_F(HostFaultTest, FilledUpVolumeLeavesNoPartialCopyAndSourceUnchanged) {
  faulty_->Plan().FillUpAfter(u"D:", 4000);

  EXPECT_EQ(Copy(u"C:\\Users\\small.dat", u"D:\\small.dat"), ERROR_SUCCESS);
  EXPECT_EQ(Copy(u"C:\\Users\\big.dat", u"D:\\big.dat"), ERROR_DISK_FULL);

  EXPECT_FALSE(fs::exists(b_.HostPath(u"D:\\big.dat")));
  EXPECT_EQ(Slurp(b_.HostPath(u"C:\\Users\\big.dat")), std::string(5000, 'b'));
  EXPECT_EQ(faulty_->Plan().BytesWritten(u"D:"), 300u);
  uint64_t available = 0;
  EXPECT_EQ(os::files().GetDiskFreeSpaceEx(u"D:\\", &available, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(available, 3700u);

  // A write through a handle meets the same budget.
  Handle h = INVALID_HANDLE_VALUE;
  ASSERT_EQ(os::files().CreateFile(u"D:\\log.txt", GENERIC_WRITE, 0, CREATE_ALWAYS, 0, h),
            ERROR_SUCCESS);
  const std::string chunk(3701, 'x');
  uint32_t written = 1;
  EXPECT_EQ(os::files().WriteFile(h, chunk.data(), 3701, written), ERROR_DISK_FULL);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(os::files().WriteFile(h, chunk.data(), 3700, written), ERROR_SUCCESS);
  EXPECT_EQ(written, 3700u);
  machine_->Handles().Remove(h);
}

// Calls that answer with something other than an error code fail with the
// value their contract gives for failure; named objects match by name.
TEST(HostFaultSystemTest, SystemCallsFailWithTheirOwnFailureValues) {
  host::MachineBuilder b;
  b.AddVolume('C', u"System");
  std::unique_ptr<host::Machine> machine = b.Build();
  host::HostSystem inner(*machine);
  FaultPlan plan;
  FaultySystem system(inner, plan);
  plan.AddRule({"CreateMutex", u"twyndor_*", 1, true, ERROR_ACCESS_DENIED});
  plan.AddRule({"WaitForSingleObject", u"Other", 1, false, ERROR_INVALID_HANDLE});
  plan.AddRule({"HasFunction", u"kernel32.dll!SetFileShortNameW", 1, true, ERROR_PROC_NOT_FOUND});

  Handle mutex = 0;
  bool existed = false;
  EXPECT_EQ(system.CreateMutex(u"TWYNDOR_Mutex", false, mutex, existed), ERROR_ACCESS_DENIED);
  EXPECT_EQ(mutex, 0u);
  ASSERT_EQ(system.CreateMutex(u"Other", false, mutex, existed), ERROR_SUCCESS);
  EXPECT_EQ(system.WaitForSingleObject(mutex, 0), WAIT_FAILED);
  EXPECT_EQ(system.WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_EQ(system.ReleaseMutex(mutex), ERROR_SUCCESS);
  EXPECT_EQ(system.CloseHandle(mutex), ERROR_SUCCESS);
  EXPECT_EQ(plan.HandlePath(mutex), u"");

  EXPECT_FALSE(system.HasFunction("kernel32.dll", "SetFileShortNameW"));
  EXPECT_TRUE(system.HasFunction("kernel32.dll", "CreateHardLinkW"));
  system.GetTickCount64();
  EXPECT_EQ(plan.Calls("GetTickCount64"), 1u);
  EXPECT_EQ(plan.Injected(), 3u) << plan.Describe();
}

}  // namespace
}  // namespace tw::os
