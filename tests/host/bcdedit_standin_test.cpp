// The bcdedit stand-in on a store made from the template, driven through the
// cmd stand-in as the program's scripts drive it, and read back with hivexsh.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "oracle_tool.h"
#include "platform/host/machine_builder.h"
#include "resources/bcd_template.h"
#include "shell_command.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;
using os::host::MachineBuilder;

constexpr const char* kStore = "C:\\Boot\\twmkbcd.bcd";
constexpr const char* kPlaceholder = "{44444444-4444-4444-4444-444444444444}";
constexpr const char* kBootMgr = "{9dea862c-5cdd-4e70-acc1-f32b344d4795}";
constexpr const char* kResume = "{11111111-2222-4333-8444-555555555555}";
constexpr const char* kLoader = "{aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee}";
constexpr const char* kRecovery = "04e09ff0-d936-11e2-a6d0-c25ee8a1c555";
constexpr const char* kRamdiskOptions = "{04e09ff1-d936-11e2-a6d0-c25ee8a1c555}";
constexpr uint32_t kSignature = 0x1C4F2A6B;
constexpr uint64_t kOffset = 1 << 20;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using ::tw::testing::Shell;

// The bytes of one REG_BINARY value as hivexsh prints it ("name"=hex(3):0a,00,...).
std::vector<uint8_t> HexBytes(const std::string& listing, const std::string& name) {
  const size_t at = listing.find("\"" + name + "\"=hex(");
  std::vector<uint8_t> out;
  if (at == std::string::npos) return out;
  std::istringstream in(listing.substr(listing.find(':', at) + 1, listing.find('\n', at) - listing.find(':', at) - 1));
  std::string two;
  while (std::getline(in, two, ',')) out.push_back(static_cast<uint8_t>(std::stoul(two, nullptr, 16)));
  return out;
}

void Le32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// partition=C: as the public layout has it: no options object, then type 6,
// flags 0, size 0x48, 0, the offset in 16 bytes, local disk 0, MBR style 1,
// the signature, zeros to the end (88 bytes in all).
std::vector<uint8_t> PartitionC() {
  std::vector<uint8_t> v(16, 0);
  for (uint32_t x : {6u, 0u, 0x48u, 0u, static_cast<uint32_t>(kOffset), 0u, 0u, 0u, 0u, 1u, kSignature}) Le32(v, x);
  v.resize(88, 0);
  return v;
}

class BcdeditStandin : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& c = machine_.AddVolume('C', u"System", 64 << 20);
    c.diskNumber = 0;
    c.startingOffset = kOffset;
    c.length = 64 << 20;
    machine_.AddVolume('D', u"Data", 8 << 20);
    os::host::DiskFacts& disk = machine_.AddDisk(kOffset + (64 << 20));
    disk.signature = kSignature;
    machine_.Build();
    // An MBR with the signature and C:'s partition, as set-up would write it.
    std::vector<uint8_t> mbr(512, 0);
    std::memcpy(&mbr[440], &kSignature, 4);
    mbr[446] = 0x80;
    mbr[450] = 7;
    const uint32_t lba = kOffset / 512, sectors = (64 << 20) / 512;
    std::memcpy(&mbr[454], &lba, 4);
    std::memcpy(&mbr[458], &sectors, 4);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    std::fstream image(disk.image, std::ios::binary | std::ios::in | std::ios::out);
    image.write(reinterpret_cast<const char*>(mbr.data()), 512);
    image.close();
    fs::create_directories(machine_.HostPath(u"C:\\Boot"));
    std::ofstream(machine_.HostPath(u"C:\\Boot\\twmkbcd.bcd"), std::ios::binary)
        .write(reinterpret_cast<const char*>(resources::kBcdTemplateStore),
               static_cast<std::streamsize>(resources::kBcdTemplateStoreSize));
  }

  // One command line through the cmd stand-in; its output and exit code.
  std::string Cmd(const std::string& line, int* status = nullptr) {
    const std::string command = "TWYNDOR_MACHINE='" + machine_.Dir().string() + "' " + TW_STANDIN_CMD + " '" +
                                line + " > C:\\out.txt'";
    int s = -1;
    Shell(command, &s);
    if (status) *status = s;
    return ReadFile(machine_.HostPath(u"C:\\out.txt"));
  }

  std::string Bcdedit(const std::string& arguments, int* status = nullptr) {
    return Cmd(std::string("bcdedit.exe /store ") + kStore + " " + arguments, status);
  }

  // hivexsh's values of one key of the store.
  std::string Values(const std::string& key) {
    const fs::path script = machine_.Dir() / "hivexsh.txt";
    std::ofstream(script) << "cd " << key << "\nlsval\n";
    return Shell("hivexsh -f '" + script.string() + "' '" + machine_.HostPath(u"C:\\Boot\\twmkbcd.bcd").string() + "'");
  }
  std::string Objects() {
    const fs::path script = machine_.Dir() / "hivexsh.txt";
    std::ofstream(script) << "cd \\Objects\nls\n";
    return Shell("hivexsh -f '" + script.string() + "' '" + machine_.HostPath(u"C:\\Boot\\twmkbcd.bcd").string() + "'");
  }
  std::string Element(const std::string& object, const std::string& type) {
    return Values("\\Objects\\" + object + "\\Elements\\" + type);
  }

  MachineBuilder machine_;
};

