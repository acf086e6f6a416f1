// BOOT.INI on the simulated machine: the default file of a target, the test
// entry in the source's file, the legacy boot files and the loader options.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "boot/boot_ini.h"
#include "core/process_state.h"
#include "core/windows_version.h"
#include "platform/host/host_files.h"
#include "platform/host/host_system.h"
#include "platform/host/host_ui.h"
#include "platform/host/machine_builder.h"
#include "platform/platform.h"
#include "shell_command.h"

namespace tw::boot {
namespace {

namespace fs = std::filesystem;

using ::tw::testing::Slurp;

// Rebuilds one menu entry from a disk and a partition number, putting both in the ARC path and
// again in the bracketed hint: (0, 2) gives rdisk(0)partition(2) and [d:0,p:2]. Disks count from
// 0, partitions from 1.
std::string DefaultLine(int d, int p) {
  return "multi(0)disk(0)rdisk(" + std::to_string(d) + ")partition(" + std::to_string(p) +
         ")\\Windows=\"Windows XP (or alike)   [d:" + std::to_string(d) + ",p:" + std::to_string(p) +
         "]\" /fastdetect\n";
}

// Gives each test its own machine with C: as the source and D: as the target. SetUp also resets
// the global state of the core and of the BOOT.INI module, so a test may change the inputs without
// putting them back.
class BootIniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    builder_.AddVolume('C', u"System");
    builder_.AddVolume('D', u"Clone");
    builder_.Folder(u"C:\\Windows\\twyndor.arc");
    machine_ = builder_.Build();
    // The parts of the platform are built on machine_, so Build() has to come first.
    files_ = std::make_unique<os::host::HostFiles>(*machine_);
    system_ = std::make_unique<os::host::HostSystem>(*machine_);
    // The second part is the registry, null here; a test of code that reads it must put one in.
    platform_.emplace(os::Platform{files_.get(), nullptr, system_.get(), &ui_});
    // The resets come before the assignments below, which they would otherwise wipe out.
    core::ResetProcessState();
    core::ResetWindows();
    core::Process().windowsFolder = u"C:\\Windows";
    core::Process().archiveFolder = u"C:\\Windows\\twyndor.arc";
    ResetBootIni();
    BootIniInputs& in = BootIniTargets();
    in.targetRoot = u"D:";
    // Together these make the target's path rdisk(1)partition(2), which the tests below look for
    // in the menu text.
    in.targetDisk = 1;
    in.targetPartition = 2;
    in.sourceLetter = 'C';
    in.menuText = "TWYNDOR Clone";
  }
  // Takes the platform down while the files, the system and the box recorder it points at still
  // exist.
  void TearDown() override { platform_.reset(); }

  os::host::MachineBuilder builder_;
  std::unique_ptr<os::host::Machine> machine_;
  std::unique_ptr<os::host::HostFiles> files_;
  std::unique_ptr<os::host::HostSystem> system_;
  os::host::HostUi ui_{"", ""};
  // Optional because it can only be made once SetUp has built its parts, and because TearDown has
  // to end it at a chosen moment.
  std::optional<os::ScopedPlatform> platform_;
};

TEST_F(BootIniTest, TheDefaultFileHasItsTenLines) {
  // Both numbers go into the name of the archived copy as eight hex digits: sector 2048 is 0x800,
  // so the copy is boot.1234abcd.00000800.ini.
  BootIniTargets().archiveSignature = 0x1234abcd;
  BootIniTargets().archiveFirstSector = 2048;
  ASSERT_EQ(WriteDefaultBootIni(), 0);
  // Default names rdisk(0) with the target's partition although targetDisk is 1. The text
  // BootIniWithTestEntry makes for the source's file names rdisk(1) instead.
  std::string expected =
      "[Boot Loader]\nTimeout=10\nDefault=multi(0)disk(0)rdisk(0)partition(2)\\Windows\n\n[Operating Systems]\n";
  // Disks 0 and 1 with partitions 1 to 4 give eight lines. Disks 2 and 3 with the target's own
  // partition, 2, make it ten.
  for (int d = 0; d < 2; ++d)
    for (int p = 1; p <= 4; ++p) expected += DefaultLine(d, p);
  expected += DefaultLine(2, 2) + DefaultLine(3, 2);
  EXPECT_EQ(Slurp(builder_.HostPath(u"D:\\boot.ini")), expected);
  EXPECT_EQ(Slurp(builder_.HostPath(u"C:\\Windows\\twyndor.arc\\boot.1234abcd.00000800.ini")), expected);
  // A partition 5 or beyond: lines 9 and 10 are rdisk 0 and 1 with it.
  const std::string five = DefaultBootIniText(6);
  EXPECT_TRUE(five.ends_with(DefaultLine(0, 6) + DefaultLine(1, 6))) << five;
}

