// The registry transfer on a simulated running system: the saved hives are
// real regf files (read back with hivexsh) carrying the marker and the
// first-boot command, the running registry keeps none of our values on any
// way out (every registry and file call failed in turn), and a full disk
// ends the transfer with exit code 44.
#include <cstdio>
#include <cstring>

#include "flow_fixture.h"
#include "platform/fault/fault.h"
#include "platform/text.h"
#include "registry/registry_transfer.h"

namespace tw::core::testing {
namespace {

using hive::HiveKey;
using hive::HiveValue;

std::vector<uint8_t> Text(std::u16string_view text, bool multi = false) {
  std::vector<uint8_t> bytes((text.size() + 1 + (multi ? 1 : 0)) * 2, 0);
  std::memcpy(bytes.data(), text.data(), text.size() * 2);
  return bytes;
}

HiveKey& Path(HiveKey& root, std::initializer_list<const char16_t*> names) {
  HiveKey* at = &root;
  for (const char16_t* name : names) {
    HiveKey* next = hive::FindSubkey(*at, name);
    if (!next) {
      at->subkeys.push_back(HiveKey{name});
      next = &at->subkeys.back();
    }
    at = next;
  }
  return *at;
}

std::string Bytes(const HiveKey& key) {
  const std::vector<uint8_t> image = hive::BuildHive(key);
  return std::string(reinterpret_cast<const char*>(image.data()), image.size());
}

std::string RunTool(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

// Every key and value below root, as text.
void Dump(os::HKey root, const std::u16string& path, std::string& out) {
  os::HKey key = 0;
  if (os::registry().RegOpenKeyEx(root, path.c_str(), 0, os::KEY_READ, key) != os::ERROR_SUCCESS) return;
  out += "[" + os::Utf16ToUtf8(path) + "]\n";
  for (uint32_t i = 0;; ++i) {
    std::u16string name;
    uint32_t type = 0, size = 65536;
    std::vector<uint8_t> data(size);
    if (os::registry().RegEnumValue(key, i, name, &type, data.data(), &size) != os::ERROR_SUCCESS) break;
    out += os::Utf16ToUtf8(name) + "=" + std::to_string(type) + ":" +
           std::string(reinterpret_cast<const char*>(data.data()), size) + "\n";
  }
  std::vector<std::u16string> subkeys;
  for (uint32_t i = 0;; ++i) {
    std::u16string name;
    if (os::registry().RegEnumKeyEx(key, i, name) != os::ERROR_SUCCESS) break;
    subkeys.push_back(name);
  }
  os::registry().RegCloseKey(key);
  for (const auto& name : subkeys) {
    if (name == u"CurrentControlSet") continue;  // the link: its set is dumped itself
    Dump(root, path.empty() ? name : path + u"\\" + name, out);
  }
}

std::string RunningRegistry() {
  std::string out;
  for (const char16_t* hive : {u"SYSTEM", u"SOFTWARE", u"SAM"}) Dump(os::HKEY_LOCAL_MACHINE, hive, out);
  Dump(os::HKEY_USERS, u"", out);
  return out;
}

constexpr char16_t kConfig[] = u"D:\\Windows\\System32\\config\\";

class RegistryTransferTest : public FlowTest {
 protected:
  void SetUp() override {
    FlowTest::SetUp();
    HiveKey system{u"ROOT"};
    Path(system, {u"Select"}).values.push_back({u"Current", os::REG_DWORD, {1, 0, 0, 0}});
    Path(system, {u"ControlSet001", u"Control", u"Session Manager", u"Memory Management"})
        .values.push_back({u"PagingFiles", os::REG_MULTI_SZ, Text(u"?:\\pagefile.sys", true)});
    Path(system, {u"MountedDevices"});
    HiveKey software{u"ROOT"};
    Path(software, {u"Microsoft", u"Windows", u"CurrentVersion", u"RunOnce"})
        .values.push_back({u"Other", os::REG_SZ, Text(u"other.exe")});
    Path(software, {u"Microsoft", u"Windows NT", u"CurrentVersion", u"ProfileList"});
    HiveKey user{u"ROOT"};
    Path(user, {u"Control Panel", u"Desktop"}).values.push_back({u"Wallpaper", os::REG_SZ, Text(u"C:\\mine.bmp")});
    HiveKey sam{u"ROOT"};
    Path(sam, {u"SAM", u"Domains"});
    builder_.Hive(u"HKLM\\SYSTEM", u"C:\\Windows\\System32\\config\\SYSTEM", Bytes(system));
    // The base machine mounts SOFTWARE already: its file gets our content.
    builder_.File(u"C:\\Windows\\System32\\config\\SOFTWARE", Bytes(software), 0);
    builder_.Hive(u"HKLM\\SAM", u"C:\\Windows\\System32\\config\\SAM", Bytes(sam));
    builder_.Hive(u"HKU\\S-1-5-21-1-2-3-1000", u"C:\\Users\\Ann\\NTUSER.DAT", Bytes(user));
  }

  void StartTransfer() {
    Start();
    Options().wallpaper = 1;
    Options().startNow = 1;
    Process().programFileA = "C:\\Windows\\system32\\twyndor.exe";
    volumes::Sides().source.driveLetter = 'C';
    volumes::Sides().target.driveLetter = 'D';
    InstallJobFlow();
    registry::ResetTransfer();
  }

  std::string Hivexsh(std::u16string_view file, const std::string& script) {
    const std::string host = builder_.HostPath(file).string();
    return RunTool("printf '" + script + "' | hivexsh '" + host + "' 2>&1");
  }
};

TEST_F(RegistryTransferTest, SavedHivesCarryTheTracesAndTheRunningRegistryDoesNot) {
  StartTransfer();
  const std::string before = RunningRegistry();
  ASSERT_EQ(registry::TransferRegistry(), 0u);
  EXPECT_EQ(RunningRegistry(), before);

  const std::u16string system = std::u16string(kConfig) + u"SYSTEM";
  const std::u16string software = std::u16string(kConfig) + u"SOFTWARE";
  EXPECT_NE(Hivexsh(system, "cd ControlSet001\\\\Control\\\\Twyndor\\nlsval\\n").find("\"SystemRoot\"=\"C:\\\\Windows\""),
            std::string::npos);
  EXPECT_NE(Hivexsh(software, "cd Microsoft\\\\Windows\\\\CurrentVersion\\\\RunOnce\\nlsval\\n")
                .find("\"TwyndorRestart\"=\"\\\"C:\\\\Windows\\\\system32\\\\twyndor.exe\\\"  C: D: /STEP5\""),
            std::string::npos);
  // The marker only in SYSTEM, the command only in SOFTWARE.
  EXPECT_EQ(Hivexsh(software, "lsval\\n").find("Twyndor"), std::string::npos);
  EXPECT_FALSE(Hivexsh(std::u16string(kConfig) + u"SAM", "ls\\n").find("SAM") == std::string::npos);
  EXPECT_NE(Hivexsh(u"D:\\Users\\Ann\\NTUSER.DAT", "cd Control Panel\\\\Desktop\\nlsval\\n")
                .find("twyndor.bmp"),
            std::string::npos);
  EXPECT_EQ(Read(u"D:\\Windows\\Web\\Wallpaper\\Windows\\twyndor.bmp").size(), registry::kWallpaperBitmapSize);
  // The letter exchange ran on the saved SYSTEM.
  EXPECT_TRUE(registry::Transfer().lettersAdjusted);
}

TEST_F(RegistryTransferTest, PagingFileOnAnotherLetterIsReplacedInTheCopyOnly) {
  StartTransfer();
  ASSERT_EQ(registry::TransferRegistry(), 0u);
  const std::string saved = Hivexsh(std::u16string(kConfig) + u"SYSTEM",
                                    "cd ControlSet001\\\\Control\\\\Session Manager\\\\Memory Management\\nlsval\\n");
  // "C:\pagefile.sys 0 0", its terminator and the list's.
  EXPECT_NE(saved.find("hex(7):43,00,3a,00,5c,00,70,00"), std::string::npos) << saved;
  EXPECT_NE(saved.find("30,00,20,00,30,00,00,00,00,00\n"), std::string::npos) << saved;
}

TEST_F(RegistryTransferTest, AFailureAtAnyCallLeavesTheRunningRegistryAsItWasAndFailsTheJob) {
  for (const char* interfaceRule : {"registry.*", "files.*"}) {
    for (uint64_t nth = 1;; ++nth) {
      StartTransfer();
      const std::string before = RunningRegistry();
      os::FaultyPlatform fp(os::Active());
      fp.Plan().AddRule({interfaceRule, u"", nth, false, os::ERROR_GEN_FAILURE});
      int stage = 0;
      {
        os::ScopedPlatform use(fp.Platform());
        stage = FlowSeams().transferRegistry();
      }
      const bool injected = fp.Plan().Injected() != 0;
      SCOPED_TRACE(std::string(interfaceRule) + " call " + std::to_string(nth) + ": " + fp.Plan().Describe());
      EXPECT_EQ(RunningRegistry(), before);
      if (!injected) {
        EXPECT_EQ(stage, 0);
        // Every call of the transfer was failed once.
        EXPECT_GT(nth, 20u);
        break;
      }
      if (stage == 0) {
        // The fault met a call whose failure changes nothing (a folder
        // already there): the copies must then be whole.
        EXPECT_EQ(registry::Transfer().hivesSaved, 4u);
        EXPECT_EQ(Process().exitCode, 0u);
      } else {
        EXPECT_NE(Process().exitCode, 0u);
        EXPECT_NE(LoadFlag(Process().stop), 0);
      }
      ASSERT_LT(nth, 400u);
    }
  }
}

// D: fills up while SOFTWARE, the machine's first hive, is saved, or
// already while the wallpaper is written before it: 44 either way, no hive
// saved, nothing of ours left in the running registry.
TEST_F(RegistryTransferTest, AFullDiskDuringTheTransferEndsWith44) {
  for (const uint64_t room : {uint64_t{registry::kWallpaperBitmapSize} + 4096, uint64_t{4096}}) {
    SCOPED_TRACE(room);
    StartTransfer();
    const std::string before = RunningRegistry();
    os::FaultyPlatform fp(os::Active());
    fp.Plan().FillUpAfter(u"D:", room);
    {
      os::ScopedPlatform use(fp.Platform());
      EXPECT_NE(FlowSeams().transferRegistry(), 0);
    }
    EXPECT_EQ(Process().exitCode, registry::kJobDiskFull);
    EXPECT_EQ(Options().commandError, u"Target disk full");
    EXPECT_NE(LoadFlag(Process().stop), 0);
    EXPECT_EQ(RunningRegistry(), before);
    EXPECT_FALSE(Exists(std::u16string(kConfig) + u"SOFTWARE"));
    EXPECT_FALSE(Exists(std::u16string(kConfig) + u"SYSTEM"));
    EXPECT_FALSE(Exists(std::u16string(kConfig) + u"SAM"));
    EXPECT_EQ(registry::Transfer().hivesSaved, 0u);
    EXPECT_LE(fp.Plan().BytesWritten(u"D:"), room);
    platform_.reset();
  }
}

// A source that is not the running system (an earlier clone, on E:) gives
// its hive files: its SYSTEM carries the marker, so they are copied as files
// over what the copy pass left, and the copy's letters are exchanged.
TEST_F(RegistryTransferTest, AMarkedSourceThatIsNotRunningHasItsHiveFilesCopied) {
  builder_.AddVolume('E', u"Old clone", 64 << 20);
  HiveKey system{u"ROOT"};
  Path(system, {u"Select"}).values.push_back({u"Current", os::REG_DWORD, {1, 0, 0, 0}});
  Path(system, {u"ControlSet001", u"Control", u"Twyndor"})
      .values.push_back({u"SystemRoot", os::REG_SZ, Text(u"C:\\Windows")});
  Path(system, {u"MountedDevices"});
  const char16_t* files[] = {u"SYSTEM", u"SAM", u"SECURITY", u"SOFTWARE", u"DEFAULT"};
  for (const char16_t* name : files) {
    HiveKey content{u"ROOT"};
    Path(content, {name});
    builder_.File(std::u16string(u"E:\\Windows\\System32\\config\\") + name,
                  std::u16string_view(name) == u"SYSTEM" ? Bytes(system) : Bytes(content), 0);
    // What the copy pass left on the target.
    builder_.File(std::u16string(kConfig) + name, "older", 0);
  }
  builder_.Folder(u"E:\\Users\\Default");
  for (const char16_t* service : {u"LocalService", u"NetworkService"}) {
    builder_.File(std::u16string(u"E:\\Windows\\ServiceProfiles\\") + service + u"\\NTUSER.DAT",
                  Bytes(HiveKey{u"ROOT"}), 0);
    builder_.Folder(std::u16string(u"D:\\Windows\\ServiceProfiles\\") + service);
  }
  StartTransfer();
  volumes::Sides().sourceRoot = u"E:";
  volumes::Sides().targetRoot = u"D:";
  volumes::Sides().source.driveLetter = 'E';
  ASSERT_EQ(registry::TransferRegistry(), 0u);
  for (const char16_t* name : files) {
    SCOPED_TRACE(os::Utf16ToUtf8(name));
    const std::u16string copy = std::u16string(kConfig) + name;
    // hivexsh names every file it cannot open as a hive.
    EXPECT_EQ(Hivexsh(copy, "ls\\n").find("hivexsh:"), std::string::npos);
    if (std::u16string_view(name) != u"SYSTEM")
      EXPECT_EQ(Read(copy), Read(std::u16string(u"E:\\Windows\\System32\\config\\") + name));
  }
  EXPECT_NE(Hivexsh(std::u16string(kConfig) + u"SYSTEM", "cd ControlSet001\\\\Control\\\\Twyndor\\nlsval\\n")
                .find("\"SystemRoot\"=\"C:\\\\Windows\""),
            std::string::npos);
  EXPECT_TRUE(registry::Transfer().lettersAdjusted);
}

TEST_F(RegistryTransferTest, LiveHivesAreListedFromHivelist) {
  StartTransfer();
  registry::BuildLiveHiveList();
  EXPECT_TRUE(registry::IsLiveHive(u"\\\\?\\C:\\Windows\\System32\\config\\SYSTEM"));
  EXPECT_TRUE(registry::IsLiveHive(u"c:\\users\\ann\\ntuser.dat"));
  EXPECT_FALSE(registry::IsLiveHive(u"C:\\Windows\\System32\\config\\SYSTEM.LOG"));
}

}  // namespace
}  // namespace tw::core::testing
