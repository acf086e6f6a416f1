// RunSystemProgram against the real command interpreter: the call returns
// while the command runs on, and a program that is not there gives 255.
// Runs under Wine and on Windows.
#include <gtest/gtest.h>

#include <string>

#include "core/outside_commands.h"
#include "core/process_state.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace tw::core {
namespace {

class OutsideCommandsWorld : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(os::InstallDefault(), os::ERROR_SUCCESS); }

  void SetUp() override {
    ResetProcessState();
    std::u16string windows;
    ASSERT_EQ(os::system().GetEnvironmentVariable(u"SystemRoot", windows), os::ERROR_SUCCESS);
    Process().windowsFolderA = os::Utf16ToUtf8(windows);
    std::u16string temp;
    ASSERT_EQ(os::system().GetEnvironmentVariable(u"TEMP", temp), os::ERROR_SUCCESS);
    dir_ = temp + u"\\tw-outside-" + os::Utf8ToUtf16(std::to_string(os::system().GetCurrentThreadId()));
    os::files().CreateDirectory(dir_.c_str());
    ASSERT_EQ(os::files().SetCurrentDirectory(dir_.c_str()), os::ERROR_SUCCESS);
  }
  void TearDown() override {
    os::files().DeleteFile((dir_ + u"\\f.txt").c_str());
    os::files().RemoveDirectory(dir_.c_str());
  }

  // The file's text once it has appeared and stopped growing.
  std::string WaitForFile(const std::u16string& path) {
    for (int i = 0; i < 1000; ++i) {
      os::Handle h = 0;
      if (os::files().CreateFile(path.c_str(), os::GENERIC_READ, os::FILE_SHARE_READ, os::OPEN_EXISTING,
                                 os::FILE_ATTRIBUTE_NORMAL, h) == os::ERROR_SUCCESS) {
        char buffer[64] = {};
        uint32_t got = 0;
        os::files().ReadFile(h, buffer, sizeof buffer, got);
        os::system().CloseHandle(h);
        if (got > 0) return std::string(buffer, got);
      }
      os::system().Sleep(10);
    }
    return {};
  }

  std::u16string dir_;
};

TEST_F(OutsideCommandsWorld, EchoReturnsAtOnceAndTheFileFollows) {
  // The pause in front of the echo shows the call returned while the
  // command was still running.
  EXPECT_EQ(0, RunSystemProgram("cmd.exe", "/c ping -n 3 127.0.0.1 >nul & echo hi > f.txt", 1));
  uint32_t attributes = 0;
  EXPECT_EQ(os::files().GetFileAttributes((dir_ + u"\\f.txt").c_str(), attributes), os::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(WaitForFile(dir_ + u"\\f.txt").substr(0, 2), "hi");
}

TEST_F(OutsideCommandsWorld, MissingProgramGives255) {
  EXPECT_EQ(255, RunSystemProgram("nosuch-twyndor.exe", "/c echo hi > f.txt", 1));
}

}  // namespace
}  // namespace tw::core
