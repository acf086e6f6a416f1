// List texts, choosing rows back from list items, the default choice,
// folders the user names and the checks before a job.
#include <atomic>
#include <chrono>
#include <thread>

#include "volume_machine.h"

namespace tw::volumes::testing {
namespace {

// Drives volume selection on a machine built from disk images: list lines go into SelectVolume,
// folder paths into ApplyFolderSpec, and the Validate functions judge the outcome. SetUp has to
// start the machine and scan it before a row or its list line exists. The state under test is
// process-wide (Volumes(), Sides(), core::Options() and others) and Start resets it, so a test
// sets its options after SetUp. Message boxes are collected in ui_.boxes and answered with
// ui_.answer. The last test scans from two threads at once to check that the scans take turns.
class SelectionTest : public VolumeMachineTest {
 protected:
  void SetUp() override {
    Describe();
    Start();
    ScanVolumes(1);
    SetTableCurrent(true);
  }
  // Goes through the row's own list text, as a pick from the list would. Side 0 is the source and
  // side 1 the target; SelectVolume returns 0 on success.
  bool Select(char letter, int side) { return SelectVolume(Row(letter).listLine, side) == 0; }
};

TEST_F(SelectionTest, ListAndReportLinesOfAnOfferedVolume) {
  EXPECT_EQ(Row('C').listLine, u" C: System                   [d:0,p:1]*      12 MiB");
  const std::string& report = Volumes().report;
  const std::string guid = GuidText(Row('C').guid);
  char expected[256];
  // The flags come from the row itself, so this pins the column layout and not the particular flag
  // bits.
  std::snprintf(expected, sizeof expected, " C: {%s}  %-11s %-5s %-15s %-34s %11s (status:0x%08x)\n", guid.c_str(),
                "[d:0,p:1]*", "NTFS", "", "(System)", "     12 MiB", Row('C').flags);
  EXPECT_NE(report.find(expected), std::string::npos) << report;
}

TEST_F(SelectionTest, ShortLabelKeepsHeadAndTailOfLongLabels) {
  // The 30 characters become the first 13, three dots and the last 8, which makes 24.
  EXPECT_EQ(ShortLabel(u"ABCDEFGHIJKLMNOPQRSTUVWXYZ1234"), u"ABCDEFGHIJKLM...WXYZ1234");
  // 23 characters lose only their end: the first 21 stay and no dots are put in.
  EXPECT_EQ(ShortLabel(u"ABCDEFGHIJKLMNOPQRSTUVW"), u"ABCDEFGHIJKLMNOPQRSTU");
  EXPECT_EQ(ShortLabel(u"Data"), u"Data");
}

TEST_F(SelectionTest, UsbStickIsNotOfferedWithTheFlashOptionOff) {
  // SetUp has already scanned with the option at its reset value, so a second scan is needed for
  // the change to show in the rows.
  core::Options().flashScan = 0;
  ScanVolumes(1);
  EXPECT_FALSE(Row('F').flags & kVolSelectable);
  EXPECT_EQ(Row('F').flags & kVolRemovableSeen, kVolRemovableSeen);
  EXPECT_NE(Volumes().report.find(" F: Not selected.  A removable media (e.g., USB-Flash)\n"), std::string::npos);
}

TEST_F(SelectionTest, NumericSlotIsChosenByItsListLineWithItsGuidRoot) {
  // Slots 0 to 25 belong to the letters A to Z, so slot 26 is the first one without a letter and
  // is listed as 1.
  const VolumeEntry& numeric = *Volumes().slots[26];
  ASSERT_EQ(numeric.listLine.substr(0, 4), u" 1: ");
  ASSERT_EQ(SelectVolume(numeric.listLine, 1), 0);
  EXPECT_EQ(Sides().targetRow, &numeric);
  // With no drive letter to name it, the volume's root is built from its GUID.
  EXPECT_EQ(Sides().targetRoot, u"Volume{" + os::Utf8ToUtf16(GuidText(numeric.guid)) + u"}");
  EXPECT_EQ(core::Selection().targetLetter, '1');
}

TEST_F(SelectionTest, AnItemTheTableDoesNotKnowReportsError4321AndRescans) {
  EXPECT_EQ(SelectVolume(u" 7: Nowhere", 0), 1);
  // ASSERT stops the test here, because the next lines index into boxes.
  ASSERT_EQ(ui_.boxes.size(), 2u);
  EXPECT_NE(ui_.boxes[0].text.find(u"for the Source Volume you selected."), std::u16string::npos);
  EXPECT_NE(ui_.boxes[0].text.find(u"Error #4321"), std::u16string::npos);
  EXPECT_EQ(core::Options().diagMode, 1);
  EXPECT_EQ(Sides().diagErrorMarker, 4321u);
  EXPECT_TRUE(TableCurrent());
}

TEST_F(SelectionTest, DefaultsAreTheBootVolumeAndTheFirstOtherSelectable) {
  const DefaultChoice choice = ChooseDefaultVolumes();
  EXPECT_EQ(choice.sourceText, Row('C').listLine);
  EXPECT_EQ(choice.targetText, Row('D').listLine);
  // Same texts in both lists; the numeric slot and unoffered rows stay out.
  for (const std::u16string& text : choice.listTexts) EXPECT_NE(text.substr(0, 4), u" 1: ");
  // The floppy at A: has an earlier slot than C:, so C: in front shows that the floppy is not in
  // the list.
  EXPECT_EQ(choice.listTexts.front(), Row('C').listLine);
}

TEST_F(SelectionTest, FolderSpecsBecomeFolderEntriesOrVolumes) {
  // The path is given without a closing backslash; the folder entry adds it.
  ASSERT_EQ(ApplyFolderSpec(1, u"D:\\backup"), 0);
  EXPECT_EQ(core::Selection().targetFolderKind, 1);
  EXPECT_EQ(FolderEntry(1).listLine, u" [FOLDER] D:\\backup\\");
  EXPECT_EQ(FolderEntry(1).flags, kVolQueried | kVolFolder);
  EXPECT_EQ(FolderEntry(1).driveLetter, 'D');

  // A bare root is the volume itself, so no folder kind is set for the source.
  EXPECT_EQ(ApplyFolderSpec(0, u"E:\\"), 0);
  EXPECT_EQ(core::Selection().sourceFolderKind, 0);

  core::Options().startNow = 1;
  // The doubled backslash inside the path makes it invalid. The refusal also switches startNow
  // off, so a job cannot start by itself with a folder the user did not get.
  EXPECT_EQ(ApplyFolderSpec(0, u"C:\\a\\\\b"), 1);
  EXPECT_EQ(core::Options().startNow, 0);
  // A single box also shows that the two accepted paths above were taken silently.
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_NE(ui_.boxes[0].text.find(u"Invalid Source Folder specified."), std::u16string::npos);
}

class ValidateTest : public SelectionTest {
 protected:
  // A failed ASSERT leaves only this helper, so the calling test would go on with a side not
  // chosen.
  void Choose(char source, char target) {
    ASSERT_TRUE(Select(source, 0));
    ASSERT_TRUE(Select(target, 1));
  }
};

TEST_F(ValidateTest, SourceLabelIsCheckedOnlyWithStart) {
  core::Options().sourceGivenLetter = 'E';
  // E: is labelled BACKUP, so DATA is a mismatch from the start; the validators return an empty
  // text when they have no objection.
  core::Options().sourceLabel = u"DATA";
  Choose('E', 'D');
  EXPECT_EQ(ValidateSource(), u"");  // no /start
  core::Options().startNow = 1;
  EXPECT_EQ(ValidateSource(), u"The Source Volume Label is not as specified.");
  core::Options().sourceGivenLetter = 'D';
  Choose('D', 'E');
  EXPECT_EQ(ValidateSource(), u"");  // "Data" matches "DATA"
}

TEST_F(ValidateTest, EqualSourceAndTargetEndWithExitCode42) {
  Choose('D', 'D');
  // D: is not the boot volume. Setting this keeps the question about that away, so the refusal can
  // only come from the equal sides.
  core::Options().nonSystemClone = 1;
  EXPECT_FALSE(ValidateJob(1));
  EXPECT_EQ(core::Process().exitCode, 42u);
}

TEST_F(ValidateTest, AnAbsentTargetIsRefusedBeforeTheSource) {
  ASSERT_TRUE(Select('C', 0));
  // Choosing a letter that has no volume succeeds. It is ValidateJob that refuses it, with the
  // same code 42 as for equal sides.
  ASSERT_EQ(SelectVolume(u" B: Not present.", 1), 0);
  EXPECT_FALSE(ValidateJob(1));
  EXPECT_EQ(core::Process().exitCode, 42u);
}

TEST_F(ValidateTest, NonBootSourceAsksOnceAndBecomesANonSystemClone) {
  Choose('D', 'E');
  ui_.answer = os::IDYES;
  EXPECT_TRUE(ValidateJob(1));
  EXPECT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].caption, u"TWYNDOR:  Warning");
  EXPECT_EQ(core::Options().nonSystemClone, 1);
  EXPECT_TRUE(Sides().notRunningSystem);
  EXPECT_TRUE(ValidateJob(1));
  EXPECT_EQ(ui_.boxes.size(), 1u);  // /sys0 now set: no second question

