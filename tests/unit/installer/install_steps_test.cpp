// The installation steps on a simulated machine: the payloads beside the
// installer, the running registry and the links, read back by lnkinfo and
// the program's own INI reader.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "core/ini_file.h"
#include "core/process_state.h"
#include "core/settings.h"
#include "installer/installer.h"
#include "platform/host/host_files.h"
#include "platform/host/host_registry.h"
#include "platform/host/host_system.h"
#include "platform/host/machine_builder.h"
#include "platform/platform.h"
#include "registry/hive_model.h"
#include "shell_command.h"

namespace tw::installer {
namespace {

class RecordingUi : public os::Ui {
 public:
  int MessageBox(os::Hwnd, const char16_t* text, const char16_t* caption, uint32_t) override {
    boxes.push_back({text, caption});
    return os::IDOK;
  }
  int ShowWindow(os::Hwnd, int) override { return 0; }
  uint32_t MessageBeep(uint32_t) override { return os::ERROR_SUCCESS; }
  std::vector<std::pair<std::u16string, std::u16string>> boxes;
};

std::string FixtureBytes(const char* name) {
  std::ifstream in(std::string(TW_PE_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

using ::tw::testing::Shell;

constexpr char16_t kSetup[] = u"C:\\Setup";
constexpr char kInstallFolder[] = "C:\\Program Files\\TWYNDOR";
constexpr char16_t kCommonPrograms[] = u"C:\\ProgramData\\Start Menu\\Programs";
constexpr char16_t kCommonDesktop[] = u"C:\\Users\\Public\\Desktop";
constexpr char16_t kUserPrograms[] = u"C:\\Users\\ann\\Start Menu\\Programs";
constexpr char16_t kUserDesktop[] = u"C:\\Users\\ann\\Desktop";

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    builder_.AddVolume('C', u"System");
    builder_.Folder(u"C:\\Windows\\System32");
    builder_.File(u"C:\\Windows\\System32\\cmd.exe", "MZ");
    builder_.Folder(kCommonDesktop).Folder(kUserDesktop);
    builder_.File(std::u16string(kSetup) + u"\\twyninst.exe", "MZ");
    builder_.File(std::u16string(kSetup) + u"\\twyn_64x.tmp", "program 64");
    builder_.File(std::u16string(kSetup) + u"\\twyn_chm.tmp", "help");
    builder_.File(std::u16string(kSetup) + u"\\twyn_txt.tmp", "release note");
    builder_.File(std::u16string(kSetup) + u"\\twyn_32x.tmp", "program 32");
    builder_.Environment(u"ComSpec", u"C:\\Windows\\System32\\cmd.exe");
    builder_.Environment(u"USERNAME", u"ann");
    builder_.Environment(u"ProgramW6432", u"C:\\Program Files");
    builder_.Description().commandLine = u"\"C:\\Setup\\twyninst.exe\"";
    hive::HiveKey system;
    hive::HiveKey select{u"Select", 0, {{u"Current", os::REG_DWORD, {1, 0, 0, 0}}}, {}, {}};
    hive::HiveKey sessionManager{u"Session Manager", 0, {}, {}, {}};
    hive::HiveKey control{u"Control", 0, {}, {sessionManager}, {}};
    system.subkeys = {select, hive::HiveKey{u"ControlSet001", 0, {}, {control}, {}}};
    MountHive(u"HKLM\\SYSTEM", u"C:\\Windows\\System32\\config\\SYSTEM", system);
    MountHive(u"HKLM\\SOFTWARE", u"C:\\Windows\\System32\\config\\SOFTWARE", {});
    MountHive(u"HKU\\S-1-5-21-1-2-3-1001", u"C:\\Users\\ann\\NTUSER.DAT", {});
  }
  void MountHive(std::u16string keyPath, std::u16string_view file, const hive::HiveKey& root) {
    const std::vector<uint8_t> bytes = hive::BuildHive(root);
    builder_.Hive(std::move(keyPath), file,
                  std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  void Start() {
    machine_ = builder_.Build();
    files_ = std::make_unique<os::host::HostFiles>(*machine_);
    std::string error;
    registry_ = os::host::HostRegistry::Create(*machine_, error);
    ASSERT_TRUE(registry_) << error;
    system_ = std::make_unique<os::host::HostSystem>(*machine_);
    platform_.emplace(os::Platform{files_.get(), registry_.get(), system_.get(), &ui_});
    os::host::HostSystem::ClearProcessArguments();
    core::ResetProcessState();
    const auto folders = [](os::HKey root, const char16_t* programs, const char16_t* programsValue,
                            const char16_t* desktop, const char16_t* desktopValue) {
      const char16_t key[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
      core::WriteRegStringW(root, key, programsValue, programs);
      core::WriteRegStringW(root, key, desktopValue, desktop);
    };
    folders(os::HKEY_LOCAL_MACHINE, kCommonPrograms, u"Common Programs", kCommonDesktop, u"Common Desktop");
    folders(os::HKEY_CURRENT_USER, kUserPrograms, u"Programs", kUserDesktop, u"Desktop");
    InstallerCommand command;
    ASSERT_EQ(0, StartUp(paths_, command));
  }
  void TearDown() override {
    platform_.reset();
    if (HasFailure()) builder_.Keep();
  }
  std::vector<int> Install(const InstallChoices& choices) {
    std::vector<int> positions;
    failures_ = RunInstallation(paths_, choices, [&](int p) { positions.push_back(p); });
    return positions;
  }
  InstallChoices Everyone() const { return {kInstallFolder, true, true}; }
  std::string Value(const char* key, const char* value) {
    std::string text = "<absent>";
    core::ReadRegStringA(os::HKEY_LOCAL_MACHINE, key, value, text, 4096);
    return text;
  }
  bool Exists(const std::u16string& path) {
    uint32_t attributes = 0;
    return files_->GetFileAttributes(path.c_str(), attributes) == os::ERROR_SUCCESS;
  }
  std::string LnkInfo(const std::u16string& path) {
    return Shell("lnkinfo '" + builder_.HostPath(path).string() + "'");
  }

  os::host::MachineBuilder builder_;
  std::unique_ptr<os::host::Machine> machine_;
  std::unique_ptr<os::host::HostFiles> files_;
  std::unique_ptr<os::host::HostRegistry> registry_;
  std::unique_ptr<os::host::HostSystem> system_;
  RecordingUi ui_;
  std::optional<os::ScopedPlatform> platform_;
  InstallerPaths paths_;
  int failures_ = 0;
};

constexpr char kProgramKey[] = "SOFTWARE\\Halvoss\\Twyndor";
constexpr char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Twyndor";
constexpr char kAppPathsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Twyndor.exe";

TEST_F(InstallTest, StartUpFormsThePathsOfTheTable) {
  Start();
  EXPECT_EQ("C:\\Setup", paths_.installerFolder);
  EXPECT_EQ("C:\\Windows\\SYSTEM32", paths_.executableFolder);
  EXPECT_EQ("C:\\Windows\\SYSTEM32\\twyndor.exe", paths_.programFile);
  EXPECT_EQ("C:\\Windows\\SYSTEM32\\twyndor.exe /uninst", paths_.uninstallCommand);
  EXPECT_EQ("C:\\Windows\\SYSTEM32\\twyndor.exe,0", paths_.iconReference);
  EXPECT_EQ("C:\\Windows\\SYSTEM32\\twyndor.chm", paths_.helpFile);
  EXPECT_EQ("C:\\Windows\\twyndor.ini", paths_.iniFile);
  EXPECT_EQ("C:\\Windows\\twyndor.arc", paths_.archiveFolder);
  EXPECT_EQ("C:\\Program Files\\TWYNDOR", paths_.defaultInstallFolder);
  EXPECT_EQ("ann", paths_.userName);
}

TEST_F(InstallTest, FreshInstallPlacesFilesValuesLinksAndTheIni) {
  Start();
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), Install(Everyone()));
  EXPECT_EQ(0, failures_);
  EXPECT_TRUE(ui_.boxes.empty());

  // Every file carries the release time: 2017-01-20 02:00:08 UTC.
  for (const char16_t* file : {u"C:\\Windows\\System32\\twyndor.exe", u"C:\\Windows\\System32\\twyndor.chm",
                               u"C:\\Program Files\\TWYNDOR\\readme.txt",
                               u"C:\\Program Files\\TWYNDOR\\twyn_alt.bin", u"C:\\Windows\\twyndor.ini"}) {
    SCOPED_TRACE(os::Utf16ToUtf8(file));
    EXPECT_EQ("2017-01-20 02:00:08.008000000 +0000\n",
              Shell("TZ=UTC stat -c %y '" + builder_.HostPath(file).string() + "'"));
  }
  std::ifstream program(builder_.HostPath(u"C:\\Windows\\System32\\twyndor.exe"));
  EXPECT_EQ("program 64", std::string(std::istreambuf_iterator<char>(program), {}));

  const std::string startMenu = "C:\\ProgramData\\Start Menu\\Programs\\TWYNDOR";
  const std::string version = DisplayVersion();
  const struct {
    const char* key;
    const char* value;
    std::string data;
  } values[] = {
      {kProgramKey, "Version", "Twyndor  ver " + version},
      {kProgramKey, "UninstallString", "C:\\Windows\\SYSTEM32\\twyndor.exe /uninst"},
      {kProgramKey, "Position", "10,10"},
      {kProgramKey, "ArchiveLocation", "C:\\Windows\\twyndor.arc"},
      {kProgramKey, "ExecutableLocation", "C:\\Windows\\SYSTEM32"},
      {kProgramKey, "InstallLocation", kInstallFolder},
      {kProgramKey, "UserDirLocation", startMenu},
      {kProgramKey, "DefaultLogValue", "8"},
      {kProgramKey, "DefaultRestorePoint", "7,4,12,5"},
      {kProgramKey, "Status", "0"},
      {kAppPathsKey, "", "C:\\Windows\\SYSTEM32\\twyndor.exe"},
      {kAppPathsKey, "Path", "C:\\Windows\\SYSTEM32"},
      {kUninstallKey, "DisplayName", "Twyndor  ver " + version},
      {kUninstallKey, "DisplayIcon", "C:\\Windows\\SYSTEM32\\twyndor.exe,0"},
      {kUninstallKey, "DisplayVersion", version},
      {kUninstallKey, "Publisher", "Halvoss"},
      {kUninstallKey, "UninstallString", "C:\\Windows\\SYSTEM32\\twyndor.exe /uninst"},
      {kUninstallKey, "HelpLink", "C:\\Windows\\SYSTEM32\\twyndor.chm"},
      {kUninstallKey, "InstallLocation", kInstallFolder},
  };
  for (const auto& v : values) EXPECT_EQ(v.data, Value(v.key, v.value)) << v.key << " " << v.value;
  EXPECT_EQ(10u, Value(kProgramKey, "DateInstalled").size());

  // The links, read by lnkinfo.
  const struct {
    std::u16string link;
    const char* target;
    const char* arguments;
    const char* description;
  } links[] = {
      {u"C:\\Program Files\\TWYNDOR\\twyndor.exe.lnk", "C:\\Windows\\SYSTEM32\\twyndor.exe", nullptr,
       "TWYNDOR Program File"},
      {u"C:\\Program Files\\TWYNDOR\\twyndor.chm.lnk", "C:\\Windows\\SYSTEM32\\twyndor.chm", nullptr,
       "TWYNDOR Help File"},
      {u"C:\\Program Files\\TWYNDOR\\uninstall twyndor.lnk", "C:\\Windows\\SYSTEM32\\twyndor.exe",
       "/uninst", "TWYNDOR Uninstaller"},
      {os::Utf8ToUtf16(startMenu) + u"\\readme.txt.lnk", "C:\\Program Files\\TWYNDOR\\readme.txt",
       nullptr, "TWYNDOR Release Note"},
      {os::Utf8ToUtf16(startMenu) + u"\\uninstall twyndor.lnk", "C:\\Windows\\SYSTEM32\\twyndor.exe",
       "/uninst", "TWYNDOR Uninstaller"},
      {std::u16string(kCommonDesktop) + u"\\twyndor.exe.lnk", "C:\\Windows\\SYSTEM32\\twyndor.exe",
       nullptr, "TWYNDOR Program File"},
  };
  for (const auto& l : links) {
    const std::string report = LnkInfo(l.link);
    SCOPED_TRACE(report);
    EXPECT_NE(std::string::npos, report.find(std::string("Local path\t\t\t: ") + l.target + "\n"));
    EXPECT_NE(std::string::npos, report.find(std::string("Description\t\t\t: ") + l.description));
    EXPECT_EQ(l.arguments != nullptr, report.find("Command line arguments") != std::string::npos);
    if (l.arguments) EXPECT_NE(std::string::npos, report.find(std::string("\t: ") + l.arguments));
  }
  EXPECT_FALSE(Exists(u"C:\\Program Files\\TWYNDOR\\readme.txt.lnk"));
  EXPECT_FALSE(Exists(std::u16string(kUserDesktop) + u"\\twyndor.exe.lnk"));

  // The program's own reader accepts the INI and finds the folders in it.
  core::ResetIni();
  EXPECT_EQ(0, core::ReadIniFile(u"C:\\Windows\\twyndor.ini", false));
  EXPECT_NE(0u, core::Ini().status & core::kIniUninstallFound);
  EXPECT_EQ("C:\\Windows\\SYSTEM32", core::Ini().execDir);
  EXPECT_EQ(kInstallFolder, core::Ini().progDir);
  EXPECT_EQ(startMenu, core::Ini().userDir);
}

// The values as the hive file holds them, read by hivexsh (not by our own
// registry code): each key's values in regedit form, strings as "..." (the
// default value as "@").
TEST_F(InstallTest, TheSoftwareHiveFileHoldsTheValuesAsStrings) {
  Start();
  Install(Everyone());
  ASSERT_EQ(0u, registry_->FlushAll());
  const std::string hiveFile = builder_.HostPath(u"C:\\Windows\\System32\\config\\SOFTWARE").string();
  const auto lsval = [&](const char* key) {
    std::string path = key + std::string("SOFTWARE\\").size();
    std::string escaped;
    for (char c : path) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return Shell("printf 'cd " + escaped + "\\nlsval\\n' | hivexsh '" + hiveFile + "'");
  };
  const std::string version = DisplayVersion();
  const std::string program = lsval(kProgramKey);
  for (const std::string& line :
       {"\"Version\"=\"Twyndor  ver " + version + "\"", std::string("\"Position\"=\"10,10\""),
        std::string("\"Status\"=\"0\""), std::string("\"DefaultLogValue\"=\"8\""),
        std::string("\"DefaultRestorePoint\"=\"7,4,12,5\""),
        std::string("\"UninstallString\"=\"C:\\\\Windows\\\\SYSTEM32\\\\twyndor.exe /uninst\""),
        std::string("\"InstallLocation\"=\"C:\\\\Program Files\\\\TWYNDOR\"")}) {
    EXPECT_NE(std::string::npos, program.find(line + "\n")) << line << " not in\n" << program;
  }
  const std::string uninstall = lsval(kUninstallKey);
  for (const std::string& line :
       {"\"DisplayVersion\"=\"" + version + "\"", std::string("\"Publisher\"=\"Halvoss\""),
        std::string("\"DisplayIcon\"=\"C:\\\\Windows\\\\SYSTEM32\\\\twyndor.exe,0\"")}) {
    EXPECT_NE(std::string::npos, uninstall.find(line + "\n")) << line << " not in\n" << uninstall;
  }
  const std::string appPaths = lsval(kAppPathsKey);
  EXPECT_NE(std::string::npos, appPaths.find("\"@\"=\"C:\\\\Windows\\\\SYSTEM32\\\\twyndor.exe\"\n")) << appPaths;
  EXPECT_NE(std::string::npos, appPaths.find("\"Path\"=\"C:\\\\Windows\\\\SYSTEM32\"\n")) << appPaths;
}

TEST_F(InstallTest, SecondInstallKeepsTheUsersValuesAndTheEarlierProgram) {
  builder_.File(u"C:\\Windows\\System32\\twyndor.exe", FixtureBytes("twolang.exe"));
  Start();
  core::WriteRegStringA(kProgramKey, "Position", "300,40");
  core::WriteRegStringA(kProgramKey, "DefaultLogValue", "15");
  core::WriteRegStringA(kProgramKey, "DefaultRestorePoint", "1,2,3,4");
  core::WriteRegStringA(kUninstallKey, "UninstallString", "C:\\Windows\\SYSTEM32\\twyndor.exe /uninst");
  const struct {
    const char* before;
    const char* after;
  } statuses[] = {{"12", "12"}, {"abc", "0"}, {"-3x", "-3"}};
  for (const auto& s : statuses) {
    core::WriteRegStringA(kProgramKey, "Status", s.before);
    Install(Everyone());
    EXPECT_EQ(s.after, Value(kProgramKey, "Status"));
  }
  EXPECT_EQ("300,40", Value(kProgramKey, "Position"));
  EXPECT_EQ("15", Value(kProgramKey, "DefaultLogValue"));
  EXPECT_EQ("1,2,3,4", Value(kProgramKey, "DefaultRestorePoint"));

  // The earlier program under the digits of its version, 6.1.7601.17514.
  std::ifstream kept(builder_.HostPath(u"C:\\Windows\\System32\\twyndor.61760117514.exe"), std::ios::binary);
  EXPECT_EQ(FixtureBytes("twolang.exe"), std::string(std::istreambuf_iterator<char>(kept), {}));

  // The earlier installation's own uninstall ran, keeping the archive.
  const std::string processes = Shell("cat '" + (builder_.Dir() / ".kernel" / "processes.jsonl").string() + "'");
  EXPECT_NE(std::string::npos,
            processes.find("/c C:\\\\Windows\\\\SYSTEM32\\\\twyndor.exe /uninst /karc > nul"));
}

TEST_F(InstallTest, OnlyForMeUsesTheUsersOwnFolders) {
  Start();
  Install({kInstallFolder, false, true});
  EXPECT_TRUE(Exists(std::u16string(kUserPrograms) + u"\\TWYNDOR\\twyndor.exe.lnk"));
  EXPECT_TRUE(Exists(std::u16string(kUserDesktop) + u"\\twyndor.exe.lnk"));
  EXPECT_FALSE(Exists(std::u16string(kCommonDesktop) + u"\\twyndor.exe.lnk"));
  EXPECT_FALSE(Exists(std::u16string(kCommonPrograms) + u"\\TWYNDOR"));
  EXPECT_EQ("C:\\Users\\ann\\Start Menu\\Programs\\TWYNDOR", Value(kProgramKey, "UserDirLocation"));

  // Without the desktop tick no desktop link.
  files_->DeleteFile((std::u16string(kUserDesktop) + u"\\twyndor.exe.lnk").c_str());
  Install({kInstallFolder, false, false});
  EXPECT_FALSE(Exists(std::u16string(kUserDesktop) + u"\\twyndor.exe.lnk"));
}

TEST_F(InstallTest, MissingOrUnwritablePayloadIsToldAndTheStepsGoOn) {
  builder_.Folder(u"C:\\Windows\\System32\\twyndor.exe");  // a folder where the program goes
  Start();
  files_->DeleteFile(u"C:\\Setup\\twyn_txt.tmp");
  Install(Everyone());
  EXPECT_EQ(2, failures_);
  ASSERT_EQ(2u, ui_.boxes.size());
  EXPECT_EQ(u"Failed to create file: C:\\Windows\\SYSTEM32\\twyndor.exe      \n\nError code = 937\n",
            ui_.boxes[0].first);
  EXPECT_EQ(u"Cannot locate a critical file: C:\\Setup\\twyn_txt.tmp     \n", ui_.boxes[1].first);
  EXPECT_EQ(u"TWYNDOR Installer Error", ui_.boxes[1].second);
  // The release-note link points to the missing file; the INI is still written.
  const std::string report = LnkInfo(u"C:\\ProgramData\\Start Menu\\Programs\\TWYNDOR\\readme.txt.lnk");
  EXPECT_NE(std::string::npos, report.find("C:\\Program Files\\TWYNDOR\\readme.txt")) << report;
  EXPECT_TRUE(Exists(u"C:\\Windows\\twyndor.ini"));
  EXPECT_TRUE(Exists(u"C:\\Program Files\\TWYNDOR\\twyn_alt.bin"));
}

std::vector<uint8_t> MultiString(const std::vector<std::u16string>& strings) {
  std::vector<uint8_t> bytes;
  for (const std::u16string& s : strings) {
    for (const char16_t c : s) {
      bytes.push_back(static_cast<uint8_t>(c));
      bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

TEST_F(InstallTest, PendingDeletionOfTheProgramIsDroppedAndOtherRenamesStay) {
  Start();
  os::HKey key = 0;
  ASSERT_EQ(0u, registry_->RegCreateKeyEx(os::HKEY_LOCAL_MACHINE,
                                          u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                                          os::KEY_ALL_ACCESS, key, nullptr));
  const std::vector<uint8_t> before = MultiString({u"\\??\\C:\\temp\\a.tmp", u"", u"\\??\\C:\\Windows\\SYSTEM32\\twyndor.exe",
                                                   u"", u"\\??\\C:\\x.new", u"!\\??\\C:\\x.dll"});
  ASSERT_EQ(0u, registry_->RegSetValueEx(key, u"PendingFileRenameOperations", os::REG_MULTI_SZ, before.data(),
                                         static_cast<uint32_t>(before.size())));
  Install(Everyone());
  std::vector<uint8_t> after(4096);
  uint32_t type = 0, size = static_cast<uint32_t>(after.size());
  ASSERT_EQ(0u, registry_->RegQueryValueEx(key, u"PendingFileRenameOperations", &type, after.data(), &size));
  after.resize(size);
  EXPECT_EQ(MultiString({u"\\??\\C:\\temp\\a.tmp", u"", u"\\??\\C:\\x.new", u"!\\??\\C:\\x.dll"}), after);
  registry_->RegCloseKey(key);
  EXPECT_TRUE(ui_.boxes.empty());
}

}  // namespace
}  // namespace tw::installer
