// The job driver on small trees of the simulated machine: which trees each
// mode walks, the job-wide state it sets, its window texts, /demo, and the
// archive-folder copy.
#include <gtest/gtest.h>

#include "clone/job_driver.h"
#include "host_copy_fixture.h"

namespace tw::clone::testing {
namespace {

using core::OperationMode;

// Runs the copy phase from a request, which names the roots, the mode and the options, and checks
// what it leaves in the trees, the log, the walk state and the window. A test lays out E: and D:,
// adjusts the standard request and drives the phase, or the archive copy that follows it, between
// opening and closing the outputs. Several tests run more than once on the same machine, so a
// later run starts from the trees the earlier one left unless the test clears them.
class JobDriverTest : public CopyJobTest {
 protected:
  // The base is a volume job between bare drive roots without a trailing backslash. Folder jobs
  // pass false and then replace both roots.
  static CopyPhaseRequest Request(OperationMode mode, bool volume = true) {
    CopyPhaseRequest r;
    r.sourceRoot = u"E:";
    r.targetRoot = u"D:";
    r.mode = mode;
    r.volumeJob = volume;
    r.vistaOrLater = true;
    return r;
  }

  // RunCopyPhase with the log on; its result.
  int Drive(const CopyPhaseRequest& request, const char16_t* switches = u"/log:15") {
    // Tests that must set something after the outputs are open and before the phase starts, such
    // as the stop flag or the start time, spell out these three steps themselves.
    OpenOutputs(switches);
    const int r = RunCopyPhase(request);
    CloseOutputs();
    return r;
  }
  int Archive(const CopyPhaseRequest& request) {
    OpenOutputs(u"/log:15");
    const int r = CopyArchiveFolder(request);
    CloseOutputs();
    return r;
  }

  // A file put on the machine after it was built.
  void Write(std::u16string_view path, std::string_view text) {
    const auto host = builder_.HostPath(path);
    // Restore points bring new folders with them, so missing parents are made first. An existing
    // file is truncated, and its times are left to the host's clock instead of being set to a
    // fixed value.
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary | std::ios::trunc) << text;
  }