TEST_F(BcdeditStandin, TemplateIsA28672ByteStoreThatOtherReadersRead) {
  TW_REQUIRE_TOOL("hivexsh", "libhivex-bin");
  TW_REQUIRE_TOOL("regfinfo", "libregf-utils");
  ASSERT_EQ(resources::kBcdTemplateStoreSize, resources::kBcdTemplateStoreBytes);
  EXPECT_EQ(ReadFile(TW_BCD_TEMPLATE_FILE).size(), 28672u);
  EXPECT_EQ(ReadFile(TW_BCD_TEMPLATE_FILE),
            std::string(reinterpret_cast<const char*>(resources::kBcdTemplateStore), resources::kBcdTemplateStoreSize));
  const std::string description = Values("\\Description");
  EXPECT_NE(description.find("\"KeyName\"=\"BCD00000000\""), std::string::npos) << description;
  EXPECT_NE(description.find("\"System\"=dword:00000001"), std::string::npos) << description;
  EXPECT_NE(Values(std::string("\\Objects\\") + kBootMgr + "\\Description").find("\"Type\"=dword:10100002"), std::string::npos);
  EXPECT_NE(Element(kBootMgr, "25000004").find("hex(3):0a,00,00,00,00,00,00,00"), std::string::npos);
  EXPECT_NE(Element(kPlaceholder, "12000004").find("description_description_description_description_description_1234"),
            std::string::npos);
  const std::string tree = Shell(std::string("regfinfo '") + TW_BCD_TEMPLATE_FILE + "'");
  for (const char* key : {"{9dea862c-5cdd-4e70-acc1-f32b344d4795}", "{44444444-4444-4444-4444-444444444444}",
                          "{024b8b7f-a9f9-4575-adce-f2ebb7e78333}", "{04e09ff0-d936-11e2-a6d0-c25ee8a1c555}",
                          "{04e09ff1-d936-11e2-a6d0-c25ee8a1c666}", "{b2721d73-1db4-4c62-bf78-c548a880142d}",
                          "{7ea2e1ac-2e61-4728-aaa3-896d9d0a9f0e}", "{6efb52bf-1766-41db-a6b3-0ee5eff72bd7}",
                          "{7ff607e0-4395-11db-b0de-0800200c9a66}", "{1afa9c49-16ab-4a5c-901b-212802da9460}"}) {
    EXPECT_NE(tree.find(key), std::string::npos) << key << "\n" << tree;
  }
}

