// The log and debug files on real Win32 files (Wine or Windows): byte-order
// mark, line ends, UTF-8 of a name outside ASCII, an entry read back from
// the real directory entry, and appending on a later run.
#include <gtest/gtest.h>

#include <string>

#include "clone/job_log.h"
#include "core/job_options.h"
#include "core/process_state.h"
#include "core/settings_state.h"
#include "platform/platform.h"

namespace tw::clone {
namespace {

// Writes the log and debug file through the installed default platform, then checks the raw bytes.
// SetUp names a folder under TEMP after the running test and resets the shared global state before
// it switches logging on. The tests open the outputs, write lines and close them before they call
// Read, so the checks see finished files. TearDown empties and removes the folder.
class JobLogWin32 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(os::InstallDefault(), os::ERROR_SUCCESS); }

  void SetUp() override {
    std::u16string temp;
    ASSERT_EQ(os::system().GetEnvironmentVariable(u"TEMP", temp), os::ERROR_SUCCESS);
    dir_ = temp + u"\\tw-log-" +
           os::Utf8ToUtf16(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The result is not checked, so a folder left over from an earlier run does not stop the test.
    os::files().CreateDirectory(dir_.c_str());
    core::ResetOptions();
    core::ResetProcessState();
    core::ResetSettings();
    ResetJobLog();
    core::Options().logOn = 1;
    core::Options().logLevel = 31;
    core::Options().logMask = 31;
    core::Options().debugFile = 1;
    core::Process().archiveFolder = dir_;
    core::Process().programTitle = "TWYNDOR 64  1.0.0";
  }
  void TearDown() override {
    ResetJobLog();
    // RemoveDirectory takes only an empty folder, so the files go first. The second test makes no
    // entry.txt; that delete fails unnoticed.
    for (const char16_t* name : {u"\\twyndor.log", u"\\twyndor.dbg", u"\\entry.txt"})
      os::files().DeleteFile((dir_ + name).c_str());
    os::files().RemoveDirectory(dir_.c_str());
  }
  // Returns at most 65536 bytes, and an empty string when the file cannot be opened. The size
  // check in the first test stops there, before substr(3) could throw.
  std::string Read(const char16_t* name) {
    os::Handle h = 0;
    std::string bytes(1 << 16, '\0');
    if (os::files().CreateFile((dir_ + name).c_str(), os::GENERIC_READ, os::FILE_SHARE_READ,
                               os::OPEN_EXISTING, 0, h) != os::ERROR_SUCCESS)
      return {};
    uint32_t got = 0;
    EXPECT_EQ(os::files().ReadFile(h, bytes.data(), static_cast<uint32_t>(bytes.size()), got),
              os::ERROR_SUCCESS);
    os::system().CloseHandle(h);
    bytes.resize(got);
    return bytes;
  }

  std::u16string dir_;
};

TEST_F(JobLogWin32, LogIsUtf8WithMarkAndCarriageReturns) {
  const std::u16string entryPath = dir_ + u"\\entry.txt";
  LoggedFile entry = OpenFileLogged(entryPath, OpenMode::WriteBinary);
  ASSERT_TRUE(entry);
  WriteLoggedFile(entry, "12345");
  CloseLoggedFile(entry);

  OpenJobOutputs();
  WriteLogLine(kLogRecord, "first\nsecond\n");
  os::FindData data;
  data.nFileSize = 7;
  WriteListingLine(kLogCopied, u"\\\\?\\C:\\Caf\u00e9\\\u4E2D.txt", data, kMarkNone, kKeyCopyNew);
  // No size is passed here. The 5 expected below has to come from the directory entry of
  // entry.txt, which got its five bytes above.
  WriteMissingLine(kLogCopied, u"\\\\?\\" + entryPath, kMarkNone, kKeyHiveTransfer, " done");
  CloseJobOutputs();

  const std::string log = Read(u"\\twyndor.log");
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(log.substr(3, 15), "first\r\nsecond\r\n");
  EXPECT_NE(log.find("             7  0000-00-00 00:00:00         cpy-n  C:\\Caf\xC3\xA9\\\xE4\xB8\xAD.txt\r\n"),
            std::string::npos);
  EXPECT_NE(log.find("             5  "), std::string::npos);
  EXPECT_NE(log.find("reg-x  " + LogUtf8(entryPath) + " done\r\n"), std::string::npos);

  const std::string debug = Read(u"\\twyndor.dbg");
  EXPECT_EQ(debug.find("\xEF\xBB\xBF====="), 0u);
  EXPECT_NE(debug.find("\r\nInvocation Time:         0000-00-00 00:00:00\r\n"), std::string::npos);
}

TEST_F(JobLogWin32, LaterRunAppendsToTheRealFile) {
  OpenJobOutputs();
  WriteLogLine(kLogRecord, "one\n");
  CloseJobOutputs();
  ResetJobLog();
  // Together with ResetJobLog this stands in for a second run within one process.
  core::Options().step = 2;
  OpenJobOutputs();
  WriteLogLine(kLogRecord, "two\n");
  CloseJobOutputs();

  const std::string log = Read(u"\\twyndor.log");
  EXPECT_EQ(log.find("\xEF\xBB\xBF"), 0u);
  // Searching from 1 skips the mark at offset 0; a second one would mean the later run began the
  // file anew.
  EXPECT_EQ(log.find("\xEF\xBB\xBF", 1), std::string::npos);
  EXPECT_EQ(log.substr(3, 5), "one\r\n");
  EXPECT_NE(log.find("two\r\n"), std::string::npos);
}

}  // namespace
}  // namespace tw::clone