  std::u16string Title() const { return ui_->DlgItemText(kMainWindow, kStepTitleControl); }
};

TEST_F(JobDriverTest, WindowsFolderModeOnAVolumeWalksOnlyTheWindowsFolder) {
  Put(u"E:\\top.txt", "top");
  Put(u"E:\\Other\\o.txt", "other");
  Put(u"E:\\Windows\\a.dll", "a");
  Put(u"E:\\Windows\\System32\\k.dll", "k");
  // One extra on each side of the border: this one lies outside the walked folder and must stay,
  // while old.dll inside it must be deleted.
  Put(u"D:\\extra.txt", "extra");
  Put(u"D:\\Windows\\old.dll", "old");

  EXPECT_EQ(Drive(Request(OperationMode::WindowsFolder)), 0);

  EXPECT_FALSE(Exists(u"D:\\top.txt"));
  EXPECT_FALSE(Exists(u"D:\\Other"));
  EXPECT_EQ(Read(u"D:\\extra.txt"), "extra");
  EXPECT_EQ(Read(u"D:\\Windows\\a.dll"), "a");
  EXPECT_EQ(Read(u"D:\\Windows\\System32\\k.dll"), "k");
  EXPECT_FALSE(Exists(u"D:\\Windows\\old.dll"));
  EXPECT_TRUE(Keyed("D:\\Windows\\old.dll", "del-x"));
  EXPECT_EQ(Title(), u" Step 1  ( Incremental backup from the Windows folder )  Copying files ... ");
  ExpectSourceUnchanged();
}

TEST_F(JobDriverTest, KeyFoldersWalkWindowsThenProfilesAndCopyExclusionSkipsEveryProfile) {
  Put(u"E:\\top.txt", "top");
  Put(u"E:\\Windows\\w.txt", "w");
  Put(u"E:\\Windows\\$hf_mig$\\h.txt", "h");
  Put(u"E:\\Users\\u.txt", "u");
  Put(u"E:\\Users\\Bob\\b.txt", "b");
  Put(u"E:\\Other\\o.txt", "o");

  struct Case {
    bool copyExclusion;
    bool profileCopied;
    bool dollarCopied;
  };
  // Without the exclusion, Bob's profile and the $hf_mig$ folder are copied; with it, both are
  // left out. Files lying directly in Windows and Users are copied either way.
  for (const Case c : {Case{false, true, true}, Case{true, false, false}}) {
    SCOPED_TRACE(c.copyExclusion);
    CopyPhaseRequest request = Request(OperationMode::KeyFolders);
    request.copyExclusion = c.copyExclusion;
    EXPECT_EQ(Drive(request), 0);
    EXPECT_EQ(Read(u"D:\\Windows\\w.txt"), "w");
    EXPECT_EQ(Read(u"D:\\Users\\u.txt"), "u");
    EXPECT_EQ(Exists(u"D:\\Users\\Bob\\b.txt"), c.profileCopied);
    EXPECT_EQ(Exists(u"D:\\Windows\\$hf_mig$\\h.txt"), c.dollarCopied);
    if (!c.profileCopied) {
      // The skip is logged for the profile folder as a whole, under its path with a trailing
      // backslash.
      EXPECT_TRUE(Keyed("E:\\Users\\Bob\\", "skp-u")) << log_;
    }
    EXPECT_FALSE(Exists(u"D:\\top.txt"));
    EXPECT_FALSE(Exists(u"D:\\Other"));
    EXPECT_EQ(Title(), u" Step 1  ( Incremental backup of essential files )  Copying files ... ");
    ExpectSourceUnchanged();
    // The next case starts from an empty target.
    std::filesystem::remove_all(builder_.HostPath(u"D:\\Windows"));
    std::filesystem::remove_all(builder_.HostPath(u"D:\\Users"));
  }
}

TEST_F(JobDriverTest, KeyFoldersOfAFolderJobWalkTheWholeSourceThenItsProfilesFolder) {
  Put(u"E:\\data\\top.txt", "top");
  Put(u"E:\\data\\Users\\u.txt", "u");
  CopyPhaseRequest request = Request(OperationMode::KeyFolders, false);
  // The trailing backslash is deliberate variety: the target root has none, and the log line
  // expected below still has single separators.
  request.sourceRoot = u"E:\\data\\";
  request.targetRoot = u"D:\\copy";

  EXPECT_EQ(Drive(request), 0);

  EXPECT_EQ(Read(u"D:\\copy\\top.txt"), "top");
  EXPECT_EQ(Read(u"D:\\copy\\Users\\u.txt"), "u");
  // The profiles folder is walked twice: the second time finds it intact.
  EXPECT_EQ(Count("cpy-n"), 2u) << log_;
  // The two copies counted above are top.txt and u.txt, both made by the first walk. The second
  // walk adds this one skip and no copy.
  EXPECT_EQ(Count("skp-i  E:\\data\\Users\\u.txt"), 1u) << log_;
}

TEST_F(JobDriverTest, AStoppedWalkEndsThePhaseWithoutTheProfilesWalk) {
  Put(u"E:\\Windows\\w.txt", "w");
  Put(u"E:\\Users\\u.txt", "u");
  OpenOutputs(u"/log:15");
  core::StoreFlag(core::Process().stop, 1);
  // A stopped phase returns 1, where the completed ones in the tests above return 0.
  EXPECT_EQ(RunCopyPhase(Request(OperationMode::KeyFolders)), 1);
  CloseOutputs();
  EXPECT_FALSE(Exists(u"D:\\Windows\\w.txt"));
  // The missing Users folder shows that the second walk was not begun, since even an empty one in
  // the target would be found here.
  EXPECT_FALSE(Exists(u"D:\\Users"));
  EXPECT_EQ(ui_->DlgItemText(kMainWindow, kCurrentFolderControl), u"");
}

TEST_F(JobDriverTest, FullBackupEmptiesTheTargetShowsBothTitlesAndNeverUsesHyperSync) {
  Put(u"E:\\keep\\k.txt", "k");
  Put(u"E:\\f.txt", "f");
  // Incremental runs leave the target as HyperSync trusts it: the second
  // one skips the leaf folder.
  CopyPhaseRequest incremental = Request(OperationMode::IncrementalVolume);
  incremental.hyperSync = true;
  ASSERT_EQ(Drive(incremental), 0);
  // The first run copies the leaf and leaves its mark, and the second can then skip it. The
  // assertion on skp-h proves that a skip was really possible before the full backup is tried.
  ASSERT_EQ(Drive(incremental), 0);
  ASSERT_TRUE(Keyed("E:\\keep\\", "skp-h")) << log_;
  Write(u"D:\\stale\\s.txt", "s");

  CopyPhaseRequest request = Request(OperationMode::FullVolume);
  request.hyperSync = true;
  EXPECT_EQ(Drive(request), 0);

  // The request asked for HyperSync, but the mode overrules it in the job that the walk is given.
  EXPECT_FALSE(Walk().job.hyperSync);
  EXPECT_EQ(Count("skp-h"), 0u) << log_;
  // Emptying the target logs its deletions as del-u, apart from the del-x of an incremental
  // clean-up.
  EXPECT_TRUE(Keyed("D:\\keep\\k.txt", "del-u")) << log_;
  // The emptied target makes every file new.
  EXPECT_TRUE(Keyed("E:\\keep\\k.txt", "cpy-n")) << log_;
  EXPECT_TRUE(Keyed("E:\\f.txt", "cpy-n")) << log_;
  EXPECT_EQ(Count("skp-"), 0u) << log_;
  EXPECT_FALSE(Exists(u"D:\\stale"));
  EXPECT_TRUE(Keyed("D:\\stale\\s.txt", "del-u")) << log_;
  EXPECT_EQ(Read(u"D:\\keep\\k.txt"), "k");
  EXPECT_EQ(Title(), u" Step 1  ( Full backup from source to target )  Copying files ... ");
  EXPECT_EQ(ui_->DlgItemTextCount(kMainWindow, kStepTitleControl), 4u);  // 2 incremental, cleaning, copying
  ExpectSourceUnchanged();
}

TEST_F(JobDriverTest, HyperSyncSkipsOnlyBetweenFileSystemsTheRequestNamesAsMatching) {
  Put(u"E:\\leaf\\f.txt", "f");
  struct Case {
    uint16_t source, target;
    bool skipped;
  };
  for (const Case c : {Case{4, 4, true}, Case{4, 3, false}, Case{3, 3, true}}) {
    SCOPED_TRACE(::testing::Message() << c.source << " " << c.target);
    CopyPhaseRequest request = Request(OperationMode::IncrementalVolume);
    request.hyperSync = true;
    request.sourceFileSystem = c.source;
    request.targetFileSystem = c.target;
    // This run only brings the folder and its mark up to date, whatever the previous case left
    // behind. The log checked below is that of the second run.
    ASSERT_EQ(Drive(request), 0);
    ASSERT_EQ(Drive(request), 0);
    EXPECT_EQ(Keyed("E:\\leaf\\", "skp-h"), c.skipped) << log_;
  }
}

TEST_F(JobDriverTest, FullBackupWhoseTargetIsNoFolderCopiesNothingAndReturnsOne) {
  Put(u"E:\\data\\f.txt", "f");
  Put(u"D:\\plain", "a file");
  // Neither a plain file nor a missing path can be emptied as a folder, and the phase must treat
  // both alike.
  for (const char16_t* target : {u"D:\\plain", u"D:\\missing"}) {
    SCOPED_TRACE(LogUtf8(target));
    CopyPhaseRequest request = Request(OperationMode::FullVolume, false);
    request.sourceRoot = u"E:\\data";
    request.targetRoot = target;
    EXPECT_EQ(Drive(request), 1);
    EXPECT_EQ(Statistics().copiedFiles, 0u);
    // The title still names the clean-up, so the phase ended before it reached the copying step.
    EXPECT_EQ(Title(), u" Step 1  ( Full backup from source to target )  Cleaning up the target ... ");
  }
  EXPECT_EQ(Read(u"D:\\plain"), "a file");
  // The phase does not create the missing target on its way out.
  EXPECT_FALSE(Exists(u"D:\\missing"));
}

TEST_F(JobDriverTest, OnlyAnIncrementalCloneOfTheRunningSystemProtectsBootsectDos) {
  struct Case {
    OperationMode mode;
    bool systemClone;
    bool sourceHasIt;
    const char* expected;  // target BOOTSECT.DOS afterwards; "" gone
  };
  // In the first two rows the target's file survives whether or not the source has one. Without a
  // system clone it is treated like any other file, deleted as an extra or overwritten, and a full
  // backup replaces it even in a system clone.
  const Case cases[] = {
      {OperationMode::IncrementalVolume, true, false, "target boot"},
      {OperationMode::IncrementalVolume, true, true, "target boot"},
      {OperationMode::IncrementalVolume, false, false, ""},
      {OperationMode::IncrementalVolume, false, true, "source boot!"},
      {OperationMode::FullVolume, true, true, "source boot!"},
  };
  Put(u"E:\\x.txt", "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.mode) << " system " << c.systemClone << " source "
                                      << c.sourceHasIt);
    // The file operations below act on the built machine, so in the first round it must be started
    // before them and not by the first Drive.
    if (!machine_) Start();
    // An earlier case may have written this file. Removing one that is not there is no error.
    std::filesystem::remove(builder_.HostPath(u"E:\\BOOTSECT.DOS"));
    // The two texts differ in length, 11 bytes here and 12 in the source, so an unprotected file
    // is certain to be seen as changed.
    Write(u"D:\\BOOTSECT.DOS", "target boot");
    if (c.sourceHasIt) Write(u"E:\\BOOTSECT.DOS", "source boot!");
    CopyPhaseRequest request = Request(c.mode);
    request.systemClone = c.systemClone;
    EXPECT_EQ(Drive(request), 0);
    if (*c.expected == 0) EXPECT_FALSE(Exists(u"D:\\BOOTSECT.DOS"));
    else EXPECT_EQ(Read(u"D:\\BOOTSECT.DOS"), c.expected);
  }
}

