// Windows version detection on simulated machines: the running system from
// its version facts and SOFTWARE hive, other volumes from their hives, their
// folders and the version resource of kernel32.dll. Hives are built with the
// regf model; kernel32.dll stand-ins are the windres fixtures.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/windows_version.h"
#include "platform/fault/fault.h"
#include "platform/host/host_files.h"
#include "platform/host/host_registry.h"
#include "platform/host/host_system.h"
#include "platform/host/machine_builder.h"
#include "platform/platform.h"
#include "registry/hive_file.h"
#include "registry/hive_model.h"

namespace tw::core {
namespace {

namespace fs = std::filesystem;

// The detection tests describe a simulated machine through the builder, set the running system
// with Running(), add files for D: and then call Start(), which builds the machine, installs it as
// the active platform and runs DetectRunningWindows(). Results are read from the process-wide
// Windows() and Optional() records, so NewMachine() clears leftover state first. Once started, a
// test can call DetectWindowsOnVolume() or ReadFileVersion() directly and even add more files to
// D: between calls. The mapping tests near the top need no machine: they compare fixed texts with
// row numbers of kWindowsProducts. Registry data is laid out by hand as little-endian bytes,
// strings with their terminator.
hive::HiveValue Sz(const std::u16string& name, const std::u16string& text) {
  hive::HiveValue v{name, os::REG_SZ, {}};
  for (char16_t c : text + u'\0') {
    v.data.push_back(static_cast<uint8_t>(c));
    v.data.push_back(static_cast<uint8_t>(c >> 8));
  }
  return v;
}

// The number is stored low byte first, as REG_DWORD requires: 10 becomes 0A 00 00 00.
hive::HiveValue Dword(const std::u16string& name, uint32_t number) {
  return {name, os::REG_DWORD,
          {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
           static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)}};
}

// A hive with one key path (names separated by backslashes) holding values.
std::string HiveWith(const std::u16string& path, std::vector<hive::HiveValue> values) {
  hive::HiveKey root;
  hive::HiveKey* key = &root;
  size_t at = 0;
  // The test is <= because the last name ends at path.size(): for "A\B" the steps are at = 0, 2
  // and then 4, which ends the loop. A trailing backslash would add one more key with an empty
  // name, so paths are written without it.
  while (at <= path.size()) {
    size_t next = path.find(u'\\', at);
    if (next == std::u16string::npos) next = path.size();
    key->subkeys.push_back(hive::HiveKey{path.substr(at, next - at), 0, {}, {}, {}});
    // The next name goes into the subkeys of this new key and not into the list just extended, so
    // the pointer stays valid while the path grows.
    key = &key->subkeys.back();
    at = next + 1;
  }
  // The values belong to the last key of the path; the keys above it hold nothing but their one
  // subkey.
  key->values = std::move(values);
  const std::vector<uint8_t> bytes = hive::BuildHive(root);
  return std::string(bytes.begin(), bytes.end());
}

// The path starts below the hive's root, so SOFTWARE itself is not part of it: the same bytes
// serve as HKLM\SOFTWARE of the running system and as a hive file on D:.
std::string SoftwareHive(std::vector<hive::HiveValue> values) {
  return HiveWith(u"Microsoft\\Windows NT\\CurrentVersion", std::move(values));
}

std::string Fixture(const char* name) {
  // The fixtures are found relative to this source file, so the source tree has to be present when
  // the tests run: two folders up from tests/unit/core is tests, which holds fixtures/pe_version.
  std::ifstream in(fs::path(__FILE__).parent_path() / "../../fixtures/pe_version" / name,
                   std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Holds one simulated machine at a time. The order is NewMachine() (done by SetUp), Running(),
// further builder calls, then Start(); a test that loops over a table begins each case with
// NewMachine() again.
class WindowsVersionTest : public ::testing::Test {
 protected:
  void SetUp() override { NewMachine(); }
  void TearDown() override {
    platform_.reset();
    if (HasFailure()) builder_->Keep();
  }

  // A fresh machine with C: (running) and D: (another volume), for each case
  // of a table.
  void NewMachine() {
    // The installed platform holds raw pointers to the host objects of the previous case, so it
    // goes before Start() replaces them.
    platform_.reset();
    builder_ = std::make_unique<os::host::MachineBuilder>();
    builder_->AddVolume('C', u"System");
    builder_->AddVolume('D', u"Other");
    builder_->Folder(u"C:\\Windows\\System32\\config");
    // The Windows() record and the loaded hive belong to the process and not to the machine;
    // without these two resets a case could pass on the results of the one before.
    ResetWindows();
    registry::ResetLoadedHive();
  }

  // The running system: version facts and the values of its CurrentVersion key.
  void Running(uint32_t major, uint32_t minor, uint32_t build, std::vector<hive::HiveValue> values,
               uint32_t platformId = 2) {
    // The facts are written into the builder's description, which Build() uses in Start(). A test
    // can therefore still change the locale, the service pack or the missing functions after
    // Running(), but has to do so before Start(). The default platformId of 2 is the NT family; 1
    // is the Windows 9x family.
    os::host::VersionFacts& v = builder_->Description().version;
    v.major = major;
    v.minor = minor;
    v.build = build;
    v.platformId = platformId;
    builder_->Hive(u"HKLM\\SOFTWARE", u"C:\\Windows\\System32\\config\\SOFTWARE",
                   SoftwareHive(std::move(values)));
  }
  void Start() {
    machine_ = builder_->Build();
    files_ = std::make_unique<os::host::HostFiles>(*machine_);
    std::string error;
    registry_ = os::host::HostRegistry::Create(*machine_, error);
    ASSERT_TRUE(registry_) << error;
    system_ = std::make_unique<os::host::HostSystem>(*machine_);
    // These machines have no Ui: the fourth pointer is null, so code run by these tests must not
    // need one. Both calls below work on the active platform and so have to follow this line.
    platform_.emplace(os::Platform{files_.get(), registry_.get(), system_.get(), nullptr});
    ResolveOptionalFunctions();
    DetectRunningWindows();
  }

  // Members are destroyed in reverse order, so the platform goes first, then the host objects, and
  // the machine they were built on after them.
  std::unique_ptr<os::host::MachineBuilder> builder_;
  std::unique_ptr<os::host::Machine> machine_;
  std::unique_ptr<os::host::HostFiles> files_;
  std::unique_ptr<os::host::HostRegistry> registry_;
  std::unique_ptr<os::host::HostSystem> system_;
  std::optional<os::ScopedPlatform> platform_;
};

// Names are padded with blanks to a fixed width: "Windows 10 x64" has 14 characters and gets one
// blank. The rows checked below also pin the numbering that the other tests use as bare numbers.
TEST(WindowsProductTest, TableRowsAreFifteenCharacters) {
  for (int i = 0; i < kWindowsProductCount; ++i) {
    EXPECT_EQ(std::strlen(kWindowsProducts[i].name), 15u) << i;
  }
  EXPECT_STREQ(kWindowsProducts[41].name, "Windows 10 x64 ");
  EXPECT_STREQ(kWindowsProducts[4].servicePack, "6a_");
  EXPECT_EQ(kWindowsProducts[21].is64, 1);
  EXPECT_EQ(kWindowsProducts[19].is64, 0);
}

// Names are matched by the parts they contain, without regard to case, and 0 means no known
// product. Longer names have to win over shorter ones they include: "Server 2012 R2" gives 37 and
// "Server 2012" gives 31. The x64 flag usually picks between two rows, but Server 2008 R2 gives
// row 21, a 64-bit row, even when the flag is false.
TEST(MapProductNameTest, NamesToRows) {
  struct Case {
    const char16_t* name;
    bool x64;
    int index;
  };
  const Case cases[] = {
      {u"Windows 10 Pro", true, 41},
      {u"Windows 10 Pro", false, 40},
      {u"Windows Technical Preview", true, 41},
      {u"Windows Server 2016 Datacenter", true, 0},
      {u"Microsoft Windows XP", true, 12},
      {u"Microsoft Windows XP", false, 7},
      {u"Microsoft Windows Server 2003 R2", true, 11},
      {u"Microsoft Windows Server 2003", false, 8},
      {u"windows 7 ULTIMATE", true, 20},
      {u"Windows Server 2008 R2 Enterprise", false, 21},
      {u"Windows Server (R) 2008 Standard", true, 16},
      {u"Windows (R) Small Business Server 2008", false, 17},
      {u"Windows Home Server 2011", false, 24},
      {u"Windows Home Server", true, 23},
      {u"Windows Web Server 2008 R2", true, 26},
      {u"Windows 8.1 Pro", true, 36},
      {u"Windows 8 Enterprise", false, 29},
      {u"Windows Server 2012 R2 Standard", true, 37},
      {u"Windows Server 2012 Standard", true, 31},
      {u"Windows Storage Server 2012", true, 32},
      {u"Windows Vista (TM) Ultimate", false, 13},
      {u"Windows", true, 0},
      {u"", true, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MapProductName(c.name, c.x64), c.index)
        << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
  }
}

// The row comes from the branch name in parentheses and not from the numbers: "5.1.2600.5512"
// alone gives 0, while the same numbers followed by "(xpsp" give 7, or 12 for x64. A branch
// without an entry, such as winblue_rtm, gives 0 as well.
TEST(MapFileVersionTest, MarkersAfterTheParenthesis) {
  struct Case {
    const char* text;
    bool x64;
    int index;
  };
  // Forty digits push the parenthesis to offset 40, and the marker that gives 7 above is then
  // expected to give 0. The string needs a name of its own because the table keeps its c_str()
  // pointer.
  const std::string late = std::string(40, '1') + "(xpsp.080413-2111)";
  const Case cases[] = {
      {"5.1.2600.5512 (xpsp.080413-2111)", false, 7},
      {"5.1.2600.5512 (xpsp.080413-2111)", true, 12},
      {"5.2.3790.3959 (srv03_sp2_rtm.070216-1710)", true, 9},
      {"6.0.6002.18005 (lh_sp2rtm.090410-1830)", false, 0},
      {"6.0.6000.16386 (vista_rtm.061101-2205)", true, 14},
      {"6.0.5048.0 (longhorn.050429-1000)", false, 13},
      {"6.1.7601.17514 (win7sp1_rtm.101119-1850)", false, 19},
      {"6.3.9600.16384 (winblue_rtm.130821-1623)", true, 0},
      {"5.1.2600.5512", false, 0},
      {late.c_str(), false, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(MapFileVersion(c.text, c.x64), c.index) << c.text;
}

TEST_F(WindowsVersionTest, Windows10TakesItsNumbersFromTheRegistry) {
  // Without a compatibility manifest GetVersionEx stops at 6.2.9200.
  Running(6, 2, 9200,
          {Sz(u"ProductName", u"Windows 10 Pro"), Sz(u"CurrentVersion", u"6.3"),
           Sz(u"CurrentBuildNumber", u"19045"), Dword(u"CurrentMajorVersionNumber", 10),
           Dword(u"CurrentMinorVersionNumber", 0)});
  builder_->Description().version.localeName = u"de-CH";
  Start();
  const RunningWindows& w = Windows();
  EXPECT_EQ(w.versionWord, VersionWord(10, 0, 19045));
  EXPECT_EQ(w.versionText, u"10.0.19045");
  EXPECT_EQ(w.productIndex, 41);
  EXPECT_EQ(w.productName, "Windows 10 x64 ");
  EXPECT_EQ(w.familyNT, 1);
  EXPECT_EQ(w.servicePackText, "0");
  EXPECT_EQ(w.localeName, u"de-CH");
  EXPECT_EQ(w.localeNameA, "de-CH");
  EXPECT_EQ(w.after62, 1);
  EXPECT_EQ(w.atLeast523791, 1);
  // The flags are 0 or 1, so a sum of 0 shows that none of the five is set.
  EXPECT_EQ(w.isWin8 + w.isWin81 + w.isWin7 + w.isVista + w.xpFamily, 0);
}

TEST_F(WindowsVersionTest, XpServicePackAndRanges) {
  Running(5, 1, 2600,
          {Sz(u"ProductName", u"Microsoft Windows XP"), Sz(u"CurrentVersion", u"5.1"),
           Sz(u"CurrentBuildNumber", u"2600"), Sz(u"CSDVersion", u"Service Pack 2")});
  builder_->Description().version.csdVersion = "Service Pack 2";
  // The locale name must still come out as en-US when the system lacks this function.
  builder_->Description().missingFunctions = {"kernel32.dll!GetSystemDefaultLocaleName"};
  Start();
  const RunningWindows& w = Windows();
  EXPECT_EQ(w.versionWord, VersionWord(5, 1, 2600));
  EXPECT_EQ(w.versionText, u"5.1.2600");
  EXPECT_EQ(w.csdVersion, "Service Pack 2");
  EXPECT_EQ(w.servicePackText, "2");
  EXPECT_EQ(w.servicePackNumber, 2);
  // The program runs as a 64-bit process, so XP maps to its x64 row.
  EXPECT_EQ(w.productIndex, 12);
  // Service packs are compared as text, character by character, and "2" sorts before the text in
  // row 12.
  EXPECT_LT(w.servicePackText, kWindowsProducts[12].servicePack);
  EXPECT_EQ(w.localeName, u"en-US");
  EXPECT_EQ(w.xpFamily, 1);
  EXPECT_EQ(w.xpRange, 1);
  EXPECT_EQ(w.xpSp2To2003, 0);
  EXPECT_EQ(w.atLeast2000, 1);
  EXPECT_EQ(w.atLeast523791, 0);
  EXPECT_EQ(w.isWin2000 + w.isNT4 + w.after62, 0);
}

// The text is what follows "Service Pack ", matched in any case and cut to three characters:
// "SERVICE PACK 1, v.721" gives "1, " and the number 1. A text with another beginning counts as no
// service pack, "0". The facts carry no service pack here, so the registry value alone decides.
TEST_F(WindowsVersionTest, ServicePackTextComparesAgainstTheTable) {
  struct Case {
    const char16_t* csd;
    const char* text;
    int number;
  };
  const Case cases[] = {
      {u"Service Pack 3", "3", 3},
      {u"SERVICE PACK 1, v.721", "1, ", 1},
      {u"Update 1", "0", 0},
  };
  for (const Case& c : cases) {
    NewMachine();
    Running(5, 2, 3790, {Sz(u"CSDVersion", c.csd)});
    Start();
    EXPECT_EQ(Windows().servicePackText, c.text);
    EXPECT_EQ(Windows().servicePackNumber, c.number);
    EXPECT_EQ(Windows().xpSp2To2003, 1);
  }
  // Together these two lines place the text of row 8 between "2" and "3": service pack 2 sorts
  // below the row and 3 above it.
  EXPECT_GT(std::string("3"), std::string(kWindowsProducts[8].servicePack));
  EXPECT_LT(std::string("2"), std::string(kWindowsProducts[8].servicePack));
}

// Platform id 1 turns the family off, so major version 4 does not set isNT4. Row 0, the unknown
// product, has a name of fifteen blanks.
TEST_F(WindowsVersionTest, NineXFamilyGetsNoFlags) {
  Running(4, 10, 2222, {Sz(u"ProductName", u"Windows 98")}, 1);
  Start();
  EXPECT_EQ(Windows().familyNT, 0);
  EXPECT_EQ(Windows().isNT4 + Windows().atLeast2000 + Windows().xpFamily, 0);
  EXPECT_EQ(Windows().productIndex, 0);
  EXPECT_EQ(Windows().productName, "               ");
}

// The name alone does not settle the row: MapProductName() also looks at the running version in
// Windows(). The same text gives 28 on 6.1, 34 on 6.2 and 39 on 6.3 for x64, and 0 on 6.4, so each
// case needs a started machine.
TEST_F(WindowsVersionTest, EmbeddedDependsOnTheRunningVersion) {
  struct Case {
    uint32_t minor;
    uint32_t build;
    int x64Index;
    int index;
  };
  const Case cases[] = {
      {1, 7601, 28, 27},
      {2, 9200, 34, 33},
      {3, 9600, 39, 38},
      {4, 9841, 0, 0},
  };
  for (const Case& c : cases) {
    NewMachine();
    Running(6, c.minor, c.build, {});
    Start();
    EXPECT_EQ(MapProductName(u"Windows Embedded Standard", true), c.x64Index) << c.minor;
    EXPECT_EQ(MapProductName(u"Windows Embedded Standard", false), c.index) << c.minor;
  }
}

TEST_F(WindowsVersionTest, MissingFunctionsAreReported) {
  Running(10, 0, 19045, {});
  builder_->Description().missingFunctions = {"kernel32.dll!CreateHardLinkW",
                                             "ADVAPI32.DLL!RegSaveKeyExW"};
  Start();
  // The two named functions must be reported as missing while others from the same DLLs stay
  // available, so one absent function does not count against its whole DLL.
  EXPECT_FALSE(Optional().createHardLinkW);
  EXPECT_FALSE(Optional().regSaveKeyExW);
  EXPECT_TRUE(Optional().regSaveKeyW);
  EXPECT_TRUE(Optional().findFirstFileNameW);
  EXPECT_TRUE(Optional().getSystemDefaultLocaleName);
}

TEST_F(WindowsVersionTest, FailedReadsNeverStopTheDetection) {
  Running(10, 0, 19045,
          {Sz(u"ProductName", u"Windows 10 Pro"), Sz(u"CurrentBuildNumber", u"19045"),
           Dword(u"CurrentMajorVersionNumber", 10), Dword(u"CurrentMinorVersionNumber", 0)});
  Start();
  // Row 41 has to be there first, otherwise the 0 expected after the second detection would prove
  // nothing.
  ASSERT_EQ(Windows().productIndex, 41);
  // The faulty platform wraps the active one, so it is made before it is installed. It is also
  // destroyed after the ScopedPlatform that refers to it.
  os::FaultyPlatform faulty(os::Active());
  os::ScopedPlatform use(faulty.Platform());
  faulty.Plan().AddRule({"GetVersionEx", u"", 1, true, os::ERROR_ACCESS_DENIED});
  faulty.Plan().AddRule({"RegOpenKeyEx", u"", 1, true, os::ERROR_ACCESS_DENIED});
  faulty.Plan().AddRule({"GetFileVersionInfo", u"", 1, true, os::ERROR_ACCESS_DENIED});
  DetectRunningWindows();
  // Nothing could be read: the texts stay, the word is formed from nothing
  // and a missing ProductName means no known product.
  EXPECT_EQ(Windows().versionText, u"10.0.19045");
  EXPECT_EQ(Windows().versionWord, 0u);
  EXPECT_EQ(Windows().productIndex, 0);
  EXPECT_EQ(Windows().productName, kWindowsProducts[0].name);
  std::string text = "kept";
  EXPECT_EQ(ReadFileVersion(u"C:\\Windows\\System32\\kernel32.dll", text), 1);
  EXPECT_EQ(text, "kept");
  // The version text would read the same had the reads succeeded, so this count shows that the
  // faults really took place.
  EXPECT_GT(faulty.Plan().Injected(), 0u);
}

TEST_F(WindowsVersionTest, VolumeWithASoftwareHive) {
  Running(10, 0, 19045, {Sz(u"ProductName", u"Windows 10 Pro")});
  builder_->File(u"D:\\Windows\\System32\\config\\SOFTWARE",
                SoftwareHive({Sz(u"ProductName", u"Windows 7 Professional")}));
  builder_->Folder(u"D:\\Windows\\SysWOW64");
  // Two bytes are enough for this file: its presence, together with the SysWOW64 folder, makes the
  // volume x64, hence row 20 and not 19.
  builder_->File(u"D:\\Windows\\System32\\wow64.dll", "MZ");
  Start();
  EXPECT_EQ(DetectWindowsOnVolume(u""), 0);
  EXPECT_EQ(DetectWindowsOnVolume(u"c:"), 41);
  EXPECT_EQ(DetectWindowsOnVolume(u"D:"), 20);
  // The editor is free again afterwards.
  EXPECT_FALSE(registry::LoadedHive().Loaded());
}

TEST_F(WindowsVersionTest, X64ByTheSystemHiveWithoutWow64Dll) {
  Running(10, 0, 19045, {});
  builder_->File(u"D:\\Windows\\System32\\config\\SOFTWARE",
                SoftwareHive({Sz(u"ProductName", u"Windows 8.1 Pro")}));
  // With wow64.dll absent, a SystemDirectory value that names SysWOW64 marks the volume as x64, so
  // Windows 8.1 gives row 36.
  builder_->File(u"D:\\Windows\\System32\\config\\SYSTEM",
                HiveWith(u"ControlSet001\\Control\\Windows",
                         {Sz(u"SystemDirectory", u"C:\\Windows\\SysWOW64")}));
  builder_->Folder(u"D:\\Windows\\SysWOW64");
  Start();
  EXPECT_EQ(DetectWindowsOnVolume(u"D:"), 36);
}

TEST_F(WindowsVersionTest, HiveInAnotherFolderAndNoSysWow64) {
  Running(10, 0, 19045, {});
  builder_->File(u"D:\\WINNT\\system32\\config\\software",
                SoftwareHive({Sz(u"ProductName", u"Windows Server 2008 R2 Standard")}));
  builder_->File(u"D:\\Windows\\System32\\wow64.dll", "MZ");
  Start();
  // Server 2008 R2 gives 21 whatever the x64 flag is, so this line shows just that the hive was
  // found under WINNT. The Windows 7 hive below tests the flag: wow64.dll without a SysWOW64
  // folder counts as 32-bit, row 19.
  EXPECT_EQ(DetectWindowsOnVolume(u"D:"), 21);
  registry::ResetLoadedHive();
  // The builder can write to a machine that is already started, so the next call sees the new hive
  // without another Start().
  builder_->File(u"D:\\WINNT\\system32\\config\\software",
                SoftwareHive({Sz(u"ProductName", u"Windows 7 Home Premium")}));
  EXPECT_EQ(DetectWindowsOnVolume(u"D:"), 19);
}

TEST_F(WindowsVersionTest, KernelVersionWhenTheHiveIsMissing) {
  Running(10, 0, 19045, {});
  builder_->File(u"D:\\Windows\\System32\\kernel32.dll", Fixture("xpsp.exe"));
  Start();
  // Without a SOFTWARE hive the version resource of kernel32.dll decides, and its xpsp marker
  // gives row 7. Adding the two x64 signs below moves the result to 12.
  EXPECT_EQ(DetectWindowsOnVolume(u"D:"), 7);
  builder_->Folder(u"D:\\Windows\\SysWOW64");
  builder_->File(u"D:\\Windows\\System32\\wow64.dll", "MZ");
  EXPECT_EQ(DetectWindowsOnVolume(u"D:"), 12);
  // A hive without ProductName tells nothing either.
  builder_->File(u"D:\\Windows\\System32\\config\\SOFTWARE",
                 SoftwareHive({Sz(u"CurrentVersion", u"5.1")}));
  EXPECT_EQ(DetectWindowsOnVolume(u"D:"), 12);
}

TEST_F(WindowsVersionTest, FallbackIndexWhenNothingTells) {
  Running(10, 0, 19045, {Sz(u"ProductName", u"Windows 10 Pro")});
  builder_->File(u"D:\\Windows\\System32\\kernel32.dll", Fixture("noversion.exe"));
  Start();
  EXPECT_EQ(DetectWindowsOnVolume(u"D:"), 0);
  // The fallback starts at 0 and replaces the result when neither hive nor kernel32.dll gives a
  // product. Set to the running product, it answers for D: and also for E:, a volume this machine
  // does not have.
  Windows().fallbackProductIndex = Windows().productIndex;
  EXPECT_EQ(DetectWindowsOnVolume(u"D:"), 41);
  EXPECT_EQ(DetectWindowsOnVolume(u"E:"), 41);
}

TEST_F(WindowsVersionTest, ReadFileVersionTakesTheFirstNonEmptyTranslation) {
  Running(10, 0, 19045, {});
  builder_->File(u"C:\\two.dll", Fixture("twolang.exe"));
  builder_->File(u"C:\\none.dll", Fixture("noversion.exe"));
  Start();
  std::string text = "unchanged";
  EXPECT_EQ(ReadFileVersion(u"C:\\two.dll", text), 0);
  EXPECT_EQ(text, "6.1.7601.17514 (win7sp1_rtm.101119-1850)");
  // The text is set back so that the last check can tell an untouched string from the result of
  // the first call. A file without a version resource and a file that does not exist both return
  // 1.
  text = "unchanged";
  EXPECT_EQ(ReadFileVersion(u"C:\\none.dll", text), 1);
  EXPECT_EQ(ReadFileVersion(u"C:\\missing.dll", text), 1);
  EXPECT_EQ(text, "unchanged");
}

}  // namespace
}  // namespace tw::core
