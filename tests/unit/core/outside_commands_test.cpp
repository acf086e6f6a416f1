// RunSystemProgram on the simulated machine: the runner returns at once, the
// command interpreter's stand-in runs on and writes its output file; missing
// programs give 255; the consoles are recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/outside_commands.h"
#include "core/process_state.h"
#include "platform/host/host_files.h"
#include "platform/host/host_system.h"
#include "platform/host/machine_builder.h"
#include "platform/platform.h"

namespace tw::core {
namespace {

using namespace std::chrono_literals;

// Gives each test its own simulated machine with a C: volume, two programs in System32 and an
// archive folder, and installs it as the platform for the length of the test. Tests start programs
// through RunSystemProgram and then look at the files these leave behind.
class OutsideCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    builder_.AddVolume('C', u"System");
    builder_.File(u"C:\\Windows\\System32\\cmd.exe", "");
    builder_.File(u"C:\\Windows\\System32\\MMC.EXE", "");
    builder_.Folder(u"C:\\Windows\\twyndor.arc");
    builder_.Description().timeScale = 0.01;
    machine_ = builder_.Build();
    files_ = std::make_unique<os::host::HostFiles>(*machine_);
    system_ = std::make_unique<os::host::HostSystem>(*machine_);
    // The platform receives plain pointers while the fixture keeps ownership, so files_ and
    // system_ must outlive it. The two null slots are interfaces these tests do not supply.
    platform_.emplace(os::Platform{files_.get(), nullptr, system_.get(), nullptr});
    ResetProcessState();
    Process().windowsFolderA = "C:\\Windows";
    // Relative redirections such as "> f.txt" land in this folder, where the tests look for them.
    files_->SetCurrentDirectory(u"C:\\Windows\\twyndor.arc");
  }
  void TearDown() override {
    // Uninstalled first, while the objects it points to still exist.
    platform_.reset();
    if (HasFailure()) builder_.Keep();
  }
  // The file's text once it has appeared and stopped growing, as callers wait.
  std::string WaitForFile(std::u16string_view windowsPath) {
    const std::filesystem::path path = builder_.HostPath(windowsPath);
    std::error_code ec;
    // Waits at most about five seconds, 500 polls of 10 ms, for a file with content; an empty one
    // may just have been created by the redirection. Running out of time is not an error here: a
    // missing file reads as an empty string and the caller's comparison fails.
    for (int i = 0; i < 500; ++i) {
      if (std::filesystem::exists(path, ec) && std::filesystem::file_size(path, ec) > 0) break;
      std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(50ms);
    // Binary mode keeps the \r\n pairs that the tests compare.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  os::host::MachineBuilder builder_;
  std::unique_ptr<os::host::Machine> machine_;
  std::unique_ptr<os::host::HostFiles> files_;
  std::unique_ptr<os::host::HostSystem> system_;
  std::optional<os::ScopedPlatform> platform_;
};

TEST_F(OutsideCommandsTest, EchoReturnsAtOnceAndTheFileFollows) {
  EXPECT_EQ(0, RunSystemProgram("cmd.exe", "/c echo hi > f.txt", 1));
  // Relative to the caller's current folder, the archive folder.
  EXPECT_EQ("hi\r\n", WaitForFile(u"C:\\Windows\\twyndor.arc\\f.txt"));
}

TEST_F(OutsideCommandsTest, MissingProgramGives255) {
  EXPECT_EQ(255, RunSystemProgram("nosuch.exe", "/c echo hi > f.txt", 1));
  // SetUp places only cmd.exe and MMC.EXE in System32, so this one is missing as well, and the
  // other last argument does not change the result.
  EXPECT_EQ(255, RunSystemProgram("bcdedit.exe", "/enum", 0));
}

TEST_F(OutsideCommandsTest, ConsolesAreRecordedNotRun) {
  EXPECT_EQ(0, RunSystemProgram("MMC.EXE", "diskmgmt.msc", 0));
  std::ifstream log(machine_->Dir() / ".kernel" / "processes.jsonl");
  std::string line;
  ASSERT_TRUE(std::getline(log, line));
  // The log is JSON, which doubles each backslash, and the C++ literal doubles them again: four
  // here stand for one in the path.
  EXPECT_NE(std::string::npos, line.find("C:\\\\Windows\\\\system32\\\\MMC.EXE diskmgmt.msc")) << line;
}

TEST_F(OutsideCommandsTest, ScriptRunsItsCommandsAndUnknownOnesAreNamed) {
  builder_.File(u"C:\\Windows\\twyndor.arc\\s.bat",
                "@echo off\n"
                "C:\\Windows\\system32\\choice.exe /n /t 1 /d y >nul\n"
                "echo one\n"
                "copy /y C:\\Windows\\twyndor.arc\\a.txt C:\\Windows\\twyndor.arc\\b.txt >nul\n"
                "attrib +r C:\\Windows\\twyndor.arc\\b.txt\n"
                "del \"C:\\Windows\\twyndor.arc\\a file.txt\"\n"
                "frobnicate now\n"
                "echo two\n");
  builder_.File(u"C:\\Windows\\twyndor.arc\\a.txt", "A");
  builder_.File(u"C:\\Windows\\twyndor.arc\\a file.txt", "x");
  EXPECT_EQ(0, RunSystemProgram("cmd.exe", "/c C:\\Windows\\twyndor.arc\\s.bat > out.txt", 1));
  const std::string out = WaitForFile(u"C:\\Windows\\twyndor.arc\\out.txt");
  // The first wait can return while the script is still writing. If "two" is not in that text yet,
  // the loop pauses for its full 100 rounds, about a second, since out itself does not change, and
  // the file is then read afresh.
  for (int i = 0; i < 100 && out.find("two") == std::string::npos; ++i) std::this_thread::sleep_for(10ms);
  const std::string text = WaitForFile(u"C:\\Windows\\twyndor.arc\\out.txt");
  // Only the start and end are compared, which leaves the rest of the message about the unknown
  // command open. "one" comes first because the earlier command sends its output to nul.
  EXPECT_TRUE(text.starts_with("one\r\n'frobnicate' is not a command")) << text;
  EXPECT_TRUE(text.ends_with("two\r\n")) << text;
  uint32_t attributes = 0;
  // SetUp and the test never create b.txt themselves, so finding it proves the copy ran, and its
  // read-only bit proves the same of attrib.
  ASSERT_EQ(0u, files_->GetFileAttributes(u"C:\\Windows\\twyndor.arc\\b.txt", attributes));
  EXPECT_EQ(os::FILE_ATTRIBUTE_READONLY, attributes & os::FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(std::filesystem::exists(builder_.HostPath(u"C:\\Windows\\twyndor.arc\\a file.txt")));
}

}  // namespace
}  // namespace tw::core
