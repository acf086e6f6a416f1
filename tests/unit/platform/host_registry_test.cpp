/*
 * Runs the simulated machine's registry over small hive files and checks return codes, what is
 * enumerated and what ends up on disk. The fixture describes a machine with SYSTEM, SOFTWARE and
 * user hives, and Open builds it and creates a registry on it. A second Open drops the first
 * registry, so what it reads has gone through the hive files. Saved files are also read with the
 * hivex command line tools, which share no code with the registry under test.
 */
#include "platform/host/host_registry.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/host_system.h"
#include "platform/host/machine_builder.h"
#include "platform/text.h"
#include "registry/hive_model.h"

namespace tw::os::host {
namespace {

std::string HiveBytes(const tw::hive::HiveKey& root) {
  const std::vector<uint8_t> image = tw::hive::BuildHive(root);
  return std::string(image.begin(), image.end());
}

// Copies the number in host byte order, which equals the registry's REG_DWORD layout on a
// little-endian host: 2 becomes 02 00 00 00.
std::vector<uint8_t> Dword(uint32_t v) {
  std::vector<uint8_t> bytes(4);
  std::memcpy(bytes.data(), &v, 4);
  return bytes;
}

// Registry strings are stored with their terminator, so room is made for one extra unit and the
// zero fill supplies it. A two-character text gives 6 bytes.
std::vector<uint8_t> Sz(std::u16string_view text) {
  std::vector<uint8_t> bytes((text.size() + 1) * 2, 0);
  std::memcpy(bytes.data(), text.data(), text.size() * 2);
  return bytes;
}

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a command and returns its standard output (the independent hive reader).
std::string RunTool(const std::string& command) {
  // The exit status is dropped and a failed start gives an empty string. Callers add 2>&1 so that
  // a tool's error message lands in the compared text and shows up in the failure output.
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    std::array<char, 256> buffer;
    while (fgets(buffer.data(), buffer.size(), p)) out += buffer.data();
    pclose(p);
  }
  return out;
}

// Members are destroyed in reverse order, so the registry goes before the machine it was created
// on, and the builder goes last.
class HostRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    builder_.AddVolume('C', u"System");
    tw::hive::HiveKey system;
    system.name = u"SYSTEM";
    // Select names set 2 as current, and the two sets hold different Which values, so a test can
    // see which of them CurrentControlSet leads to.
    tw::hive::HiveKey select{u"Select", 0, {{u"Current", REG_DWORD, Dword(2)}}, {}, {}};
    tw::hive::HiveKey set1{u"ControlSet001", 0, {{u"Which", REG_DWORD, Dword(1)}}, {}, {}};
    tw::hive::HiveKey set2{u"ControlSet002", 0, {{u"Which", REG_DWORD, Dword(2)}}, {}, {}};
    system.subkeys = {set1, set2, select};
    builder_.Hive(u"HKLM\\SYSTEM", u"C:\\Windows\\System32\\config\\SYSTEM", HiveBytes(system));
    tw::hive::HiveKey software;
    software.name = u"ROOT";
    // Classes has to exist here because HKEY_CLASSES_ROOT is a view of this key.
    software.subkeys = {tw::hive::HiveKey{u"Classes", 0, {}, {}, {}}};
    builder_.Hive(u"HKLM\\SOFTWARE", u"C:\\Windows\\System32\\config\\SOFTWARE", HiveBytes(software));
    builder_.Hive(u"HKCU", u"C:\\Users\\Admin\\NTUSER.DAT", HiveBytes(tw::hive::HiveKey{}));
  }

  // The old registry is reset before the machine is replaced: its teardown writes changed hives
  // and still needs the machine it refers to. A reference from an earlier call, and key handles
  // opened through it, are dead after the next call.
  HostRegistry& Open() {
    registry_.reset();
    machine_ = builder_.Build();
    std::string error;
    registry_ = HostRegistry::Create(*machine_, error);
    EXPECT_TRUE(registry_) << error;
    return *registry_;
  }

  std::filesystem::path HiveFile(const char16_t* windowsPath) { return builder_.HostPath(windowsPath); }

  MachineBuilder builder_;
  std::unique_ptr<Machine> machine_;
  std::unique_ptr<HostRegistry> registry_;
};