TEST_F(BcdeditStandin, ScriptCommandsWriteTheElementsAsTheStoreHoldsThem) {
  TW_REQUIRE_TOOL("hivexsh", "libhivex-bin");
  const std::string wim = std::string("\\Recovery\\") + kRecovery + "\\Winre.wim";
  struct Case {
    std::string arguments, object, key, expected;
  } cases[] = {
      {std::string("/create  ") + kResume + " /application resume   /d \"Windows Resume Application\"", kResume,
       "Description", "\"Type\"=dword:10200004"},
      {std::string("/set     ") + kResume + " filepath              \\hiberfil.sys", kResume, "Elements\\22000002",
       "\"Element\"=\"\\\\hiberfil.sys\""},
      {std::string("/set     ") + kResume + " pae                   Yes", kResume, "Elements\\26000004", "hex(3):01"},
      {std::string("/set     ") + kResume + " debugoptionenabled    No", kResume, "Elements\\26000006", "hex(3):00"},
      {std::string("/create  ") + kLoader + " /application osloader /d \"Clone of C:\"", kLoader, "Description",
       "\"Type\"=dword:10200003"},
      {std::string("/set     ") + kLoader + " nx                    OptIn", kLoader, "Elements\\25000020",
       "hex(3):00,00,00,00,00,00,00,00"},
      {std::string("/set     ") + kLoader + " integrityservices     Enable", kLoader, "Elements\\1500004B",
       "hex(3):01,00,00,00,00,00,00,00"},
      {std::string("/set     ") + kLoader + " recoveryenabled       Yes", kLoader, "Elements\\16000009", "hex(3):01"},
      {std::string("/set     ") + kLoader + " resumeobject          " + kResume, kLoader, "Elements\\23000003",
       std::string("\"Element\"=\"") + kResume + "\""},
      {std::string("/set     ") + kLoader + " inherit               {bootloadersettings}", kLoader, "Elements\\14000006",
       "hex(7):7b,00,36,00,65,00,66,00,62,00"},
      {std::string("/displayorder ") + kLoader + " /addlast", kBootMgr, "Elements\\24000001",
       "hex(7):7b,00,34,00"},
      {std::string("/default ") + kLoader, kBootMgr, "Elements\\23000003", std::string("\"Element\"=\"") + kLoader + "\""},
      {"/set     {bootmgr} timeout 30", kBootMgr, "Elements\\25000004", "hex(3):1e,00,00,00,00,00,00,00"},
      {"/set     {bootloadersettings} inherit {hypervisorsettings} /remove", "{6efb52bf-1766-41db-a6b3-0ee5eff72bd7}",
       "Elements\\14000006", "hex(7):7b,00,37,00,65,00,61,00,32,00,65,00,31,00,61,00,63,00,2d,00,32,00,65,00,36,00,31,00,2d,00,34,00,37,00,32,00,38,00,2d,00,61,00,61,00,61,00,33,00,2d,00,38,00,39,00,36,00,64,00,39,00,64,00,30,00,61,00,39,00,66,00,30,00,65,00,7d,00,00,00,00,00\n"},
      {"/create  {ntldr} /d \"Windows XP      (or alike)\"", "{466f5a88-0af2-4f76-9038-095b170dc21c}", "Description",
       "\"Type\"=dword:10300006"},
      {"/set     {ntldr} path        \\ntldr", "{466f5a88-0af2-4f76-9038-095b170dc21c}", "Elements\\12000002",
       "\"Element\"=\"\\\\ntldr\""},
  };
  for (const Case& c : cases) {
    int status = -1;
    const std::string out = Bcdedit(c.arguments, &status);
    EXPECT_EQ(status, 0) << c.arguments << "\n" << out;
    const std::string values = Values("\\Objects\\" + c.object + "\\" + c.key);
    EXPECT_NE(values.find(c.expected), std::string::npos) << c.arguments << "\n" << values;
  }
  // The display order keeps the placeholder first and adds the loader last.
  const std::vector<uint8_t> order = HexBytes(Element(kBootMgr, "24000001"), "Element");
  EXPECT_EQ(order.size(), 2u * (38 + 1) * 2 + 2);

  // Devices, byte for byte.
  EXPECT_EQ(Bcdedit(std::string("/set ") + kResume + " device partition=C:"), "The operation completed successfully.\r\n");
  EXPECT_EQ(HexBytes(Element(kResume, "11000001"), "Element"), PartitionC());
  Bcdedit(std::string("/set ") + kLoader + " osdevice partition=c:");
  EXPECT_EQ(HexBytes(Element(kLoader, "21000001"), "Element"), PartitionC());
  const std::string ramdisk = "ramdisk=[C:]" + wim + "," + kRamdiskOptions;
  int status = -1;
  Bcdedit(std::string("/set {") + kRecovery + "} device " + ramdisk, &status);
  EXPECT_EQ(status, 0);
  std::vector<uint8_t> expected = {0xf1, 0x9f, 0xe0, 0x04, 0x36, 0xd9, 0xe2, 0x11,
                                   0xa6, 0xd0, 0xc2, 0x5e, 0xe8, 0xa1, 0xc5, 0x55};
  std::vector<uint8_t> path;
  for (char c : wim) path.insert(path.end(), {static_cast<uint8_t>(c), 0});
  path.insert(path.end(), {0, 0});
  Le32(expected, 0);
  Le32(expected, 0);
  Le32(expected, static_cast<uint32_t>(16 + 24 + 0x48 + path.size()));
  Le32(expected, 0);
  Le32(expected, 3);
  expected.resize(expected.size() + 20, 0);
  const std::vector<uint8_t> partition = PartitionC();
  expected.insert(expected.end(), partition.begin() + 16, partition.end());
  expected.insert(expected.end(), path.begin(), path.end());
  EXPECT_EQ(HexBytes(Element(std::string("{") + kRecovery + "}", "11000001"), "Element"), expected);

  // The placeholder goes, and with it its place in the display order.
  EXPECT_EQ(Bcdedit(std::string("/delete     ") + kPlaceholder, &status), "The operation completed successfully.\r\n");
  EXPECT_EQ(HexBytes(Element(kBootMgr, "24000001"), "Element").size(), (38u + 1) * 2 + 2);
  const std::string objects = Objects();
  EXPECT_NE(objects.find(kResume), std::string::npos) << objects;
  EXPECT_EQ(objects.find(kPlaceholder), std::string::npos) << objects;
  Bcdedit("/delete  {hypervisorsettings}  /f", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Objects().find("7ff607e0"), std::string::npos);
  EXPECT_NE(Objects().find("6efb52bf"), std::string::npos);
}