  ui_.answer = os::IDNO;
  // The Yes above set this option. It has to go back to 0 or the question would not be asked
  // again.
  core::Options().nonSystemClone = 0;
  EXPECT_FALSE(ValidateJob(1));
  EXPECT_FALSE(Sides().startable);
  // A No from the user stops the job but is not recorded as an error.
  EXPECT_EQ(core::Process().exitCode, 0u);
}

TEST_F(ValidateTest, TheBootVolumeAsTargetAsks) {
  Choose('D', 'C');
  core::Options().nonSystemClone = 0;
  core::Options().operationMode = core::OperationMode::FullVolume;
  ui_.answer = os::IDNO;
  EXPECT_FALSE(ValidateJob(1));  // the non-boot source question gets No
  ui_.boxes.clear();
  // Puts a folder in place of the source volume by hand. That source raises no boot question, so
  // the one box left is the question about the target.
  core::Selection().sourceLetter = '\\';
  Sides().sourceRow = &FolderEntry(0);
  FolderEntry(0).flags = kVolQueried | kVolFolder;
  Sides().sourceRoot = u"E:\\folder\\";
  EXPECT_FALSE(ValidateJob(1));
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_NE(ui_.boxes[0].text.find(u"The target volume you chose is the \"Boot Volume\""), std::u16string::npos);
}