TEST_F(HostRegistryTest, FlushedValueIsInTheHiveFileAndBackAfterReload) {
  HostRegistry& reg = Open();
  HKey key = 0;
  ASSERT_EQ(reg.RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvoss\\Twyndor", 0, KEY_ALL_ACCESS,
                               key, nullptr),
            ERROR_SUCCESS);
  const auto data = Sz(u"C:\\Windows\\twyndor.arc");
  ASSERT_EQ(reg.RegSetValueEx(key, u"ArchiveLocation", REG_SZ, data.data(), data.size()), ERROR_SUCCESS);
  // The flush puts the key into the file while the registry is still open, so the outside tool can
  // read it before any teardown takes place.
  ASSERT_EQ(reg.RegFlushKey(key), ERROR_SUCCESS);

  const auto file = HiveFile(u"C:\\Windows\\System32\\config\\SOFTWARE");
  EXPECT_EQ(RunTool("hivexget '" + file.string() + "' '\\Halvoss\\Twyndor' ArchiveLocation 2>&1"),
            "C:\\Windows\\twyndor.arc\n");

  reg.RegCloseKey(key);
  HostRegistry& again = Open();
  uint8_t buffer[128];
  uint32_t size = sizeof buffer, type = 0;
  // The path is written in lower case although the key was created in mixed case, so this also
  // checks that lookup ignores case.
  ASSERT_EQ(again.RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"software\\halvoss\\twyndor", 0, KEY_READ, key),
            ERROR_SUCCESS);
  ASSERT_EQ(again.RegQueryValueEx(key, u"ArchiveLocation", &type, buffer, &size), ERROR_SUCCESS);
  // On return size is the stored byte count, terminator included, so the comparison covers the
  // whole value and not just its visible text.
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + size), data);
}

TEST_F(HostRegistryTest, TeardownWritesChangedHivesOnlyAndLeavesVolatileKeysOut) {
  const auto softwareFile = HiveFile(u"C:\\Windows\\System32\\config\\SOFTWARE");
  const auto systemFile = HiveFile(u"C:\\Windows\\System32\\config\\SYSTEM");
  // Taken before the machine opens, so a rewrite at opening would show up as well as one at
  // teardown.
  const std::string systemBefore = ReadFile(systemFile);
  {
    HostRegistry& reg = Open();
    HKey key = 0, vol = 0;
    ASSERT_EQ(reg.RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kept", 0, KEY_ALL_ACCESS, key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(reg.RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Passing", REG_OPTION_VOLATILE,
                                 KEY_ALL_ACCESS, vol, nullptr),
              ERROR_SUCCESS);
    HKey child = 0;
    // 1021 is ERROR_CHILD_MUST_BE_VOLATILE. A saved key below an unsaved one would have no parent
    // in the hive file.
    EXPECT_EQ(reg.RegCreateKeyEx(vol, u"Lasting", 0, KEY_ALL_ACCESS, child, nullptr), 1021u)
        << "a lasting key under a volatile one";
    uint32_t size = 0;
    // Reads from the SYSTEM hive without changing it. Teardown must judge by changes, not by
    // whether a hive was used.
    ASSERT_EQ(reg.RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"SYSTEM\\Select", 0, KEY_READ, key), ERROR_SUCCESS);
    ASSERT_EQ(reg.RegQueryValueEx(key, u"Current", nullptr, nullptr, &size), ERROR_SUCCESS);
    registry_.reset();  // the machine goes away
  }
  EXPECT_EQ(ReadFile(systemFile), systemBefore) << "an unchanged hive is not rewritten";
  const std::string keys = RunTool("printf 'ls\\n' | hivexsh '" + softwareFile.string() + "' 2>&1");
  EXPECT_NE(keys.find("Kept"), std::string::npos) << keys;
  EXPECT_EQ(keys.find("Passing"), std::string::npos) << keys;
}

TEST_F(HostRegistryTest, CurrentControlSetIsTheSetSelectNames) {
  HostRegistry& reg = Open();
  HKey key = 0;
  ASSERT_EQ(reg.RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet", 0, KEY_READ, key),
            ERROR_SUCCESS);
  uint8_t data[4];
  uint32_t size = 4;
  ASSERT_EQ(reg.RegQueryValueEx(key, u"Which", nullptr, data, &size), ERROR_SUCCESS);
  // Select\Current is 2, so the value has to come from ControlSet002, where Which is also 2;
  // ControlSet001 would give 1.
  EXPECT_EQ(std::vector<uint8_t>(data, data + 4), Dword(2));

  std::vector<std::u16string> names;
  std::u16string name;
  ASSERT_EQ(reg.RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"SYSTEM", 0, KEY_READ, key), ERROR_SUCCESS);
  for (uint32_t i = 0; reg.RegEnumKeyEx(key, i, name) == ERROR_SUCCESS; ++i) names.push_back(name);
  // CurrentControlSet is listed although the hive built in SetUp has no such key. It takes its
  // sorted place between ControlSet002 and Select.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"ControlSet001", u"ControlSet002", u"CurrentControlSet",
                                                u"Select"}));
}