TEST_F(BcdeditStandin, ListingsHaveTheLayoutTheReadersExpect) {
  Bcdedit(std::string("/create ") + kLoader + " /application osloader /d \"Clone of C:\"");
  Bcdedit(std::string("/set ") + kLoader + " device partition=C:");
  Bcdedit(std::string("/displayorder ") + kLoader + " /addlast");
  Bcdedit(std::string("/default ") + kLoader);
  Bcdedit("/set {bootmgr} device partition=C:");
  const std::string verbose = Bcdedit("/enum /v");
  EXPECT_NE(verbose.find("\r\nWindows Boot Manager\r\n--------------------\r\nidentifier              "
                         "{9dea862c-5cdd-4e70-acc1-f32b344d4795}\r\ndevice                  partition=C:\r\n"),
            std::string::npos) << verbose;
  EXPECT_NE(verbose.find(std::string("displayorder            ") + kPlaceholder + "\r\n                        " + kLoader + "\r\n"),
            std::string::npos) << verbose;
  EXPECT_NE(verbose.find(std::string("default                 ") + kLoader + "\r\n"), std::string::npos) << verbose;
  EXPECT_NE(verbose.find(std::string("Windows Boot Loader\r\n-------------------\r\nidentifier              ") + kLoader +
                         "\r\ndevice                  partition=C:\r\ndescription             Clone of C:\r\n"),
            std::string::npos) << verbose;
  const std::string all = Bcdedit("/enum   all");
  EXPECT_NE(all.find("identifier              {bootmgr}\r\n"), std::string::npos) << all;
  EXPECT_NE(all.find("identifier              {default}\r\n"), std::string::npos) << all;
  EXPECT_NE(all.find("toolsdisplayorder       {memdiag}\r\n"), std::string::npos) << all;
  EXPECT_NE(all.find("device                  ramdisk=[boot]\\Recovery\\04e09ff0-d936-11e2-a6d0-c25ee8a1c555\\Winre.wim,"
                     "{04e09ff1-d936-11e2-a6d0-c25ee8a1c666}\r\n"),
            std::string::npos) << all;
  EXPECT_NE(all.find("nx                      OptIn\r\n"), std::string::npos) << all;
  EXPECT_NE(all.find("Resume from Hibernate\r\n---------------------\r\n"), std::string::npos) << all;
}