TEST_F(JobDriverTest, AFolderJobInsideWinsxsKeepsHardLinksFromItsFirstFile) {
  // The folder itself and a folder below it both count, in upper or mixed case. A name that merely
  // begins with winsxs does not, so the whole path component has to match.
  const struct {
    const char16_t* source;
    bool linked;
  } cases[] = {
      {u"E:\\Windows\\WinSxS\\amd64_x", true},
      {u"E:\\WINSXS", true},
      {u"E:\\Windows\\winsxs.old", false},
      {u"E:\\data", false},
  };
  for (const auto& c : cases) Put(std::u16string(c.source) + u"\\a.dll", "shared bytes");
  Start();
  core::ResolveOptionalFunctions();  // CreateHardLinkW, as start-up finds it
  for (const auto& c : cases) {
    const auto a = builder_.HostPath(std::u16string(c.source) + u"\\a.dll");
    // The link is made on the host's own files, which exist only once the machine has been
    // started.
    std::filesystem::create_hard_link(a, a.parent_path() / "b.dll");
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(LogUtf8(c.source));
    CopyPhaseRequest request = Request(OperationMode::IncrementalVolume, false);
    request.sourceRoot = c.source;
    request.targetRoot = u"D:\\copy";
    EXPECT_EQ(Drive(request), 0);
    EXPECT_EQ(Walk().inWinsxs, c.linked);
    const auto a = builder_.HostPath(u"D:\\copy\\a.dll");
    const auto b = builder_.HostPath(u"D:\\copy\\b.dll");
    EXPECT_EQ(Read(u"D:\\copy\\b.dll"), "shared bytes");
    // The bytes read the same whether b.dll was linked or copied. Only the identity of the two
    // files tells the cases apart.
    EXPECT_EQ(std::filesystem::equivalent(a, b), c.linked);
    ExpectSourceUnchanged();
    // All cases share one target, so it is removed to keep the next case from finding files
    // already in place.
    std::filesystem::remove_all(builder_.HostPath(u"D:\\copy"));
  }
}

