// Job size, progress bar, timer texts, keep-awake, statistics samples and
// the throttle, on the simulated machine.
#include <regex>
#include <string>

#include "host_clone_fixture.h"

namespace tw::clone::testing {
namespace {

class ProgressTest : public CloneTest {
 protected:
  // Local time, the clock the job start time is kept in here. Subtracting ticks from it and
  // storing the result as the start makes a job look older, so no case has to wait.
  os::FileTime LocalNow() {
    os::SystemTime now;
    os::system().GetLocalTime(now);
    os::FileTime time = 0;
    os::SystemTimeToFileTime(now, time);
    return time;
  }
};

TEST_F(ProgressTest, VolumeJobSizeIsUsedSpaceLessPagingAndHibernationFiles) {
  builder_.File(u"C:\\data.bin", std::string(5'000'000, 'd'));
  builder_.File(u"C:\\pagefile.sys", std::string(3'000'000, 'p'));
  builder_.File(u"C:\\Windows\\hiberfil.sys", std::string(2'000'000, 'h'));  // not in the root
  Start();
  core::Selection().sourceLetter = 'C';
  uint64_t total = 0, totalFree = 0;
  ASSERT_EQ(os::files().GetDiskFreeSpaceEx(u"C:\\", nullptr, &total, &totalFree), os::ERROR_SUCCESS);
  const uint64_t used = total - totalFree;
  // Makes sure the simulated volume counts the three files at all, before the difference is looked
  // at.
  ASSERT_GE(used, 10'000'000u);

  for (const auto mode : {core::OperationMode::FullVolume, core::OperationMode::IncrementalVolume}) {
    core::Options().operationMode = mode;
    Statistics().doneSpace = 123;
    EstimateJobSize();
    // Only the 3,000,000 bytes of the root's pagefile.sys come off, as the space they occupy: 46
    // times 65,536 is 3,014,656. The hiberfil.sys below Windows stays in the size.
    EXPECT_EQ(JobSize(), used - 3'014'656);  // pagefile.sys rounded up to the space unit
    EXPECT_EQ(MilestoneStep(), JobSize() / 10);
    EXPECT_EQ(Statistics().doneSpace, 0u);
  }
}

TEST_F(ProgressTest, SmallVolumeStillGetsTheMinimumJobSize) {
  builder_.File(u"C:\\tiny.txt", "x");
  Start();
  core::Selection().sourceLetter = 'C';
  core::Options().operationMode = core::OperationMode::FullVolume;
  EstimateJobSize();
  EXPECT_EQ(JobSize(), 1'000'000u);
  // The lower limit also applies to a size that is set directly, so a percentage has no zero to
  // divide by.
  SetJobSize(0);
  EXPECT_EQ(JobSize(), 1'000'000u);
}

TEST_F(ProgressTest, WindowsFolderJobsEstimateByRunningVersion) {
  Start();
  // The estimate does not rise steadily with the version: 5.2 has 100,000,000,000, 6.0 only a
  // tenth of that, and 6.1 the large figure again. The rows pin these steps.
  const struct {
    int familyNT;
    uint32_t major, minor, build;
    uint64_t windowsFolder;
  } cases[] = {
      {0, 4, 90, 3000, 100'000'000},
      {1, 4, 0, 1381, 100'000'000},
      {1, 5, 0, 2195, 1'000'000'000},
      {1, 5, 1, 2600, 1'000'000'000},
      {1, 5, 2, 3790, 100'000'000'000},
      {1, 6, 0, 6002, 10'000'000'000},
      {1, 6, 1, 7601, 100'000'000'000},
      {1, 10, 0, 19045, 100'000'000'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.major << "." << c.minor << "." << c.build);
    core::ResetWindows();
    core::Windows().familyNT = c.familyNT;
    core::Windows().versionWord = core::VersionWord(c.major, c.minor, c.build);
    core::Options().operationMode = core::OperationMode::WindowsFolder;
    EstimateJobSize();
    EXPECT_EQ(JobSize(), c.windowsFolder);
    core::Options().operationMode = core::OperationMode::KeyFolders;
    EstimateJobSize();
    EXPECT_EQ(JobSize(), 2 * c.windowsFolder);
  }
  core::ResetWindows();
}

TEST_F(ProgressTest, BarFollowsDoneSpaceOnlyOnAPageThatCarriesIt) {
  Start();
  SetJobSize(9'000'000);
  Statistics().doneSpace = 4'500'000;
  UpdateProgressBar();
  // A page without the bar: the update that follows must send nothing. Three updates thus leave
  // two messages.
  SetProgressPage(0x2000, false);
  UpdateProgressBar();
  SetProgressPage(0x2000, true);
  Statistics().doneSpace = 9'000'000;
  UpdateProgressBar();

  const auto messages = ui_->DlgMessages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].dialog, kMainWindow);
  EXPECT_EQ(messages[0].control, kProgressBarControl);
  EXPECT_EQ(messages[0].message, os::PBM_SETPOS);
  EXPECT_EQ(messages[0].wParam, 4500u);
  EXPECT_EQ(messages[1].dialog, 0x2000u);
  EXPECT_EQ(messages[1].wParam, 9000u);
}

TEST_F(ProgressTest, TickShowsTheTextsAndAsksToStayAwakeByMode) {
  const struct {
    int32_t stayAwake;
    std::vector<uint32_t> calls;
  } cases[] = {{0, {}}, {1, {0x80000041}}, {2, {0x80000003}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stayAwake);
    Start();
    core::Options().stayAwake = c.stayAwake;
    SetJobSize(10'000'000);
    SetJobStartTime(LocalNow() - 10 * os::kTicksPerSecond);
    ProgressTick();
    EXPECT_EQ(system_->ExecutionStateCalls(), c.calls);
    EXPECT_EQ(ui_->DlgItemText(kMainWindow, kPercentControl), u"Est.  0.0%");
    // Only the first 17 characters, up to the minutes, are compared; the seconds depend on how
    // long the case takes.
    EXPECT_EQ(ui_->DlgItemText(kMainWindow, kElapsedControl).substr(0, 17), u"Elapsed :  0 min ");
    // Nothing is done yet, so there is no rate to work out an end from, and the field stays empty.
    EXPECT_EQ(ui_->DlgItemText(kMainWindow, kEstimatedEndControl), u"");
    EXPECT_EQ(ui_->DlgItemTextCount(kMainWindow, kRemainingControl), 1u);

    Statistics().doneSpace = 5'000'000;
    ProgressTick();
    EXPECT_EQ(ui_->DlgItemText(kMainWindow, kPercentControl), u"Est. 50.0%");
    EXPECT_EQ(ui_->DlgItemText(kMainWindow, kEstimatedEndControl).substr(0, 9), u"Est.End: ");
    // The request is made again on each tick: two ticks, twice the calls. Mode 0 makes none.
    EXPECT_EQ(system_->ExecutionStateCalls().size(), 2 * c.calls.size());
  }
}

TEST_F(ProgressTest, StatisticsSamplesComeEveryMinuteThenFasterNearTheEnd) {
  Start();
  Parse(u"/stats");
  OpenJobOutputs();
  SetJobSize(10'000'000);
  Statistics().doneSpace = 1'000'000;
  // Moves the start back instead of waiting. Samples are due at whole minutes of elapsed time, not
  // 60 seconds after the last one: the sample at 30 is followed by one at 61, while 100, 39
  // seconds later, brings none.
  auto tickAt = [&](uint64_t elapsedSeconds) {
    SetJobStartTime(LocalNow() - elapsedSeconds * os::kTicksPerSecond);
    ProgressTick();
  };
  tickAt(30);   // first sample at once
  tickAt(31);   // next one after a minute
  tickAt(61);   // sample 2; below 60% the interval stays a minute
  tickAt(100);
  Statistics().doneSpace = 9'600'000;
  tickAt(121);  // sample 3; from 95% on every second
  tickAt(122);  // sample 4
  CloseJobOutputs();

  const std::string text = Text(kStatsPath);
  const std::regex sample(
      "### Elapsed :  [0-9] min [0-9]{2} sec, Est\\.[ 0-9]{3}\\.[0-9]%, Est\\.End: [0-9:]{8}, "
      " *[0-9]+ min [0-9]{2} sec\n");
  size_t count = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), sample); it != std::sregex_iterator();
       ++it)
    ++count;
  // The samples at 30, 61, 121 and 122 seconds; the ticks at 31 and 100 fall between.
  EXPECT_EQ(count, 4u) << text;
  EXPECT_EQ(text.find("### Elapsed :  0 min 3"), 0u) << text;
}

TEST_F(ProgressTest, DoneAndStartTexts) {
  Start();
  SetJobStartTime(Local(2026, 3, 14, 9, 30, 10));
  ShowStartTime();
  ProgressDone();
  EXPECT_EQ(ui_->DlgItemText(kMainWindow, kStartTimeControl), u"Start: 09:30:10");
  EXPECT_EQ(ui_->DlgItemText(kMainWindow, kPercentControl), u"100.0%");
  // Only the label is compared, since the end time comes from the running clock.
  EXPECT_EQ(ui_->DlgItemText(kMainWindow, kEstimatedEndControl).substr(0, 11), u"      End: ");
  EXPECT_EQ(ui_->DlgItemText(kMainWindow, kRemainingControl), u"0 min 00 sec");
}

TEST_F(ProgressTest, ThrottleSleepsByTheLevelTable) {
  Start();
  const struct {
    int32_t level;
    int entries, copyCalls, copies;
    uint32_t dirSleeps, copySleeps, afterSleeps;
    IdleTableRow row;
  } cases[] = {
      {0, 50, 50, 3, 0, 0, 0, {0, 0, 0}},
      {1, 641, 81, 2, 3, 3, 2, {320, 40, 0}},
      {7, 33, 9, 1, 3, 3, 1, {16, 4, 2}},
      {10, 5, 5, 2, 5, 5, 2, {1, 1, 16}},
      {500, 5, 5, 1, 5, 5, 1, {1, 1, 16}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    // The counts must start afresh for each row, because the first call of a kind is one that
    // sleeps.
    ResetProgress();
    ResetStatistics();
    SetIdleLevel(c.level);
    // The level is kept as given, even 500, though its table values are those of level 10; a
    // negative level becomes 0.
    EXPECT_EQ(IdleLevel(), c.level);
    const IdleTableRow row = IdleValues();
    EXPECT_EQ(row.entriesPerSleep, c.row.entriesPerSleep);
    EXPECT_EQ(row.copyCallsPerSleep, c.row.copyCallsPerSleep);
    EXPECT_EQ(row.sleepAfterCopyMs, c.row.sleepAfterCopyMs);
    // The first call sleeps and then every nth after it. At level 1, n is 320 for entries, so
    // calls 1, 321 and 641 sleep, three in all; for copy calls n is 40, and calls 1, 41 and 81
    // sleep.
    for (int i = 0; i < c.entries; ++i) IdleThrottle(IdleKind::PerEntry);
    for (int i = 0; i < c.copyCalls; ++i) IdleThrottle(IdleKind::DuringCopy);
    for (int i = 0; i < c.copies; ++i) IdleThrottle(IdleKind::AfterCopy);
    EXPECT_EQ(Statistics().idleDirIteration, c.dirSleeps);
    EXPECT_EQ(Statistics().idleDuringCopy, c.copySleeps);
    // A sleep after a copy is counted even at 0 ms, as level 1 shows with two copies and a count
    // of two. Level 0 counts none.
    EXPECT_EQ(Statistics().idleAfterCopy, c.afterSleeps);
  }
  SetIdleLevel(-3);
  EXPECT_EQ(IdleLevel(), 0);
  EXPECT_EQ(IdleValues().entriesPerSleep, 0u);
}

}  // namespace
}  // namespace tw::clone::testing
