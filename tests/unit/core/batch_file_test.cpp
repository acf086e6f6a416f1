// The command line rebuilt from a job, the batch file and its desktop
// shortcut, on the simulated machine. lnkinfo reads the shortcut back.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "core/batch_file.h"
#include "core/job_options.h"
#include "core/process_state.h"
#include "core/startup.h"
#include "options_fixture.h"
#include "runtime_fixture.h"

namespace tw::core {
namespace {

constexpr char kProgram[] = "C:\\Windows\\system32\\twyndor.exe";

class BatchFileTest : public testing::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    platform_.reset();
    platform_.emplace(os::Platform{files_.get(), &registry_, system_.get(), &ui_});
    Process().programFileA = kProgram;
    Process().systemFolder = u"C:\\Windows\\system32";
    ASSERT_EQ(0, EnsureFolder(u"C:\\Windows\\system32", true));
    ASSERT_EQ(0, EnsureFolder(u"C:\\Jobs", true));
    system_->SetEnvironmentVariable(u"PUBLIC", nullptr);
    system_->SetEnvironmentVariable(u"ALLUSERSPROFILE", nullptr);
  }
  void VolumeJob(char source, char target) {
    Selection().sourceLetter = source;
    Selection().targetLetter = target;
  }
  // What the program's own parser makes of a mode 2 line (the arguments).
  void ParseBack(const std::string& arguments) {
    ResetOptions();
    ResetSelection();
    ASSERT_EQ(kParseOk, ParseOptionString(kCommandLinePass, std::u16string(arguments.begin(), arguments.end())));
  }
  std::string HostText(const std::u16string& path) {
    std::ifstream in(builder_.HostPath(path), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  testing::MapRegistry registry_;
};

TEST_F(BatchFileTest, VolumeJobWithBothLabelsGivesTheSwitchesInTheirOrder) {
  VolumeJob('C', 'D');
  const SelectedLabels labels{u"System", u"Backup"};
  const std::string switches =
      "C: D: /sv:\"System\" /tv:\"Backup\" /backup2 /hyper0 /ni:0 /debug0";
  EXPECT_EQ(std::string(kProgram) + "  " + switches, BuildCommandLine(0, labels));
  EXPECT_EQ(std::string(kProgram) + "  " + switches + " /start", BuildCommandLine(1, labels));
  EXPECT_EQ(switches + " /start", BuildCommandLine(2, labels));
  Options().startNow = 1;
  EXPECT_EQ(std::string(kProgram) + "  " + switches + " /start", BuildCommandLine(0, labels));

  // Rows without labels give no label switches; a program path with a
  // blank is quoted.
  Process().programFileA = "C:\\Program Files\\twyndor.exe";
  EXPECT_EQ("\"C:\\Program Files\\twyndor.exe\"  C: D: /backup2 /hyper0 /ni:0 /debug0 /start",
            BuildCommandLine(1, {}));
}

TEST_F(BatchFileTest, EverySwitchOfTheJobComesBackThroughTheParser) {
  Selection().sourceLetter = 'C';
  Selection().targetLetter = 'E';
  Selection().targetFolderKind = 1;
  Selection().targetFolderPath = u"E:\\My Backups\\Daily run\\";
  JobOptions& o = Options();
  o.operationMode = OperationMode::FullVolume;
  o.hyperSync = 1;
  o.idleCycles = 250;
  o.logOn = 1;
  o.logLevel = 13;
  ApplyLogOption(false);
  o.debugFile = 1;
  o.nonSystemClone = 1;
  o.wallpaper = 1;
  o.fixSecurity = 1;
  o.skipReserve = 1;
  o.endAction = 2;
  o.hyperTest = 1;
  o.stayAwake = 0;
  const SelectedLabels labels{u"Win 7 & more", u"a|b<c>d^e"};
  const std::string arguments = BuildCommandLine(2, labels);
  EXPECT_EQ("C: \"E:\\My Backups\\Daily run\\\" /sv:\"Win 7 & more\" /tv:\"a|b<c>d^e\" /backup1 "
            "/hyper /ni:250 /log:13 /debug /sys0 /wp /sd /reserve /shutdown /hytst /sa0 /start",
            arguments);

  const JobOptions before = o;
  ParseBack(arguments);
  const JobOptions& after = Options();
  EXPECT_EQ(u"C:", after.sourceSpec);
  EXPECT_EQ(u"E:\\My Backups\\Daily run\\", after.targetSpec);
  EXPECT_EQ(u"Win 7 & more", after.sourceLabel);
  EXPECT_EQ(u"a|b<c>d^e", after.targetLabel);
  EXPECT_EQ(before.operationMode, after.operationMode);
  EXPECT_EQ(before.hyperSync, after.hyperSync);
  EXPECT_EQ(before.idleCycles, after.idleCycles);
  EXPECT_EQ(before.logLevel, after.logLevel);
  EXPECT_EQ(before.debugFile, after.debugFile);
  EXPECT_EQ(before.nonSystemClone, after.nonSystemClone);
  EXPECT_EQ(before.wallpaper, after.wallpaper);
  EXPECT_EQ(before.fixSecurity, after.fixSecurity);
  EXPECT_EQ(before.skipReserve, after.skipReserve);
  EXPECT_EQ(before.endAction, after.endAction);
  EXPECT_EQ(before.hyperTest, after.hyperTest);
  EXPECT_EQ(0, after.stayAwake);
  EXPECT_EQ(1, after.startNow);

  Options().stayAwake = 2;
  EXPECT_NE(std::string::npos, BuildCommandLine(2, {}).find(" /sa2 /start"));
  Options().stayAwake = 1;
  EXPECT_EQ(std::string::npos, BuildCommandLine(2, {}).find("/sa"));
}

TEST_F(BatchFileTest, BatchFileDoublesPercentSignsAndAddsThePauseWhenAsked) {
  VolumeJob('C', 'D');
  const std::u16string path = u"C:\\Windows\\system32\\Run_Twyndor.BAT";
  EXPECT_EQ(path, DefaultBatchPath());
  ASSERT_EQ(0, CreateBatchFile({path, true, false}, {u"50%OFF", u"%PATH%"}));
  EXPECT_EQ(std::string(kProgram) +
                "  C: D: /sv:\"50%%OFF\" /tv:\"%%PATH%%\" /backup2 /hyper0 /ni:0 /debug0 /start\n"
                "pause\n",
            HostText(path));
  ASSERT_EQ(1u, ui_.boxes.size());
  EXPECT_EQ(u"TWYNDOR Batch File Created", ui_.boxes[0].caption);
  EXPECT_NE(std::u16string::npos, ui_.boxes[0].text.find(path));

  ASSERT_EQ(0, CreateBatchFile({path, false, false}, {}));
  EXPECT_EQ(std::string(kProgram) + "  C: D: /backup2 /hyper0 /ni:0 /debug0 /start\n", HostText(path));
}

TEST_F(BatchFileTest, LabelOrFolderThatWouldEndTheQuotingIsRefusedAndNothingIsWritten) {
  const std::u16string path = u"C:\\Run.bat";
  VolumeJob('C', 'D');
  for (const SelectedLabels& labels : {SelectedLabels{u"a\" & del x & \"", u""},
                                       SelectedLabels{u"", u"line\r\ndel x"}}) {
    ui_.boxes.clear();
    EXPECT_EQ(1, CreateBatchFile({path, false, true}, labels));
    ASSERT_EQ(1u, ui_.boxes.size());
    EXPECT_EQ(u"TWYNDOR Error", ui_.boxes[0].caption);
    uint32_t attributes = 0;
    EXPECT_NE(0u, files_->GetFileAttributes(path.c_str(), attributes));
  }
}

TEST_F(BatchFileTest, WithoutPublicOrAllUsersProfileNoShortcutAndNoError) {
  VolumeJob('C', 'D');
  ASSERT_EQ(0, CreateBatchFile({u"C:\\Run.bat", false, true}, {}));
  ASSERT_EQ(1u, ui_.boxes.size());
  EXPECT_EQ(u"TWYNDOR Batch File Created", ui_.boxes[0].caption);
  uint32_t attributes = 0;
  EXPECT_NE(0u, files_->GetFileAttributes(u"C:\\Desktop", attributes));
}

// lnkinfo's report of a link file, one "Name : value" a line.
std::string LnkInfo(const std::filesystem::path& file) {
  const std::string command = "lnkinfo '" + file.string() + "' 2>&1";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 512> buffer;
    while (fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
    pclose(pipe);
  }
  return out;
}

TEST_F(BatchFileTest, ShortcutOnTheCommonDesktopReadsBackWithLnkinfo) {
  VolumeJob('C', 'D');
  for (const char16_t* variable : {u"ALLUSERSPROFILE", u"PUBLIC"}) {
    system_->SetEnvironmentVariable(variable, variable == std::u16string(u"PUBLIC")
                                                  ? u"C:\\Users\\Public" : u"C:\\ProgramData");
    const std::u16string folder = variable == std::u16string(u"PUBLIC") ? u"C:\\Users\\Public\\Desktop"
                                                                         : u"C:\\ProgramData\\Desktop";
    ASSERT_EQ(0, CreateBatchFile({u"C:\\Jobs\\Nightly.BAT", false, true}, {}));
    const std::string report = LnkInfo(builder_.HostPath(folder + u"\\Nightly.BAT.lnk"));
    SCOPED_TRACE(report);
    EXPECT_NE(std::string::npos, report.find("Local path\t\t\t: C:\\Jobs\\Nightly.BAT"));
    EXPECT_NE(std::string::npos, report.find("Description\t\t\t: This script runs Twyndor."));
    EXPECT_NE(std::string::npos, report.find(std::string("Icon location\t\t\t: ") + kProgram));
  }
}

}  // namespace
}  // namespace tw::core
