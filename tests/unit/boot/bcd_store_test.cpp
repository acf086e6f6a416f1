// The BCD store builders on the simulated machine: the generated scripts,
// pinned line by line, run by the cmd and bcdedit stand-ins, and the stores
// they leave read back with hivexsh.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "boot/bcd_store.h"
#include "clone/job_log.h"
#include "core/job_options.h"
#include "core/outside_commands.h"
#include "core/process_state.h"
#include "core/windows_version.h"
#include "oracle_tool.h"
#include "platform/host/host_files.h"
#include "platform/host/host_system.h"
#include "platform/host/host_ui.h"
#include "platform/host/machine_builder.h"
#include "platform/platform.h"
#include "volumes/volume_table.h"
#include "shell_command.h"

namespace tw::boot {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSignatureC = 0x1C4F2A6B;
constexpr uint32_t kSignatureD = 0x5EED0D0D;
constexpr uint64_t kOffsetC = 1 << 20;
constexpr uint64_t kOffsetD = 2 << 20;
constexpr uint64_t kVolumeBytes = 32 << 20;
// A WinRE folder of the clone (not the template's own object).
constexpr char kRecovery[] = "5bd1a3c2-0b7e-11ef-9a3c-001122334455";
constexpr int kWindows10 = core::kProductWindows10X64;
constexpr int kWindows7 = 19;      // 32-bit
constexpr int kWindowsVista = 14;  // x64
constexpr int kWindowsXp = core::kProductWindowsXp;

int g_guids = 0;
std::string CountedGuid() {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", ++g_guids);
  return text;
}

using ::tw::testing::Slurp;

using ::tw::testing::Shell;

void Le32(std::string& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v += static_cast<char>(x >> (8 * i));
}

// hivexsh's hex form of a partition device record: no options object, type
// 6, size 0x48, the offset, MBR style 1 and the disk signature.
std::string PartitionRecordHex(uint64_t offset, uint32_t signature) {
  std::string v(16, '\0');
  for (uint32_t x : {6u, 0u, 0x48u, 0u, static_cast<uint32_t>(offset), 0u, 0u, 0u, 0u, 1u, signature}) Le32(v, x);
  v.resize(88, '\0');
  std::string hex;
  for (unsigned char c : v) {
    char two[4];
    std::snprintf(two, sizeof two, "%02x,", c);
    hex += two;
  }
  hex.pop_back();
  return hex;
}

// A text as the UTF-16 bytes hivexsh prints for a REG_MULTI_SZ.
std::string Utf16Hex(const std::string& text) {
  std::string hex;
  for (char c : text) {
    char two[8];
    std::snprintf(two, sizeof two, "%02x,00,", static_cast<unsigned char>(c));
    hex += two;
  }
  return hex.substr(0, hex.size() - 1);
}

class BcdStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AddVolumeOnDisk('C', u"System", kOffsetC, kSignatureC);
    AddVolumeOnDisk('D', u"Clone", kOffsetD, kSignatureD);
    builder_.File(u"C:\\Windows\\System32\\cmd.exe", "");
    builder_.Folder(u"C:\\Windows\\twyndor.arc");
    builder_.Folder(u"D:\\Windows\\System32");
    builder_.Description().timeScale = 0.01;
    machine_ = builder_.Build();
    WriteMbr(0, kOffsetC, kSignatureC);
    WriteMbr(1, kOffsetD, kSignatureD);
    files_ = std::make_unique<os::host::HostFiles>(*machine_);
    system_ = std::make_unique<os::host::HostSystem>(*machine_);
    platform_.emplace(os::Platform{files_.get(), nullptr, system_.get(), &ui_});
    core::ResetProcessState();
    core::ResetWindows();
    volumes::ResetVolumeInventory();
    core::Process().windowsFolderA = "C:\\Windows";
    core::Process().windowsFolder = u"C:\\Windows";
    core::Process().archiveFolder = u"C:\\Windows\\twyndor.arc";
    files_->SetCurrentDirectory(u"C:\\Windows\\twyndor.arc");
    core::Options().developerValue = kDeveloperNoPauses;
    core::Windows().versionWord = core::VersionWord(6, 1, 7601);
    core::Windows().localeNameA = "en-US";
    g_guids = 0;
    SetGuidSource(CountedGuid);
    ResetBcdStore();
  }
  void TearDown() override {
    SetGuidSource(nullptr);
    core::Options().developerValue = 0;
    platform_.reset();
    if (HasFailure()) {
      builder_.Keep();
      std::fprintf(stderr, "machine kept in %s\n", builder_.Dir().c_str());
    }
  }

  void AddVolumeOnDisk(char letter, const std::u16string& label, uint64_t offset, uint32_t signature) {
    os::host::VolumeFacts& v = builder_.AddVolume(letter, label, kVolumeBytes);
    v.diskNumber = letter - 'C';
    v.partitionNumber = 1;
    v.startingOffset = offset;
    v.length = kVolumeBytes;
    builder_.AddDisk(offset + kVolumeBytes).signature = signature;
  }

  // An MBR with the signature and the one partition, as set-up writes it.
  void WriteMbr(int disk, uint64_t offset, uint32_t signature) {
    std::string mbr(512, '\0');
    std::memcpy(&mbr[440], &signature, 4);
    mbr[446] = static_cast<char>(0x80);
    mbr[450] = 7;
    const uint32_t lba = static_cast<uint32_t>(offset / 512), sectors = kVolumeBytes / 512;
    std::memcpy(&mbr[454], &lba, 4);
    std::memcpy(&mbr[458], &sectors, 4);
    mbr[510] = 0x55;
    mbr[511] = static_cast<char>(0xAA);
    std::fstream image(machine_->Description().disks[static_cast<size_t>(disk)].image,
                       std::ios::binary | std::ios::in | std::ios::out);
    image.write(mbr.data(), 512);
  }

  // The inputs Make Bootable gives for D: with the target's edition.
  void TargetD(int product, int generation) {
    BcdInputs& in = BcdTargets();
    in.bootManagerLetter = 'D';
    in.windowsLetter = 'D';
    in.sourceLetter = 'C';
    in.storePathA = "\\\\?\\D:\\Boot\\BCD";
    in.targetProduct = product;
    in.targetGeneration = generation;
    in.description = EntryDescription(core::kWindowsProducts[product].name, u"Clone", "  32 MiB");
  }

  // Runs the build (or entry) and waits for the script's end; the result.
  int RunToEnd(int (*builder)()) {
    const int started = builder();
    if (started != 0) return 100 + started;
    return CheckScriptResult(6000000);
  }

  std::string Hivexsh(const std::u16string& store, const std::string& commands) {
    const fs::path script = builder_.Dir() / "hivexsh.txt";
    std::ofstream(script) << commands;
    return Shell("hivexsh -f '" + script.string() + "' '" + builder_.HostPath(store).string() + "'");
  }
  std::string Objects(const std::u16string& store) { return Hivexsh(store, "cd \\Objects\nls\n"); }
  std::string Element(const std::u16string& store, const std::string& object, const std::string& type) {
    return Hivexsh(store, "cd \\Objects\\" + object + "\\Elements\\" + type + "\nlsval\n");
  }

  void DeleteStaleResult() { fs::remove(builder_.HostPath(u"C:\\Windows\\twyndor.arc\\twresult.txt")); }

  // The boot manager's display order, read back as text: its last entry.
  bool DisplayOrderEndsWith(const std::u16string& store, const std::string& guid) {
    const std::string values = Element(store, "{9dea862c-5cdd-4e70-acc1-f32b344d4795}", "24000001");
    // The last string of the REG_MULTI_SZ, then its terminator and the list's.
    return values.find(Utf16Hex(guid) + ",00,00,00,00") != std::string::npos;
  }

  // Compares the script with tests/unit/boot/expected/<name>, or rewrites it.
  static void ExpectPinned(const std::string& text, const std::string& name) {
    const fs::path file = fs::path(TW_BOOT_EXPECTED) / name;
    if (const char* update = std::getenv("TW_UPDATE_EXPECTED"); update && *update == '1') {
      std::ofstream(file, std::ios::binary) << text;
      return;
    }
    const std::string expected = Slurp(file);
    std::istringstream got(text), want(expected);
    std::string a, b;
    for (int line = 1; std::getline(want, b); ++line) {
      ASSERT_TRUE(std::getline(got, a)) << name << ": the script ends before line " << line << ": " << b;
      EXPECT_EQ(a, b) << name << " line " << line;
    }
    EXPECT_FALSE(std::getline(got, a)) << name << ": more lines than pinned, first: " << a;
  }

  os::host::MachineBuilder builder_;
  std::unique_ptr<os::host::Machine> machine_;
  std::unique_ptr<os::host::HostFiles> files_;
  std::unique_ptr<os::host::HostSystem> system_;
  os::host::HostUi ui_{"", ""};
  std::optional<os::ScopedPlatform> platform_;
};

