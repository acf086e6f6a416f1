// The batch-file and scheduled-task dialogs' steps on the simulated machine:
// the window's settings and lists read through the hooks the main window
// fills, the chosen rows' labels, and what the script and the task get.
#include <fstream>
#include <sstream>

#include "core/process_state.h"
#include "core/startup.h"
#include "ui/batch_tools.h"
#include "volume_machine.h"

namespace tw::ui {
namespace {

using volumes::testing::VolumeMachineTest;

constexpr char kProgram[] = "C:\\Windows\\system32\\twyndor.exe";
constexpr char16_t kBatch[] = u"C:\\Windows\\system32\\Run_Twyndor.BAT";

// What the main window's two readers do: the settings controls into the
// options, the lists' chosen texts through SelectVolume.
struct WindowStandIn {
  static inline std::u16string sourceText;
  static inline std::u16string targetText;
  static inline bool hyperSyncBox = false;
  static void ReadSettings() { core::Options().hyperSync = hyperSyncBox ? 1 : 0; }
  static void ReadSelections() {
    if (!sourceText.empty()) volumes::SelectVolume(sourceText, 0);
    if (!targetText.empty()) volumes::SelectVolume(targetText, 1);
  }
};

class BatchToolsTest : public VolumeMachineTest {
 protected:
  void SetUp() override {
    Describe();
    builder_.Folder(u"C:\\Windows\\system32");
    builder_.Folder(u"D:\\Nightly 50%");
    Start();
    volumes::ScanVolumes(1);
    volumes::SetTableCurrent(true);
    core::Process().programFileA = kProgram;
    core::Process().windowsFolderA = "C:\\Windows";
    core::Process().systemFolder = u"C:\\Windows\\system32";
    core::Windows().atLeast523791 = 1;
    system_->SetEnvironmentVariable(u"PUBLIC", nullptr);
    system_->SetEnvironmentVariable(u"ALLUSERSPROFILE", nullptr);
    WindowStandIn::sourceText.clear();
    WindowStandIn::targetText.clear();
    WindowStandIn::hyperSyncBox = false;
    volumes::Hooks().readDialogSettings = WindowStandIn::ReadSettings;
    volumes::Hooks().readSelections = WindowStandIn::ReadSelections;
  }
  // The lists' choice of two volumes, as start-up leaves the letters.
  void ChooseVolumes(char source, char target) {
    WindowStandIn::sourceText = Row(source).listLine;
    WindowStandIn::targetText = Row(target).listLine;
  }
  std::string FileText(const std::u16string& path) {
    std::ifstream in(builder_.HostPath(path), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool Exists(const std::u16string& path) {
    uint32_t attributes = 0;
    return files_->GetFileAttributes(path.c_str(), attributes) == os::ERROR_SUCCESS;
  }
};

TEST_F(BatchToolsTest, ScriptCarriesTheWindowsSettingsAndTheChosenRowsLabels) {
  ChooseVolumes('C', 'D');
  WindowStandIn::hyperSyncBox = true;
  ASSERT_EQ(0, SaveBatchFile({kBatch, true, false}));
  EXPECT_EQ(std::string(kProgram) +
                "  C: D: /sv:\"System\" /tv:\"Data\" /backup2 /hyper /ni:0 /debug0 /start\npause\n",
            FileText(kBatch));
  ASSERT_EQ(1u, ui_.boxes.size());
  EXPECT_EQ(u"TWYNDOR Batch File Created", ui_.boxes[0].caption);

  // A row without a label gives no label switch.
  ChooseVolumes('C', 'F');
  WindowStandIn::hyperSyncBox = false;
  ASSERT_EQ(0, SaveBatchFile({kBatch, false, false}));
  EXPECT_EQ(std::string(kProgram) + "  C: F: /sv:\"System\" /backup2 /hyper0 /ni:0 /debug0 /start\n",
            FileText(kBatch));
}

TEST_F(BatchToolsTest, FolderTargetWithBlankAndPercentIsQuotedAndDoubledForCmd) {
  // First a script to volume E:, then the folder dialog names a folder on
  // D: for the target: the script names that folder on its own drive.
  ChooseVolumes('C', 'E');
  ASSERT_EQ(0, SaveBatchFile({kBatch, false, false}));
  ASSERT_EQ(0, volumes::ApplyFolderSpec(1, u"D:\\Nightly 50%"));
  WindowStandIn::targetText = volumes::FolderEntry(1).listLine;
  ASSERT_EQ(0, SaveBatchFile({kBatch, false, false}));
  const std::string text = FileText(kBatch);
  EXPECT_NE(std::string::npos, text.find("  C: \"D:\\Nightly 50%%\\\" /sv:\"System\"")) << text;
  EXPECT_EQ(std::string::npos, text.find("50%\\")) << text;
}

TEST_F(BatchToolsTest, ALabelWithAQuoteIsRefusedForTheScriptAndTheTask) {
  // A label may hold a double quote; in the script it would end the quoting
  // and the rest of the label would run as a command.
  volumes::Volumes().slots['D' - 'A']->label = u"Say \"hi\" & del x";
  ChooseVolumes('C', 'D');
  EXPECT_EQ(1, SaveBatchFile({kBatch, false, true}));
  EXPECT_FALSE(Exists(kBatch)) << FileText(kBatch);
  ASSERT_EQ(1u, ui_.boxes.size());
  EXPECT_EQ(u"TWYNDOR Error", ui_.boxes[0].caption);
  // The task's arguments are parsed again when it runs: refused as well.
  ui_.boxes.clear();
  EXPECT_FALSE(PrepareScheduledTask().has_value());
  ASSERT_EQ(1u, ui_.boxes.size());
  EXPECT_EQ(u"TWYNDOR Error", ui_.boxes[0].caption);
  EXPECT_NE(std::u16string::npos, ui_.boxes[0].text.find(u"Say \"hi\" & del x"));
}

TEST_F(BatchToolsTest, NoVolumeOrFolderChosenForASideWritesNoScript) {
  // Nothing offered in the lists (as under Wine without folders): a script
  // without a target would clone onto whatever the defaults pick.
  for (const std::u16string& source : {std::u16string(), Row('C').listLine}) {
    ui_.boxes.clear();
    WindowStandIn::sourceText = source;
    EXPECT_EQ(1, SaveBatchFile({kBatch, false, false}));
    EXPECT_FALSE(Exists(kBatch));
    ASSERT_EQ(1u, ui_.boxes.size());
    EXPECT_EQ(u"TWYNDOR:  Make Batch File", ui_.boxes[0].caption);
    EXPECT_EQ(kSidesNotSetText, ui_.boxes[0].text);
  }
  // An empty path box is refused as well.
  ChooseVolumes('C', 'D');
  ui_.boxes.clear();
  EXPECT_EQ(1, SaveBatchFile({u"", false, false}));
  ASSERT_EQ(1u, ui_.boxes.size());
  EXPECT_EQ(u"TWYNDOR Error", ui_.boxes[0].caption);
}

TEST_F(BatchToolsTest, TaskGetsTheArgumentsOnLaterWindowsAndTheWholeLineBefore) {
  ChooseVolumes('C', 'D');
  const std::string switches = "C: D: /sv:\"System\" /tv:\"Data\" /backup2 /hyper0 /ni:0 /debug0 /start";
  std::optional<core::ScheduledTaskTexts> texts = PrepareScheduledTask();
  ASSERT_TRUE(texts.has_value());
  EXPECT_EQ(kProgram, texts->programFile);
  EXPECT_EQ(switches, texts->arguments);
  EXPECT_TRUE(ui_.boxes.empty());
  // The task scheduler does not go through cmd.exe: no doubling there.
  ASSERT_EQ(0, volumes::ApplyFolderSpec(1, u"D:\\Nightly 50%"));
  WindowStandIn::targetText = volumes::FolderEntry(1).listLine;
  texts = PrepareScheduledTask();
  ASSERT_TRUE(texts.has_value());
  EXPECT_NE(std::string::npos, texts->arguments.find("C: \"D:\\Nightly 50%\\\" ")) << texts->arguments;

  core::Windows().atLeast523791 = 0;
  WindowStandIn::targetText = Row('D').listLine;
  volumes::FolderEntry(1) = volumes::VolumeEntry{};
  core::Selection().targetFolderKind = 0;
  texts = PrepareScheduledTask();
  ASSERT_TRUE(texts.has_value());
  EXPECT_EQ(std::string(kProgram) + "  " + switches, texts->arguments);
}

TEST_F(BatchToolsTest, TaskWithoutBothSidesShowsTheBoxAndNoDialog) {
  // Nothing chosen at all; then a source folder that is gone by now.
  for (int round = 0; round < 2; ++round) {
    ui_.boxes.clear();
    if (round == 1) {
      ChooseVolumes('C', 'D');
      ASSERT_EQ(0, volumes::ApplyFolderSpec(0, u"D:\\Gone"));
      WindowStandIn::sourceText = volumes::FolderEntry(0).listLine;
    }
    EXPECT_FALSE(PrepareScheduledTask().has_value());
    ASSERT_EQ(1u, ui_.boxes.size());
    EXPECT_EQ(u"TWYNDOR:  Schedule Task", ui_.boxes[0].caption);
    EXPECT_EQ(u"Make sure both the Source Volume and\nthe Target volume are set correctly.", ui_.boxes[0].text);
  }
}

TEST_F(BatchToolsTest, SchedulerIsTheConsoleOnLaterWindowsAndTheControlPanelBefore) {
  const SchedulerCommand later = TaskSchedulerCommand();
  EXPECT_EQ("MMC.EXE", later.program);
  EXPECT_EQ("C:\\Windows\\system32\\taskschd.msc", later.arguments);
  core::Windows().atLeast523791 = 0;
  const SchedulerCommand earlier = TaskSchedulerCommand();
  EXPECT_EQ("CONTROL.EXE", earlier.program);
  EXPECT_EQ("schedtasks", earlier.arguments);
}

}  // namespace
}  // namespace tw::ui