TEST_F(HostRegistryTest, HivelistNamesEveryMountedHiveAndStaysOutOfTheFile) {
  HostRegistry& reg = Open();
  HKey key = 0;
  ASSERT_EQ(reg.RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\hivelist", 0,
                             KEY_READ, key),
            ERROR_SUCCESS);
  std::vector<std::u16string> names;
  std::u16string name, systemData;
  uint8_t data[520];
  for (uint32_t i = 0;; ++i) {
    // Reset on each pass because the call overwrites size with the length of the value. Without
    // this, the capacity for the next value would shrink to the length of the last one.
    uint32_t size = sizeof data, type = 0;
    if (reg.RegEnumValue(key, i, name, &type, data, &size) != ERROR_SUCCESS) break;
    EXPECT_EQ(type, REG_SZ);
    names.push_back(name);
    // size counts bytes with the terminator, so 10 bytes stand for 4 characters. Dropping the last
    // unit lets the text compare equal to a plain literal.
    if (name == u"\\REGISTRY\\MACHINE\\SYSTEM") systemData.assign(reinterpret_cast<char16_t*>(data), size / 2 - 1);
  }
  // The names come in the order SetUp mounted the hives, not sorted, and the current user's hive
  // appears under its SID.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"\\REGISTRY\\MACHINE\\SYSTEM", u"\\REGISTRY\\MACHINE\\SOFTWARE",
                                                u"\\REGISTRY\\USER\\" + reg.CurrentUserSid()}));
  EXPECT_EQ(Utf16ToUtf8(systemData), "\\Device\\HarddiskVolume1\\Windows\\System32\\config\\SYSTEM");

  const auto one = Dword(1);
  ASSERT_EQ(reg.RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"SYSTEM\\Select", 0, KEY_ALL_ACCESS, key), ERROR_SUCCESS);
  // An unchanged hive is not written, so a real change is needed before the flush can show what is
  // saved and what is left out.
  ASSERT_EQ(reg.RegSetValueEx(key, u"Failed", REG_DWORD, one.data(), 4), ERROR_SUCCESS);
  ASSERT_EQ(reg.RegFlushKey(key), ERROR_SUCCESS);
  const auto file = HiveFile(u"C:\\Windows\\System32\\config\\SYSTEM");
  // The first ls prints the subkeys of ControlSet002 and the second those of Control. An output of
  // just one line therefore proves that Control is there and has no subkey in the file.
  const std::string listed =
      RunTool("printf 'cd ControlSet002\\nls\\ncd Control\\nls\\n' | hivexsh '" + file.string() + "' 2>&1");
  EXPECT_EQ(listed, "Control\n") << "Control is saved, its hivelist is not";
  EXPECT_EQ(RunTool("hivexget '" + file.string() + "' '\\Select' Failed 2>&1"), "1\n");
}