TEST_F(JobDriverTest, ByTargetCompressionOfANewTargetFolderFollowsTheFolderHoldingIt) {
  builder_.Folder(u"D:\\packed", os::FILE_ATTRIBUTE_DIRECTORY | os::FILE_ATTRIBUTE_COMPRESSED);
  builder_.Folder(u"D:\\plain", os::FILE_ATTRIBUTE_DIRECTORY);
  Put(u"E:\\data\\f.txt", "f");
  // The copy folder exists in neither parent yet, so it has no compression state of its own and
  // the parent's has to decide.
  for (const auto& [target, compressed] : {std::pair{u"D:\\packed\\copy", true}, {u"D:\\plain\\copy", false}}) {
    SCOPED_TRACE(LogUtf8(target));
    CopyPhaseRequest request = Request(OperationMode::IncrementalVolume, false);
    request.sourceRoot = u"E:\\data";
    request.targetRoot = target;
    request.compression = 1;  // /co by target
    EXPECT_EQ(Drive(request), 0);
    const uint32_t folder = Entry(target).dwFileAttributes;
    // The file is checked as well as the folder, because the choice has to reach what is copied
    // into it.
    const uint32_t file = Entry(std::u16string(target) + u"\\f.txt").dwFileAttributes;
    EXPECT_EQ((folder & os::FILE_ATTRIBUTE_COMPRESSED) != 0, compressed);
    EXPECT_EQ((file & os::FILE_ATTRIBUTE_COMPRESSED) != 0, compressed);
  }
}

