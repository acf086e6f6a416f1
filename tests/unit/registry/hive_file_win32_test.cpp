// The offline hive editor on real Win32 files (Wine or Windows): the calls
// the simulated machine only imitates, the facts put back, and the rename
// that replaces a read-only hive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hive_test_util.h"
#include "platform/platform.h"
#include "platform/win32/win32_platform.h"
#include "registry/hive_file.h"

namespace tw::registry {
namespace {

using namespace tw::hive::testing;

// Runs against the platform installed once for the whole suite, with no fault layer and no
// simulated disk. Each test has its own folder under TEMP and one hive file in it, which Write
// creates before hive_ loads it.
class HiveFileWin32 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(os::InstallDefault(), os::ERROR_SUCCESS); }

  void SetUp() override {
    std::u16string temp;
    ASSERT_EQ(os::system().GetEnvironmentVariable(u"TEMP", temp), os::ERROR_SUCCESS);
    dir_ = temp + u"\\tw-hive-" + os::Utf8ToUtf16(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The result is not checked, so a folder left by an earlier run does no harm; Write replaces
    // any file in it.
    os::files().CreateDirectory(dir_.c_str());
    path_ = dir_ + u"\\SYSTEM";
  }
  void TearDown() override {
    hive_.CloseHive();
    // Win32 will not delete a read-only file, nor remove a folder that still holds one, so the
    // order is attributes, file, folder. The hive is closed before that because closing may still
    // write to the path.
    os::files().SetFileAttributes(path_.c_str(), os::FILE_ATTRIBUTE_NORMAL);
    os::files().DeleteFile(path_.c_str());
    os::files().RemoveDirectory(dir_.c_str());
  }
  void Write(const std::vector<uint8_t>& bytes) {
    os::Handle h = 0;
    ASSERT_EQ(os::files().CreateFile(path_.c_str(), os::GENERIC_WRITE, 0, os::CREATE_ALWAYS,
                                     os::FILE_ATTRIBUTE_NORMAL, h),
              os::ERROR_SUCCESS);
    uint32_t written = 0;
    ASSERT_EQ(os::files().WriteFile(h, bytes.data(), static_cast<uint32_t>(bytes.size()), written), os::ERROR_SUCCESS);
    const os::FileTime access = kAccess, write = kWrite;
    // Set after the data, since writing would move the write time again. The null leaves the
    // creation time alone.
    ASSERT_EQ(os::files().SetFileTime(h, nullptr, &access, &write), os::ERROR_SUCCESS);
    os::system().CloseHandle(h);
  }
  std::vector<uint8_t> Read() {
    os::Handle h = 0;
    EXPECT_EQ(os::files().CreateFile(path_.c_str(), os::GENERIC_READ, os::FILE_SHARE_READ, os::OPEN_EXISTING, 0, h),
              os::ERROR_SUCCESS);
    // One read of up to 1 MiB is enough for the hives built here; the vector is then cut to the
    // bytes received.
    std::vector<uint8_t> bytes(1 << 20);
    uint32_t got = 0;
    EXPECT_EQ(os::files().ReadFile(h, bytes.data(), static_cast<uint32_t>(bytes.size()), got), os::ERROR_SUCCESS);
    os::system().CloseHandle(h);
    bytes.resize(got);
    return bytes;
  }
  os::FindData Facts() {
    os::FindData data;
    os::Handle find = 0;
    EXPECT_EQ(os::files().FindFirstFile(path_.c_str(), find, data), os::ERROR_SUCCESS);
    os::files().FindClose(find);
    return data;
  }

  static constexpr os::FileTime kAccess = 131000000000000000ull;
  static constexpr os::FileTime kWrite = 132000000000000000ull;
  std::u16string dir_, path_;
  HiveFile hive_;
};

TEST_F(HiveFileWin32, LoadsFindsAndLeavesAnUnchangedFileAlone) {
  const std::vector<uint8_t> image = tw::hive::BuildHive(SystemLikeTree());
  Write(image);
  uint8_t* root = hive_.LoadHive(path_);
  ASSERT_NE(root, nullptr) << hive_.errorBits;
  uint8_t buffer[520] = {};
  // "C:\Windows" is 10 characters and an end, 11 units or 22 bytes.
  EXPECT_EQ(hive_.ReadValue(hive_.FindKey(root, nullptr, "\\ControlSet001\\Control\\Twyndor"), "SystemRoot", buffer,
                            sizeof buffer),
            22u);
  EXPECT_EQ(buffer[0], 'C');
  hive_.CloseHive();
  EXPECT_EQ(hive_.errorBits, 0u);
  EXPECT_EQ(Read(), image);
  EXPECT_EQ(Facts().ftLastWriteTime, kWrite);
}

TEST_F(HiveFileWin32, ModifiedReadOnlyHiveIsReplacedWholeWithItsFactsBack) {
  const std::vector<uint8_t> image = tw::hive::BuildHive(SystemLikeTree());
  Write(image);
  const uint32_t attributes = os::FILE_ATTRIBUTE_READONLY | os::FILE_ATTRIBUTE_HIDDEN | os::FILE_ATTRIBUTE_ARCHIVE;
  ASSERT_EQ(os::files().SetFileAttributes(path_.c_str(), attributes), os::ERROR_SUCCESS);
  // Taken after the attributes are set and before loading, so the later comparison is with what
  // the file system itself reported.
  const os::FindData before = Facts();
  uint8_t* root = hive_.LoadHive(path_);
  ASSERT_NE(root, nullptr) << hive_.errorBits;
  uint8_t* value = hive_.FindValue(hive_.FindKey(root, nullptr, "\\ControlSet001\\Control\\Twyndor"), "SystemRoot");
  ASSERT_NE(value, nullptr);
  // Measured before CloseHive, while the image still exists. The edit swaps one letter for its
  // lower case, so the expected file differs in this single byte.
  const size_t at = static_cast<size_t>(value + kValueNameOffset - hive_.Image());
  value[kValueNameOffset] = 's';
  hive_.SetModified();
  hive_.CloseHive();
  EXPECT_EQ(hive_.errorBits, 0u);
  const os::FindData after = Facts();  // before reading it again moves the access time
  EXPECT_EQ(after.dwFileAttributes, attributes);
  EXPECT_EQ(after.ftLastAccessTime, before.ftLastAccessTime);
  // Wine keeps no creation time on Linux files: it shows the change time.
  if (!os::win32::RunningUnderWine()) EXPECT_EQ(after.ftCreationTime, before.ftCreationTime);
  std::vector<uint8_t> expected = image;
  expected[at] = 's';
  EXPECT_EQ(Read(), expected);
  uint32_t probe = 0;
  // This particular error means that the folder is there but the file is not: the new file was
  // renamed into place and not left beside the hive.
  EXPECT_EQ(os::files().GetFileAttributes((path_ + u".twnew").c_str(), probe), os::ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace tw::registry