TEST_F(ValidateTest, JobLettersOfFolderAndLetterlessTargets) {
  ASSERT_TRUE(Select('C', 0));
  ASSERT_EQ(ApplyFolderSpec(1, u"D:\\backup\\"), 0);
  EXPECT_EQ(ValidateTarget(), u"");
  EXPECT_EQ(Sides().targetJobLetter, 'D');

  // A backslash stands where a target without a letter would have one. The job letter then no
  // longer follows the folder's D: but becomes C:, which here is both the chosen source and the
  // boot volume.
  core::Selection().targetLetter = '\\';
  EXPECT_EQ(ValidateTarget(), u"");
  EXPECT_EQ(Sides().targetJobLetter, 'C');
}

}  // namespace
}  // namespace tw::volumes::testing

namespace tw::volumes::testing {
namespace {

class ValidateQuestionsTest : public SelectionTest {};

TEST_F(ValidateQuestionsTest, NonSystemCloneAsksNothingAndTheProfileQuestionCanStopTheJob) {
  ASSERT_TRUE(Select('D', 0));
  ASSERT_TRUE(Select('E', 1));
  core::Options().nonSystemClone = 1;  // /sys0
  EXPECT_TRUE(ValidateJob(1));
  EXPECT_TRUE(ui_.boxes.empty());

  // The option that silences the boot question does not silence this one.
  Sides().unusualUserProfile = true;
  ui_.answer = os::IDNO;
  EXPECT_FALSE(ValidateJob(1));
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_NE(ui_.boxes[0].text.find(u"An unusual USERPROFILE setting was detected."), std::u16string::npos);
  // Saving defaults asks none of the start questions.
  EXPECT_TRUE(ValidateJob(0));
  EXPECT_EQ(ui_.boxes.size(), 1u);
}

std::atomic<int> g_inside{0};
std::atomic<int> g_overlaps{0};
std::atomic<int> g_calls{0};

// fetch_add returns the count before the call, so anything but 0 means another scan is inside at
// this moment. The sleep holds the gap open long enough for a second scan to run into it, and
// returning false makes the scan retry.
bool SlowLocator() {
  if (g_inside.fetch_add(1) != 0) ++g_overlaps;
  ++g_calls;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  --g_inside;
  return false;
}

TEST_F(ValidateQuestionsTest, ScansStartedTogetherRunOneAfterTheOther) {
  core::Windows().versionWord = core::VersionWord(10, 0, 19045);
  SetSystemVolumeLocator(&SlowLocator);
  // The counter outlives the test, so a repeated run in the same process has to start from zero.
  g_calls = 0;
  std::thread second([] { ScanVolumes(1); });
  ScanVolumes(1);
  // The join comes before the locator is taken away, or the second scan could lose it halfway and
  // the call count would fall short. It also makes the table readable without a race.
  second.join();
  SetSystemVolumeLocator(nullptr);
  EXPECT_EQ(g_overlaps.load(), 0);
  EXPECT_EQ(g_calls.load(), 8);  // each scan: one search and three retries, finding nothing
  EXPECT_EQ(Volumes().systemVolumeSentence,
            "\n    Failed to determine the \"System Volume\" (where the system boot started) .\n");
}

}  // namespace
}  // namespace tw::volumes::testing