TEST_F(JobDriverTest, CopyViewStartTimeAndOneStepReachTheWindow) {
  Put(u"E:\\f.txt", "f");
  for (const bool saveKey : {false, true}) {
    SCOPED_TRACE(saveKey);
    OpenOutputs(u"/log:15");
    // Hidden beforehand, so that finding it visible afterwards proves the phase showed it.
    ui_->ShowDlgItem(kMainWindow, kCurrentFileControl, os::SW_HIDE);
    SetJobStartTime(Local(2026, 3, 14, 9, 30, 10));
    CopyPhaseRequest request = Request(OperationMode::IncrementalVolume);
    request.regSaveKeyAvailable = saveKey;
    EXPECT_EQ(RunCopyPhase(request), 0);
    CloseOutputs();
    EXPECT_FALSE(ui_->DlgItemVisible(kMainWindow, kMessageTextControl));
    EXPECT_TRUE(ui_->DlgItemVisible(kMainWindow, kCurrentFileControl));
    EXPECT_EQ(ui_->DlgItemText(kMainWindow, kStartTimeControl), u"Start: 09:30:10");
    EXPECT_EQ(ui_->DlgItemText(kMainWindow, kCurrentFolderControl), u"");
    // The one-step option follows regSaveKeyAvailable in both directions, and a 1 from an earlier
    // job must not linger. The title says Step 1 either way.
    EXPECT_EQ(core::Options().oneStep, saveKey ? 1 : 0);
    EXPECT_EQ(Title(), u" Step 1  ( Incremental backup from source to target )  Copying files ... ");
  }
}

TEST_F(JobDriverTest, DemoRunMovesTheBarForAMinuteOfMachineTimeAndCopiesNothing) {
  // Scales down the machine's time so that the demo's minute does not hold up the test for a real
  // one.
  builder_.Description().timeScale = 0.001;
  Put(u"E:\\f.txt", "f");
  CopyPhaseRequest request = Request(OperationMode::IncrementalVolume);
  request.demoRun = true;
  EXPECT_EQ(Drive(request), 0);

  EXPECT_FALSE(Exists(u"D:\\f.txt"));
  std::vector<std::pair<uint32_t, int64_t>> bar;
  for (const auto& m : ui_->DlgMessages()) {
    if (m.control != kProgressBarControl) continue;
    // The two messages carry their value in different places: a set-position has it in wParam,
    // while the range message has its upper limit in lParam.
    bar.emplace_back(m.message, m.message == os::PBM_SETPOS ? static_cast<int64_t>(m.wParam) : m.lParam);
  }
  // One reset to 0, one range message and 600 steps make 602.
  ASSERT_EQ(bar.size(), 602u);
  EXPECT_EQ(bar[0], std::make_pair(os::PBM_SETPOS, int64_t{0}));
  EXPECT_EQ(bar[1], std::make_pair(uint32_t{0x0406}, int64_t{1400}));  // PBM_SETRANGE32 0..1,400
  for (size_t i = 2; i < bar.size(); ++i) {
    // The first step, i = 2, gives 100 + 2 * 1 = 102, and the last, i = 601, gives 100 + 2 * 600 =
    // 1300. The demo therefore stops short of the bar's end at 1400.
    ASSERT_EQ(bar[i], std::make_pair(os::PBM_SETPOS, static_cast<int64_t>(100 + 2 * (i - 1)))) << i;
  }
  EXPECT_EQ(bar.back().second, 1300);
}