TEST_F(BcdeditStandin, WhatItDoesNotKnowFailsWithAMessage) {
  const std::string before = ReadFile(machine_.HostPath(u"C:\\Boot\\twmkbcd.bcd"));
  for (const std::string& arguments :
       {std::string("/set {bootmgr} frobnicate 1"), std::string("/set {bootmgr} timeout soon"),
        std::string("/frobnicate"), std::string("/set {44444444-4444-4444-4444-444444444444} osdevice partition=Q:"),
        std::string("/delete {bootmgr}"), std::string("/set {12345678-1234-1234-1234-123456789abc} path \\x")}) {
    int status = -1;
    const std::string out = Bcdedit(arguments, &status);
    EXPECT_EQ(status, 1) << arguments;
    EXPECT_NE(out.find("An error occurred: "), std::string::npos) << arguments << "\n" << out;
  }
  EXPECT_EQ(ReadFile(machine_.HostPath(u"C:\\Boot\\twmkbcd.bcd")), before);
  int status = -1;
  const std::string out = Cmd("bcdedit.exe /store C:\\missing.bcd /enum all", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("The boot configuration data store could not be opened."), std::string::npos) << out;
}

TEST_F(BcdeditStandin, ExportAndImportGoThroughTheSystemStore) {
  const std::string bytes = ReadFile(machine_.HostPath(u"C:\\Boot\\twmkbcd.bcd"));
  std::ofstream(machine_.HostPath(u"C:\\Boot\\BCD"), std::ios::binary) << bytes;
  int status = -1;
  Cmd("bcdedit.exe /export D:\\twtemp.bcd", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile(machine_.HostPath(u"D:\\twtemp.bcd")), bytes);
  Cmd("bcdedit.exe /store D:\\twtemp.bcd /set {bootmgr} timeout 3", &status);
  Cmd("bcdedit.exe /import D:\\twtemp.bcd", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(Cmd("bcdedit.exe /enum").find("timeout                 3\r\n"), std::string::npos);
}

// A clone's store on a volume off the Windows folder's disk is not the
// store the machine started from: without one on the system disk there is
// no system store, and an import leaves the clone's store alone.
TEST_F(BcdeditStandin, AStoreOffTheSystemDiskIsNotTheSystemStore) {
  const std::string bytes = ReadFile(machine_.HostPath(u"C:\\Boot\\twmkbcd.bcd"));
  fs::create_directories(machine_.HostPath(u"D:\\Boot"));
  std::ofstream(machine_.HostPath(u"D:\\Boot\\BCD"), std::ios::binary) << bytes;
  int status = -1;
  EXPECT_NE(Cmd("bcdedit.exe /enum", &status).find("The boot configuration data store could not be opened."),
            std::string::npos);
  EXPECT_NE(status, 0);
  Bcdedit("/set {bootmgr} timeout 3");
  Cmd("bcdedit.exe /import " + std::string(kStore), &status);
  EXPECT_NE(status, 0);
  EXPECT_EQ(ReadFile(machine_.HostPath(u"D:\\Boot\\BCD")), bytes);
}

TEST_F(BcdeditStandin, ChoiceWaitsInMachineTime) {
  machine_.Description().timeScale = 0.001;
  machine_.Build();
  const auto start = std::chrono::steady_clock::now();
  int status = -1;
  Cmd("choice.exe  /n /t 100 /d y", &status);
  EXPECT_EQ(status, 1);
  // 100 seconds of machine time are a tenth of a second here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

}  // namespace
}  // namespace tw::test