TEST_F(HostRegistryTest, PredefinedRootsMapOntoTheirHives) {
  HostRegistry& reg = Open();
  HKey key = 0;
  const auto one = Dword(1);
  // HKCU is the mounted profile under HKU; HKCR is HKLM\SOFTWARE\Classes.
  ASSERT_EQ(reg.RegCreateKeyEx(HKEY_CURRENT_USER, u"Software\\T", 0, KEY_ALL_ACCESS, key, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(reg.RegSetValueEx(key, u"Mark", REG_DWORD, one.data(), 4), ERROR_SUCCESS);
  ASSERT_EQ(reg.RegCreateKeyEx(HKEY_CLASSES_ROOT, u".twy", 0, KEY_ALL_ACCESS, key, nullptr), ERROR_SUCCESS);
  // The mark was written through HKEY_CURRENT_USER and is looked up through HKEY_USERS by SID, so
  // both paths must reach the same key and not two copies.
  const std::u16string userPath = reg.CurrentUserSid() + u"\\Software\\T";
  ASSERT_EQ(reg.RegOpenKeyEx(HKEY_USERS, userPath.c_str(), 0, KEY_READ, key), ERROR_SUCCESS);
  uint32_t size = 0;
  EXPECT_EQ(reg.RegQueryValueEx(key, u"Mark", nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(reg.RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\.TWY", 0, KEY_READ, key), ERROR_SUCCESS);

  // The roots hold hives only: nothing new beside them, no hive deleted.
  EXPECT_EQ(reg.RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Stray", 0, KEY_ALL_ACCESS, key, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(reg.RegDeleteKey(HKEY_USERS, reg.CurrentUserSid().c_str()), ERROR_ACCESS_DENIED);
  std::u16string name;
  std::vector<std::u16string> hklm;
  for (uint32_t i = 0; reg.RegEnumKeyEx(HKEY_LOCAL_MACHINE, i, name) == ERROR_SUCCESS; ++i) hklm.push_back(name);
  // Hives under the root are listed by name: SOFTWARE comes first although SYSTEM was mounted
  // before it.
  EXPECT_EQ(hklm, (std::vector<std::u16string>{u"SOFTWARE", u"SYSTEM"}));
}

TEST_F(HostRegistryTest, KeyHandlesLiveInTheMachinesHandleTable) {
  HostRegistry& reg = Open();
  // A second object on the same machine sees the registry's handles because the table belongs to
  // the machine. A key closed through it must be invalid for the registry too.
  HostSystem system(*machine_);
  HKey key = 0;
  ASSERT_EQ(reg.RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"SYSTEM", 0, KEY_READ, key), ERROR_SUCCESS);
  EXPECT_EQ(system.CloseHandle(key), ERROR_SUCCESS);
  std::u16string name;
  EXPECT_EQ(reg.RegEnumKeyEx(key, 0, name), ERROR_INVALID_HANDLE);
  // Nor does a handle of another kind pass for a key.
  Handle mutex = 0;
  bool existed = false;
  ASSERT_EQ(system.CreateMutex(nullptr, false, mutex, existed), ERROR_SUCCESS);
  EXPECT_EQ(reg.RegCloseKey(mutex), ERROR_INVALID_HANDLE);
}

TEST_F(HostRegistryTest, BackupRestoreOpenGrantsWriting) {
  HostRegistry& reg = Open();
  HKey key = 0;
  // The key asks for KEY_READ alone, so the successful write below can come only from the backup
  // option.
  ASSERT_EQ(reg.RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"SYSTEM\\Select", REG_OPTION_BACKUP_RESTORE, KEY_READ, key),
            ERROR_SUCCESS);
  const auto three = Dword(3);
  EXPECT_EQ(reg.RegSetValueEx(key, u"LastKnownGood", REG_DWORD, three.data(), 4), ERROR_SUCCESS);
}

TEST_F(HostRegistryTest, ConcurrentWritersLoseNothing) {
  HostRegistry& reg = Open();
  HKey key = 0;
  ASSERT_EQ(reg.RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Busy", 0, KEY_ALL_ACCESS, key, nullptr),
            ERROR_SUCCESS);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The registry and the key handle are shared by reference, while t is copied because the loop
    // changes it as the threads start.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Names run from v0_0 to v3_49, so 4 threads with 50 rounds give 200 distinct values and
        // as many subkeys. A lost update shows up as a lower count after the join.
        const std::u16string name = Utf8ToUtf16("v" + std::to_string(t) + "_" + std::to_string(i));
        const auto data = Dword(i);
        reg.RegSetValueEx(key, name.c_str(), REG_DWORD, data.data(), 4);
        HKey sub = 0;
        if (reg.RegCreateKeyEx(key, name.c_str(), 0, KEY_READ, sub, nullptr) == ERROR_SUCCESS) reg.RegCloseKey(sub);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::u16string name;
  uint32_t values = 0, keys = 0;
  while (reg.RegEnumValue(key, values, name, nullptr, nullptr, nullptr) == ERROR_SUCCESS) ++values;
  while (reg.RegEnumKeyEx(key, keys, name) == ERROR_SUCCESS) ++keys;
  EXPECT_EQ(values, 200u);
  EXPECT_EQ(keys, 200u);
}

TEST_F(HostRegistryTest, UnreadableHiveFileStopsTheMachineWithItsName) {
  // Starts with the regf signature of a real hive, so a reader that looked no further than the
  // first four bytes would accept it. The machine is built by hand here because Open expects
  // success.
  builder_.Hive(u"HKU\\.DEFAULT", u"C:\\Windows\\System32\\config\\DEFAULT", "regf but not really");
  machine_ = builder_.Build();
  std::string error;
  EXPECT_EQ(HostRegistry::Create(*machine_, error), nullptr);
  EXPECT_NE(error.find("DEFAULT"), std::string::npos) << error;
}

}  // namespace
}  // namespace tw::os::host