// The script of each template level, pinned, and the store it leaves.
TEST_F(BcdStoreTest, NewStoreForWindows10And7AndVista) {
  TW_REQUIRE_TOOL("hivexsh", "libhivex-bin");
  builder_.Folder(u"D:\\Recovery\\" + os::Utf8ToUtf16(kRecovery));
  struct Case {
    const char* name;
    int product, generation;
  } cases[] = {{"bcd_windows10.bat", kWindows10, 100}, {"bcd_windows7.bat", kWindows7, 61},
               {"bcd_vista.bat", kWindowsVista, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_guids = 0;
    fs::remove(builder_.HostPath(u"D:\\Boot\\BCD"));
    TargetD(c.product, c.generation);
    ASSERT_EQ(RunToEnd(BuildNewBcdStore), 0) << Slurp(builder_.HostPath(u"C:\\Windows\\twyndor.arc\\twresult.txt"));
    ExpectPinned(ScriptBuffer(), c.name);

    const std::u16string store = u"D:\\Boot\\BCD";
    const std::string objects = Objects(store);
    const std::string loader = "{00000000-0000-4000-8000-000000000002}";
    const std::string resume = "{00000000-0000-4000-8000-000000000001}";
    EXPECT_NE(objects.find(loader), std::string::npos) << objects;
    EXPECT_EQ(objects.find("{44444444-4444-4444-4444-444444444444}"), std::string::npos) << objects;
    // The loader boots D: on its own disk: offset and signature of D:.
    const std::string device = PartitionRecordHex(kOffsetD, kSignatureD);
    EXPECT_NE(Element(store, loader, "11000001").find(device), std::string::npos);
    EXPECT_NE(Element(store, loader, "21000001").find(device), std::string::npos);
    EXPECT_NE(Element(store, "{9dea862c-5cdd-4e70-acc1-f32b344d4795}", "11000001").find(device), std::string::npos);
    EXPECT_NE(Element(store, "{9dea862c-5cdd-4e70-acc1-f32b344d4795}", "23000003").find(loader), std::string::npos);
    EXPECT_NE(Element(store, loader, "12000004").find("(Clone)"), std::string::npos);
    // PAE only for a 32-bit edition.
    EXPECT_EQ(Element(store, resume, "26000004").find("hex(3):01") != std::string::npos, c.product == kWindows7);
    const bool recovery = c.generation >= 61;
    EXPECT_EQ(objects.find(std::string("{") + kRecovery + "}") != std::string::npos, recovery);
    EXPECT_EQ(objects.find("{5bd1a3c3-0b7e-11ef-9a3c-001122334455}") != std::string::npos, recovery);
    EXPECT_EQ(Element(store, loader, "23000003").find(resume) != std::string::npos, true);
    EXPECT_EQ(Element(store, loader, "14000008").find(Utf16Hex(kRecovery)) != std::string::npos, recovery);
    EXPECT_EQ(Element(store, loader, "1500004B").find("hex(3):01") != std::string::npos, c.generation >= 62);
    // Vista: the hypervisor settings are gone.
    EXPECT_EQ(objects.find("{7ff607e0-4395-11db-b0de-0800200c9a66}") == std::string::npos, c.generation == 60);
  }
}

// A non-English system: {memdiag} and {bootmgr} take its locale, the new
// objects too.
TEST_F(BcdStoreTest, ANonEnglishLocaleReachesMemdiagAndBootmgr) {
  core::Windows().localeNameA = "de-DE";
  TargetD(kWindows10, 100);
  ASSERT_EQ(RunToEnd(BuildNewBcdStore), 0);
  const std::string& script = ScriptBuffer();
  EXPECT_NE(script.find("/set     {memdiag} locale          de-DE\n"), std::string::npos);
  EXPECT_NE(script.find("/set     {bootmgr} locale          de-DE\n"), std::string::npos);
  EXPECT_NE(script.find("} locale                de-DE\n"), std::string::npos);
  EXPECT_NE(Element(u"D:\\Boot\\BCD", "{9dea862c-5cdd-4e70-acc1-f32b344d4795}", "12000005").find("de-DE"),
            std::string::npos);
  // en-US in any case is no locale change.
  core::Windows().localeNameA = "EN-us";
  TargetD(kWindows10, 100);
  ASSERT_EQ(RunToEnd(BuildNewBcdStore), 0);
  EXPECT_EQ(ScriptBuffer().find("{memdiag} locale"), std::string::npos);
  EXPECT_EQ(ScriptBuffer().find("{bootmgr} locale"), std::string::npos);
}

// Each line pauses 2 seconds first, unless the developer value drops the pauses.
TEST_F(BcdStoreTest, ScriptLinesPauseUnlessTheDeveloperValueSaysNot) {
  const std::string bcdedit = "bcdedit.exe /store C:\\Windows\\twyndor.arc\\twmkbcd.bcd /enum\n";
  core::Options().developerValue = 0;
  ResetScript();
  AppendBcdeditLine("/enum\n");
  EXPECT_EQ(ScriptBuffer(), "@echo " + std::string(78, '=') + "\nchoice.exe  /n /t 2 /d y >nul\n" + bcdedit);
  core::Options().developerValue = kDeveloperNoPauses;
  ResetScript();
  AppendBcdeditLine("/enum\n");
  EXPECT_EQ(ScriptBuffer(), bcdedit);
  // The buffer takes no line once it has reached its limit.
  ResetScript();
  AppendScriptText(std::string(kScriptLimit, 'x'));
  AppendBcdeditLine("/enum\n");
  EXPECT_EQ(ScriptBuffer().size(), kScriptLimit);
}

TEST(RamdiskOptionsGuid, AddsOneToTheFirstEightBytesWithTheirCarry) {
  struct Case {
    const char* v;
    const char* d;
  } cases[] = {
      {"04e09ff0-d936-11e2-a6d0-c25ee8a1c555", "04e09ff1-d936-11e2-a6d0-c25ee8a1c555"},
      // The first byte overflows into the second (little-endian).
      {"000000ff-0000-0000-0000-000000000000", "00000100-0000-0000-0000-000000000000"},
      {"ffffffff-0000-0000-0000-000000000000", "00000000-0001-0000-0000-000000000000"},
      // All eight bytes overflow: the carry goes on into the last eight.
      {"ffffffff-ffff-ffff-0000-000000000000", "00000000-0000-0000-0100-000000000000"},
      {"ffffffff-ffff-ffff-ff00-000000000000", "00000000-0000-0000-0001-000000000000"},
      {"ffffffff-ffff-ffff-ffff-ffffffffffff", "00000000-0000-0000-0000-000000000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(RamdiskOptionsGuid(c.v), c.d) << c.v;
}

// No GUID-named folder under \Recovery: a fresh V, pointed to all the same.
TEST_F(BcdStoreTest, NoRecoveryFolderGivesAFreshRecoveryGuid) {
  builder_.Folder(u"D:\\Recovery\\not-a-guid");
  std::string v;
  EXPECT_EQ(FindRecoveryFolder('D', v), 0);
  EXPECT_EQ(v, "00000000-0000-4000-8000-000000000001");
  builder_.Folder(u"D:\\Recovery\\" + os::Utf8ToUtf16(kRecovery));
  EXPECT_EQ(FindRecoveryFolder('D', v), 1);
  EXPECT_EQ(v, kRecovery);
}

// A label that tries to end the quotes, expand a variable or run a command
// reaches the script as plain text inside its /d "...".
TEST_F(BcdStoreTest, ALabelCannotBreakOutOfItsQuotes) {
  EXPECT_EQ(ScriptText("A\" & del /q C:\\* & \"%PATH%|<x>^!\r\nnext"), "A' _ del /q C:\\* _ '_PATH___x_____next");
  TargetD(kWindows10, 100);
  BcdTargets().description = EntryDescription("Windows 10 x64 ", u"x\" & echo pwned > C:\\pwned.txt & \"%COMSPEC%",
                                              "  32 MiB");
  ASSERT_EQ(RunToEnd(BuildNewBcdStore), 0) << Slurp(builder_.HostPath(u"C:\\Windows\\twyndor.arc\\twresult.txt"));
  const std::string& script = ScriptBuffer();
  const size_t at = script.find("/application osloader /d \"Windows 10 x64");
  ASSERT_NE(at, std::string::npos);
  const std::string line = script.substr(at, script.find('\n', at) - at);
  EXPECT_EQ(line, "/application osloader /d \"Windows 10 x64  (x' _ echo pwned _ C:\\pwned.txt _ '_COMSPEC_)   32 MiB\"");
  EXPECT_FALSE(fs::exists(builder_.HostPath(u"C:\\pwned.txt")));
  EXPECT_NE(Element(u"D:\\Boot\\BCD", "{00000000-0000-4000-8000-000000000002}", "12000004").find("echo pwned _ C:"),
            std::string::npos);
}

// A bcdedit line that fails shows in the log, and the build is not called done.
TEST_F(BcdStoreTest, AFailedScriptLineIsReportedAndFailsTheBuild) {
  TargetD(kWindows10, 100);
  // A menu entry whose letter names no volume: its device lines are refused.
  BcdTargets().menu = {{"00000000-0000-4000-8000-0000000000aa", 'Q', "Nowhere"}};
  clone::ResetJobLog();
  EXPECT_EQ(RunToEnd(BuildNewBcdStore), 1);
  const std::string result = Slurp(builder_.HostPath(u"C:\\Windows\\twyndor.arc\\twresult.txt"));
  EXPECT_NE(result.find("An error occurred"), std::string::npos) << result;
}

// A command the interpreter cannot find fails the script, in the words of
// Windows' cmd.exe and of Wine's.
TEST_F(BcdStoreTest, AMissingCommandFailsTheScript) {
  TargetD(kWindows10, 100);
  const std::string missing[] = {
      "'bcdedit.exe' is not recognized as an internal or external command,\r\noperable program or batch file.",
      "Can't recognize 'bcdedit.exe' as an internal or external command, or batch script.",
  };
  for (const std::string& line : missing) {
    clone::ResetJobLog();
    std::ofstream(builder_.HostPath(u"C:\\Windows\\twyndor.arc\\twresult.txt"), std::ios::binary)
        << "C:\\Windows\\twyndor.arc>bcdedit.exe /store x /enum all\r\n" << line << "\r\ntwmkbcd.bat has ended.\r\n";
    EXPECT_EQ(CheckScriptResult(0), 1) << line;
  }
}

// The entry added to an existing store: the stale objects of the source
// partition go, the new loader is last in the menu and not the default.
TEST_F(BcdStoreTest, AddedEntryReplacesTheStaleOnesOfThePartition) {
  TW_REQUIRE_TOOL("hivexsh", "libhivex-bin");
  builder_.Folder(u"D:\\Recovery\\" + os::Utf8ToUtf16(kRecovery));
  // C:'s own store: built for C:, then given a second (stale) loader on C:
  // and one on D: that must stay.
  BcdInputs& in = BcdTargets();
  in.bootManagerLetter = in.windowsLetter = 'C';
  in.storePathA = "\\\\?\\C:\\Boot\\BCD";
  in.targetProduct = kWindows10;
  in.targetGeneration = 100;
  in.description = "Running system";
  ASSERT_EQ(RunToEnd(BuildNewBcdStore), 0);
  // An extra loader on C: that is not the default: stale.
  const std::string stale = "{00000000-0000-4000-8000-0000000000ee}";
  ResetScript();
  AppendScriptText("bcdedit.exe /store C:\\Boot\\BCD /create " + stale + " /application osloader /d \"stale\"\n");
  AppendScriptText("bcdedit.exe /store C:\\Boot\\BCD /set " + stale + " device partition=C:\n");
  AppendScriptText("bcdedit.exe /store C:\\Boot\\BCD /displayorder " + stale + " /addlast\n");
  AppendScriptText("@echo twmkbcd.bat has ended.\n");
  ASSERT_EQ(WriteScriptFile(), 0);
  DeleteStaleResult();
  ASSERT_EQ(core::RunSystemProgram("cmd.exe", "/c " + WorkingPath(kScriptFile) + " > " + WorkingPath(kResultFile), 1),
            0);
  ASSERT_EQ(CheckScriptResult(6000000), 0);

  g_guids = 20;
  in.windowsLetter = 'D';
  in.sourceLetter = 'C';
  in.targetProduct = kWindows7;
  in.targetGeneration = 61;
  in.description = "Clone on D:";
  ASSERT_EQ(RunToEnd(AddBcdBootEntry), 0) << Slurp(builder_.HostPath(u"C:\\Windows\\twyndor.arc\\twresult.txt"));
  const std::string before = Slurp(builder_.HostPath(u"C:\\Windows\\twyndor.arc\\twbefore.txt"));
  EXPECT_NE(before.find(stale), std::string::npos) << before;
  const std::string objects = Objects(u"C:\\Boot\\BCD");
  EXPECT_EQ(objects.find(stale), std::string::npos) << objects;
  const std::string added = "{00000000-0000-4000-8000-000000000022}";
  EXPECT_NE(objects.find(added), std::string::npos) << objects;
  // The default stays; the new loader is the last of the display order.
  const std::string bootmgr = "{9dea862c-5cdd-4e70-acc1-f32b344d4795}";
  EXPECT_NE(Element(u"C:\\Boot\\BCD", bootmgr, "23000003").find("{00000000-0000-4000-8000-000000000002}"),
            std::string::npos);
  EXPECT_TRUE(DisplayOrderEndsWith(u"C:\\Boot\\BCD", added));
  EXPECT_NE(ScriptBuffer().find("/displayorder " + added + " /addlast\n"), std::string::npos);
  EXPECT_NE(ScriptBuffer().find("/set    " + added + " device                partition=D:\n"), std::string::npos);
}

// An XP target gets the {ntldr} entry instead of a loader.
TEST_F(BcdStoreTest, AnXpTargetGetsTheLegacyLoaderEntry) {
  TW_REQUIRE_TOOL("hivexsh", "libhivex-bin");
  BcdInputs& in = BcdTargets();
  in.bootManagerLetter = in.windowsLetter = 'C';
  in.storePathA = "\\\\?\\C:\\Boot\\BCD";
  in.targetProduct = kWindows10;
  in.targetGeneration = 100;
  in.description = "Running system";
  ASSERT_EQ(RunToEnd(BuildNewBcdStore), 0);
  in.windowsLetter = 'D';
  in.sourceLetter = 'C';
  in.targetProduct = kWindowsXp;
  in.targetGeneration = 51;
  ASSERT_EQ(RunToEnd(AddBcdBootEntry), 0) << Slurp(builder_.HostPath(u"C:\\Windows\\twyndor.arc\\twresult.txt"));
  EXPECT_NE(ScriptBuffer().find("/create  {ntldr} /d \"Windows XP      (or alike)\"\n"), std::string::npos);
  EXPECT_EQ(ScriptBuffer().find("/application osloader"), std::string::npos);
  const std::string ntldr = "{466f5a88-0af2-4f76-9038-095b170dc21c}";
  EXPECT_NE(Element(u"C:\\Boot\\BCD", ntldr, "11000001").find(PartitionRecordHex(kOffsetD, kSignatureD)),
            std::string::npos);
  EXPECT_NE(Element(u"C:\\Boot\\BCD", ntldr, "12000002").find("\\\\ntldr"), std::string::npos);
}

// A missing store is named, without its long-path prefix.
TEST_F(BcdStoreTest, AddingToAMissingStoreFails) {
  BcdInputs& in = BcdTargets();
  in.storePathA = "\\\\?\\C:\\Boot\\BCD";
  in.windowsLetter = 'D';
  in.sourceLetter = 'C';
  EXPECT_EQ(AddBcdBootEntry(), 1);
}

}  // namespace
}  // namespace tw::boot
