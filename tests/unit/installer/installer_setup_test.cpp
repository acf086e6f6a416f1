// The installer's command line and its diagnostic file.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/process_state.h"
#include "core/settings.h"
#include "installer/installer.h"
#include "platform/host/host_files.h"
#include "platform/host/host_registry.h"
#include "platform/host/host_system.h"
#include "platform/host/machine_builder.h"
#include "platform/platform.h"
#include "registry/hive_model.h"

namespace tw::installer {
namespace {

class BoxUi : public os::Ui {
 public:
  int MessageBox(os::Hwnd, const char16_t* text, const char16_t* caption, uint32_t) override {
    boxes.push_back({text, caption});
    return os::IDOK;
  }
  int ShowWindow(os::Hwnd, int) override { return 0; }
  uint32_t MessageBeep(uint32_t) override { return os::ERROR_SUCCESS; }
  std::vector<std::pair<std::u16string, std::u16string>> boxes;
};

class InstallerSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    builder_.AddVolume('C', u"System");
    builder_.Folder(u"C:\\Windows").Folder(u"C:\\work");
    builder_.File(u"C:\\Setup\\twyninst.exe", "MZ");
    builder_.Environment(u"PROCESSOR_ARCHITECTURE", u"AMD64");
    const std::vector<uint8_t> empty = hive::BuildHive(hive::HiveKey{});
    builder_.Hive(u"HKLM\\SOFTWARE", u"C:\\Windows\\System32\\config\\SOFTWARE",
                  std::string_view(reinterpret_cast<const char*>(empty.data()), empty.size()));
  }
  void Start(std::u16string commandLine) {
    builder_.Description().commandLine = std::move(commandLine);
    machine_ = builder_.Build();
    files_ = std::make_unique<os::host::HostFiles>(*machine_);
    std::string error;
    registry_ = os::host::HostRegistry::Create(*machine_, error);
    system_ = std::make_unique<os::host::HostSystem>(*machine_);
    platform_.emplace(os::Platform{files_.get(), registry_.get(), system_.get(), &ui_});
    os::host::HostSystem::ClearProcessArguments();
    core::ResetProcessState();
    files_->SetCurrentDirectory(u"C:\\work");
  }
  void TearDown() override { platform_.reset(); }

  os::host::MachineBuilder builder_;
  std::unique_ptr<os::host::Machine> machine_;
  std::unique_ptr<os::host::HostFiles> files_;
  std::unique_ptr<os::host::HostRegistry> registry_;
  std::unique_ptr<os::host::HostSystem> system_;
  BoxUi ui_;
  std::optional<os::ScopedPlatform> platform_;
};

constexpr char16_t kSyntax[] =
    u"  TWYNDOR Installer Command Line Syntax\n================================       \n\n"
    u"  TWYN_INST  [ /help ] [ /? ]\t\t\t          \n\n"
    u"      /help      displays this message\n"
    u"      /?         displays this message\n";