TEST_F(BootIniTest, TheTestEntryIsAddedOnceAndRefreshed) {
  // The file is read-only, hidden and system, as BOOT.INI usually is on a real system, so the
  // update has to get past the attributes to write it.
  builder_.File(u"C:\\BOOT.INI",
                "junk before\r\n[boot loader]\r\ntimeout=30\r\n; a comment\r\n"
                "default=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS\r\n"
                "[operating systems]\r\n"
                "multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS=\"Microsoft Windows XP\" /fastdetect\r\n"
                "C:\\CMDCONS\\BOOTSECT.DAT=\"Microsoft Windows Recovery Console\" /cmdcons\r\n",
                os::FILE_ATTRIBUTE_READONLY | os::FILE_ATTRIBUTE_HIDDEN | os::FILE_ATTRIBUTE_SYSTEM);
  ASSERT_EQ(AddTestEntryToBootIni(), 0);
  const std::string once = Slurp(builder_.HostPath(u"C:\\BOOT.INI"));
  // The text before the first section and the comment line are gone, CRLF has become LF, and the
  // sections are parted by a blank line. The new entry goes after the last ARC line but before the
  // BOOTSECT.DAT line, which is no ARC path.
  EXPECT_EQ(once,
            "[boot loader]\ntimeout=30\ndefault=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS\n\n"
            "[operating systems]\n"
            "multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS=\"Microsoft Windows XP\" /fastdetect\n"
            "multi(0)disk(0)rdisk(1)partition(2)\\Windows=\"TWYNDOR Clone\" /fastdetect\n"
            "C:\\CMDCONS\\BOOTSECT.DAT=\"Microsoft Windows Recovery Console\" /cmdcons\n");
  // Again, with a new menu text: the entry is replaced, not added twice.
  BootIniTargets().menuText = "TWYNDOR Clone 2";
  ASSERT_EQ(AddTestEntryToBootIni(), 0);
  const std::string twice = Slurp(builder_.HostPath(u"C:\\BOOT.INI"));
  // Equal first and last positions mean that the path does not occur twice; the next check shows
  // that the entry is there at all.
  EXPECT_EQ(twice.find("rdisk(1)partition(2)"), twice.rfind("rdisk(1)partition(2)")) << twice;
  EXPECT_NE(twice.find("\"TWYNDOR Clone 2\""), std::string::npos) << twice;
  // The old texts are kept in the archive, the user told.
  EXPECT_EQ(Slurp(builder_.HostPath(u"C:\\Windows\\twyndor.arc\\boot.00000000.00000000.ini")), twice);
  ASSERT_FALSE(ui_.Boxes().empty());
  EXPECT_NE(ui_.Boxes().back().text.find(u"was successfully updated"), std::u16string::npos);
}

TEST_F(BootIniTest, ANewFileWhenThereIsNoneOrNoBootLoaderSection) {
  // No BOOT.INI at all: the whole file, with the Boot Volume line.
  EXPECT_EQ(BootIniWithTestEntry(""),
            "[Boot Loader]\nTimeout=10\nDefault=multi(0)disk(0)rdisk(1)partition(2)\\Windows\n\n[Operating Systems]\n"
            "multi(0)disk(0)rdisk(0)partition(1)\\Windows=\"TWYNDOR: (Boot Volume)   [d:0,p:1] \\Windows\" /fastdetect\n"
            "multi(0)disk(0)rdisk(1)partition(2)\\Windows=\"TWYNDOR Clone\" /fastdetect\n");
  // A target at disk 0 partition 1 gets no Boot Volume line.
  BootIniTargets().targetDisk = 0;
  BootIniTargets().targetPartition = 1;
  // The Boot Volume line would have the path rdisk(0)partition(1), here the target's own, and so
  // list one installation twice.
  EXPECT_EQ(BootIniWithTestEntry("[boot loader]\ntimeout=5\n").find("Boot Volume"), std::string::npos);
  // Only [boot loader]: the missing default is added, the timeout kept.
  EXPECT_EQ(BootIniWithTestEntry("[boot loader]\ntimeout=5\n"),
            "[boot loader]\ntimeout=5\nDefault=multi(0)disk(0)rdisk(0)partition(1)\\Windows\n\n[Operating Systems]\n"
            "multi(0)disk(0)rdisk(0)partition(1)\\Windows=\"TWYNDOR Clone\" /fastdetect\n");
}