TEST_F(JobDriverTest, ArchiveFolderIsCopiedIncrementallyAfterAFullBackup) {
  Put(u"E:\\Windows\\twyndor.arc\\20260314\\SYSTEM", "hive one");
  Put(u"E:\\Windows\\twyndor.arc\\20260314\\SOFTWARE", "hive two");
  Put(u"E:\\Windows\\w.txt", "w");
  const CopyPhaseRequest request = Request(OperationMode::FullVolume);
  ASSERT_EQ(Drive(request), 0);
  // The registry transfer adds a restore point and changes one file.
  Write(u"E:\\Windows\\twyndor.arc\\20260315\\SYSTEM", "hive three");
  // The text grows from 8 to 15 bytes, so the change shows in the size and is logged as owr-z
  // below.
  Write(u"E:\\Windows\\twyndor.arc\\20260314\\SYSTEM", "hive one, later");
  // A stale file inside the archive has to be deleted, while the one written next to the archive
  // shows that the clean-up does not reach beyond it.
  Write(u"D:\\Windows\\twyndor.arc\\stale.txt", "stale");
  Write(u"D:\\Windows\\stays.txt", "outside the archive");

  // The request still says full backup. That SOFTWARE is skipped as intact, and not deleted and
  // copied again, shows that the archive pass runs incrementally all the same.
  EXPECT_EQ(Archive(request), 1);

  EXPECT_EQ(Read(u"D:\\Windows\\twyndor.arc\\20260315\\SYSTEM"), "hive three");
  EXPECT_EQ(Read(u"D:\\Windows\\twyndor.arc\\20260314\\SYSTEM"), "hive one, later");
  EXPECT_TRUE(Keyed("E:\\Windows\\twyndor.arc\\20260315\\SYSTEM", "cpy-n")) << log_;
  EXPECT_TRUE(Keyed("E:\\Windows\\twyndor.arc\\20260314\\SYSTEM", "owr-z")) << log_;
  EXPECT_TRUE(Keyed("E:\\Windows\\twyndor.arc\\20260314\\SOFTWARE", "skp-i")) << log_;
  EXPECT_TRUE(Keyed("D:\\Windows\\twyndor.arc\\stale.txt", "del-x")) << log_;
  EXPECT_EQ(Read(u"D:\\Windows\\stays.txt"), "outside the archive");
  EXPECT_EQ(Count("cpy-u"), 0u);
  // The job's own facts are back for what follows.
  EXPECT_TRUE(Walk().job.fullBackup);
  EXPECT_FALSE(Walk().job.incremental);
  // The later files written to E: belong to the test, so this compares the source with its state
  // after them, not with the first layout.
  ExpectSourceUnchanged();
}

TEST_F(JobDriverTest, ArchiveFolderIsNotCopiedOntoTheRunningSystemsDrive) {
  Put(u"E:\\Windows\\twyndor.arc\\20260314\\SYSTEM", "hive");
  CopyPhaseRequest request = Request(OperationMode::IncrementalVolume);
  request.targetIsSystemDrive = true;
  // The result is 0 here and also for the copy that does take place below, so the return value
  // cannot tell the two apart; the target tree has to.
  EXPECT_EQ(Archive(request), 0);
  EXPECT_FALSE(Exists(u"D:\\Windows"));
  // A folder job on that drive is no volume job: its archive goes across.
  request.volumeJob = false;
  request.sourceRoot = u"E:\\";
  request.targetRoot = u"D:\\";
  EXPECT_EQ(Archive(request), 0);
  EXPECT_EQ(Read(u"D:\\Windows\\twyndor.arc\\20260314\\SYSTEM"), "hive");
}

TEST_F(JobDriverTest, ASourceWithoutAnArchiveLeavesNoArchiveFolderInTheTarget) {
  Put(u"E:\\Data\\Projects\\plan.txt", "plan");
  // The target folder exists before the job, so anything new found in it afterwards was put there
  // by the two passes.
  builder_.Folder(u"D:\\Backups\\Projects");
  CopyPhaseRequest request = Request(OperationMode::IncrementalVolume, false);
  request.sourceRoot = u"E:\\Data\\Projects";
  request.targetRoot = u"D:\\Backups\\Projects";
  ASSERT_EQ(Drive(request), 0);
  EXPECT_EQ(Archive(request), 0);
  // The archive would lie under Windows in the target. Not even that parent folder may appear when
  // the source has nothing to put there.
  EXPECT_FALSE(Exists(u"D:\\Backups\\Projects\\Windows"));
  EXPECT_EQ(Read(u"D:\\Backups\\Projects\\plan.txt"), "plan");
}

}  // namespace
}  // namespace tw::clone::testing