TEST_F(InstallerSetupTest, CommandLineTokensAndTheirResults) {
  Start(u"C:\\Setup\\twyninst.exe");
  const struct {
    std::u16string tail;
    int result;
    int mode;
    std::string path;
    std::u16string box;  // empty: none
  } cases[] = {
      {u"", 0, 0, "", u""},
      {u"/double", 0, 0, "", u""},
      {u"/DIAG", 0, 1, "", u""},
      {u"/diag /diag0", 0, 0, "", u""},
      {u"\"/diag:out dir\\report.txt\"", 0, 3, "C:\\work\\out dir\\report.txt", u""},
      {u"/diag:C:\\r.dat // anything /bad", 0, 3, "C:\\r.dat", u""},
      {u"/?", 36, 0, "", kSyntax},
      {u"/Help", 36, 0, "", kSyntax},
      {u"/bogus", 34, 0, "", std::u16string(u"Invalid argument\n\n  /bogus\n\n") + kSyntax},
      {u"C:\\x", 34, 0, "", std::u16string(u"Invalid argument\n\n  C:\\x\n\n") + kSyntax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(os::Utf16ToUtf8(c.tail));
    ui_.boxes.clear();
    InstallerCommand command;
    EXPECT_EQ(c.result, ParseInstallerCommandLine(c.tail, command));
    EXPECT_EQ(c.mode, command.diagnosticMode);
    EXPECT_EQ(c.path, command.diagnosticPath);
    if (c.box.empty()) {
      EXPECT_TRUE(ui_.boxes.empty());
    } else {
      ASSERT_EQ(1u, ui_.boxes.size());
      EXPECT_EQ(c.box, ui_.boxes[0].first);
      EXPECT_EQ(u"TWYNDOR Installer invocation error", ui_.boxes[0].second);
    }
  }
}

TEST_F(InstallerSetupTest, StartUpEndsWithTheFatalBoxAndTheParsersCode) {
  Start(u"C:\\Setup\\twyninst.exe /nonsense");
  InstallerPaths paths;
  InstallerCommand command;
  EXPECT_EQ(34, StartUp(paths, command));
  ASSERT_EQ(2u, ui_.boxes.size());
  EXPECT_EQ(u"Fatal Error.\n\nProblems in the system environment problem.      \nError #901", ui_.boxes[1].first);
  EXPECT_EQ(u"Command argument error (/nonsense)", command.commandError);
}

TEST_F(InstallerSetupTest, DiagnosticFileGoesToTheArchiveFolderWithTheProgramsValues) {
  Start(u"C:\\Setup\\twyninst.exe /diag");
  core::WriteRegStringA("SOFTWARE\\Halvoss\\Twyndor", "Version", "Twyndor  ver 1.00.0");
  core::WriteRegStringA("SOFTWARE\\Halvoss\\Twyndor", "Empty", "");
  InstallerPaths paths;
  InstallerCommand command;
  ASSERT_EQ(0, StartUp(paths, command));
  ASSERT_EQ(1, command.diagnosticMode);
  ASSERT_EQ(0, WriteDiagnosticFile(paths, command));
  std::ifstream in(builder_.HostPath(u"C:\\Windows\\twyndor.arc\\twyndor.dat"));
  std::stringstream text;
  text << in.rdbuf();
  const std::string report = text.str();
  EXPECT_EQ(0u, report.find("=========== TWYNDOR and OS Version Information ======"));
  EXPECT_NE(std::string::npos, report.find("    Product Name and Ver: Twyndor  ver " + DisplayVersion() + "\n"));
  EXPECT_NE(std::string::npos, report.find("  Processor Architecture: AMD64\n"));
  EXPECT_NE(std::string::npos, report.find("=========== TWYNDOR Installation Data ====="));
  EXPECT_NE(std::string::npos, report.find("                 Version: Twyndor  ver 1.00.0\n"));
  EXPECT_EQ(std::string::npos, report.find("Empty:"));
  ASSERT_EQ(1u, ui_.boxes.size());
  EXPECT_EQ(u"TWYNDOR Diagnostics", ui_.boxes[0].second);
}


namespace trapped {

// The faults below are on purpose; the sanitizers must not stop them first.
#define TW_DELIBERATE_FAULT __attribute__((noinline, no_sanitize("address", "undefined")))

TW_DELIBERATE_FAULT int NullWrite(void*) {
  volatile int* volatile target = nullptr;
  *target = 42;
  return 0;
}
int Throws(void*) { throw std::runtime_error("lost"); }
int Finishes(void* reached) {
  *static_cast<bool*>(reached) = true;
  return 34;
}

}  // namespace trapped

// A fault or an exception in either thread gives the trap message with its
// number and the fatal exit code, and the process goes on to end normally.
TEST_F(InstallerSetupTest, FaultOrExceptionInAGuardedThreadShowsItsTrapNumber) {
  Start(u"C:\\Setup\\twyninst.exe");
  const struct {
    uint32_t trap;
    TrappedBody body;
  } cases[] = {{kMainThreadTrap, trapped::NullWrite}, {kInstallThreadTrap, trapped::NullWrite},
               {kMainThreadTrap, trapped::Throws}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trap);
    ui_.boxes.clear();
    EXPECT_EQ(kExitFatal, RunTrapped(c.trap, c.body, nullptr));
    ASSERT_EQ(1u, ui_.boxes.size());
    EXPECT_EQ(u"The TWYNDOR Installer generated an exception (#" + os::Utf8ToUtf16(std::to_string(c.trap)) +
                  u")\nwhich was trapped by the built-in tracer feature.        \n\nPlease report this problem "
                  u"to Halvoss.\n\nTWYNDOR Installer is now ending its session.\n",
              ui_.boxes[0].first);
    EXPECT_EQ(u"TWYNDOR Installer Error", ui_.boxes[0].second);
  }
  // A body that ends by itself keeps its result, even after a trap before.
  ui_.boxes.clear();
  bool reached = false;
  EXPECT_EQ(34, RunTrapped(kMainThreadTrap, trapped::Finishes, &reached));
  EXPECT_TRUE(reached);
  EXPECT_TRUE(ui_.boxes.empty());
}

}  // namespace
}  // namespace tw::installer