TEST_F(BootIniTest, TenArcLinesPutTheEntryBeforeTheTenthAndDropLaterOnes) {
  std::string old = "[boot loader]\ntimeout=1\ndefault=x\n[operating systems]\n";
  // Eleven ARC lines on disk 3, one more than the ten that are kept. None has the target's path,
  // so none can be taken for the old entry.
  for (int p = 1; p <= 11; ++p) old += "multi(0)disk(0)rdisk(3)partition(" + std::to_string(p) + ")\\Windows=\"e\"\n";
  // The stale entry has the target's path and stands last, as the twelfth ARC line.
  old += "multi(0)disk(0)rdisk(1)partition(2)\\Windows=\"old entry\"\n";
  const std::string text = BootIniWithTestEntry(old);
  const size_t entry = text.find("rdisk(1)partition(2)\\Windows=\"TWYNDOR Clone\"");
  ASSERT_NE(entry, std::string::npos) << text;
  // The positions are offsets in the text, so the new entry has to lie after the ninth line and
  // before the tenth.
  EXPECT_LT(entry, text.find("partition(10)"));
  EXPECT_GT(entry, text.find("partition(9)"));
  EXPECT_EQ(text.find("old entry"), std::string::npos) << text;
}

TEST_F(BootIniTest, LegacyFilesAreFoundAgainAtEveryDetection) {
  builder_.File(u"D:\\io.sys", "x");
  builder_.File(u"D:\\cmdcons\\bootsect.dat", "x");
  builder_.File(u"D:\\ntldr", "");  // empty: absent
  // Detection looks under targetRoot, which SetUp set to D:, where the files above were put.
  DetectLegacyBootFiles();
  EXPECT_TRUE(LegacyFiles().ioSys);
  EXPECT_TRUE(LegacyFiles().cmdcons);
  EXPECT_FALSE(LegacyFiles().ntldr);
  // The menu line names C: although io.sys was found on D:.
  EXPECT_EQ(LegacyFiles().windows9xLine, "C:\\=\"Microsoft Windows 9X\"\n");
  // With the files gone, the second detection has to clear the flags and lines of the first; one
  // that only ever set them would leave the Windows 9X line in the menu.
  fs::remove(builder_.HostPath(u"D:\\io.sys"));
  fs::remove(builder_.HostPath(u"D:\\cmdcons\\bootsect.dat"));
  DetectLegacyBootFiles();
  EXPECT_EQ(LegacyFiles().windows9xLine, "");
  EXPECT_EQ(LegacyFiles().recoveryConsoleLine, "");
  EXPECT_EQ(BootIniWithTestEntry("").find("9X"), std::string::npos);
}

// The option needs Service Pack 2 in the first range, Service Pack 1 in the second and no service
// pack for Vista. Letter case does not count, and the 3 in "Beta 3" is not taken for a service
// pack number.
TEST(BootIniOptions, NoExecuteForXpSp2AndLaterUpToVista) {
  struct Case {
    int xp, xp2003, vista;
    const char* csd;
    const char* options;
  } cases[] = {
      {1, 0, 0, "Service Pack 2", "/fastdetect /NoExecute=OptIn"},
      {1, 0, 0, "Service Pack 1", "/fastdetect"},
      {0, 1, 0, "SERVICE PACK 1", "/fastdetect /NoExecute=OptIn"},
      {0, 1, 0, "", "/fastdetect"},
      {0, 0, 1, "", "/fastdetect /NoExecute=OptIn"},
      {1, 0, 0, "Beta 3", "/fastdetect"},
  };
  for (const Case& c : cases) {
    // Starts each case from a clean version record, so nothing but the four fields below differs
    // between cases.
    core::ResetWindows();
    core::Windows().xpRange = c.xp;
    core::Windows().xpSp2To2003 = c.xp2003;
    core::Windows().isVista = c.vista;
    core::Windows().csdVersion = c.csd;
    EXPECT_EQ(BootIniOptions(), 0);
    EXPECT_EQ(LoaderOptions(), c.options) << c.csd;
  }
}

}  // namespace
}  // namespace tw::boot
