// /diag on a copy of the example machine: the report's sections in their
// order, the whole text pinned against tests/host/expected/diag_example.dat
// with its times masked, and the boot stores listed through the bcdedit
// stand-in.
//   TW_UPDATE_EXPECTED=1 host_tests --gtest_filter='DiagReport*'
// rewrites the expected file from the current run.
#include <gtest/gtest.h>

#include <cstdlib>

#include "clone_machine.h"

namespace tw::test {
namespace {

constexpr char16_t kReport[] = u"C:\\Windows\\twyndor.arc\\twyndor.dat";

class DiagReport : public ::testing::Test {
 protected:
  void SetUp() override {
    // The command interpreter that runs bcdedit and diskpart.
    machine_.File(u"C:\\Windows\\System32\\cmd.exe", "");
  }
  void TearDown() override {
    if (HasFailure()) {
      machine_.Keep();
      std::fprintf(stderr, "machine kept in %s\n", machine_.Dir().c_str());
    }
  }
  // The report without what changes from run to run: times, and the
  // serial numbers that mkntfs chose for the example's images (boot sector
  // bytes 0x48..0x4f).
  static std::string Masked(const std::string& text) {
    return std::regex_replace(MaskRunTimes(text), std::regex(R"(\n        40: [^\n]*)"),
                              "\n        40: (the volume serial)");
  }

  CloneMachine machine_;
};

TEST_F(DiagReport, TheExampleMachineGivesThePinnedReport) {
  machine_.Build();
  const ProgramRun run = RunProgram(machine_.Dir(), {"/diag"});
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  const std::string report = Masked(ReadText(machine_.Host(kReport)));

  const char* sections[] = {
      "  Diagnostic system data\n\n",
      "=========== TWYNDOR and OS Version Information ====",
      "=========== TWYNDOR Installation Data ====",
      "=========== HKLM/SOFTWARE/Microsoft/Windows NT/CurrentVersion ====",
      "=========== HKLM/HARDWARE/DESCRIPTION/System/BIOS ====",
      "=========== List of Volumes ====",
      "    C: is the \"Boot Volume\"",
      "=========== List of Hard Disks ====",
      "=========== List of Mounted Devices ====",
      "=========== List of Device Names ====",
      "=========== HKLM/SYSTEM/MountedDevices ====",
      "           (Disk 0   Master boot record (MBR) )",
      "           (Boot Sector: System)",
      "=========== List of Boot-related files ====",
      "=========== DISKPART Analysis ====",
  };
  size_t at = 0;
  for (const char* section : sections) {
    const size_t found = report.find(section, at);
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << section;
    if (found != std::string::npos) at = found;
  }
  // One MBR disk, its first partition C: active.
  EXPECT_NE(report.find(" Disk  0  (MBR)      251 MiB    dsig:0x1c4fa36b    C:+     256 MiB \n"), std::string::npos);
  EXPECT_NE(report.find("\n    + denotes the active partition of the disk.\n"), std::string::npos);
  // No \Boot\BCD anywhere: no store section, the file list all the same.
  EXPECT_EQ(report.find("=========== ["), std::string::npos);
  EXPECT_NE(report.find("\n C: {6a1d0c3e-0000-0000-0000-100000000000}  [d:0,p:1]*  NTFS "), std::string::npos);
  EXPECT_NE(run.uiLog.find("\"caption\":\"TWYNDOR:  Diagnostic\""), std::string::npos) << run.uiLog;

  const fs::path file = fs::path(TW_HOST_EXPECTED) / "diag_example.dat";
  if (const char* update = std::getenv("TW_UPDATE_EXPECTED"); update && *update == '1') {
    std::ofstream(file, std::ios::binary) << report;
    return;
  }
  EXPECT_EQ(report, ReadText(file)) << "pinned in " << file;
}

TEST_F(DiagReport, AStoreOnAVolumeIsListedByBcdeditAndTheBootFilesWithTheirSizes) {
  machine_.File(u"D:\\Boot\\BCD", ReadText(TW_BCD_TEMPLATE_FILE));
  machine_.File(u"D:\\bootmgr", std::string(12345, 'm'));
  machine_.File(u"D:\\boot.ini", "[boot loader]\r\ntimeout=30\r\n");
  machine_.Build();
  const ProgramRun run = RunProgram(machine_.Dir(), {"/diag:C:\\Windows\\Temp\\report.txt"});
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_FALSE(fs::exists(machine_.Host(kReport)));
  const std::string report = ReadText(machine_.Host(u"C:\\Windows\\Temp\\report.txt"));
  const size_t store = report.find("\n\n=========== [D:\\Boot\\BCD] ======");
  ASSERT_NE(store, std::string::npos) << report;
  // The summary read from the listing (the template's loader has no device
  // yet), then the listing itself as bcdedit prints it.
  EXPECT_NE(report.find("Boot menu summary\n\n   The BCD data seems corrupted.\n\n", store), std::string::npos);
  EXPECT_NE(report.find("Windows Boot Manager\r\n--------------------\r\nidentifier              {bootmgr}", store),
            std::string::npos)
      << report.substr(store, 600);
  EXPECT_NE(report.find("=========== [D:\\boot.ini] ==="), std::string::npos);
  EXPECT_NE(report.find("[boot loader]\r\ntimeout=30\r\n"), std::string::npos);
  EXPECT_NE(report.find("   \\bootmgr                              12,345 bytes  "), std::string::npos);
}

}  // namespace
}  // namespace tw::test
