// The copy pass under injected failures: disk full with its one clean-up and
// retry, access denied, fatal errors, an abort, live hives. After every case
// the source's bytes, times and attributes are as they were.
#include "host_copy_fixture.h"
#include "platform/fault/fault.h"
#include "volumes/volume_table.h"

namespace tw::clone::testing {
namespace {

// Runs whole copy jobs from a small E: tree to a D: tree while chosen system calls fail or a stop
// is raised, then checks exit code, log, counters, message boxes and both trees. Prepare lays out
// the trees, starts the machine and puts a fault layer over the active platform. A test adds its
// rules through Plan() before it runs the job. Tests that need no injected failure, only a stop,
// may build their own trees and leave the fault layer out.
class CopyReliabilityTest : public CopyJobTest {
 protected:
  void Prepare(const std::string& answers = "") {
    Put(u"E:\\a\\one.txt", "1111");
    Put(u"E:\\a\\two.txt", "2222");
    Put(u"E:\\z\\three.txt", "3333");
    Put(u"D:\\z\\stale.bin", std::string(4096, 's'));  // a folder the walk reaches later
    Put(u"D:\\gone\\old.bin", std::string(4096, 'o'));  // a folder the source lacks
    Start();
    if (!answers.empty()) {
      ui_ = std::make_unique<os::host::HostUi>(answers, "");
      platform_.emplace(os::Platform{files_.get(), registry_.get(), system_.get(), ui_.get()});
    }
    // The fault layer wraps whatever os::Active() returns now, so the interface with the scripted
    // answers has to be installed first. In the other order the job would not run on it.
    faulty_.emplace(os::Active());
    use_.emplace(faulty_->Platform());
  }
  void TearDown() override {
    // Taken down in the reverse order of Prepare: use_ has the platform that faulty_ supplies
    // installed, so it must let go before faulty_ is destroyed. The base class comes last, with
    // the machine beneath both.
    use_.reset();
    faulty_.reset();
    // The query is set process-wide, outside the fixture, so a lambda left here would still be
    // asked in later tests.
    SetLiveHiveQuery(nullptr);
    CopyJobTest::TearDown();
  }
  // Valid only after Prepare, because faulty_ is an empty optional until then.
  os::FaultPlan& Plan() { return faulty_->Plan(); }
  std::vector<os::host::HostUi::Box> Boxes() const { return ui_->Boxes(); }

  std::optional<os::FaultyPlatform> faulty_;
  std::optional<os::ScopedPlatform> use_;
};

TEST_F(CopyReliabilityTest, DiskFullCleansTheWholeTreeOnceAndRetriesTheFile) {
  // Folders that hold files and subfolders both, at the top and below: the
  // clean-up lists each folder's subfolders after its files.
  const auto targetExtras = [this] {
    Put(u"D:\\z\\stale.bin", std::string(4096, 's'));
    Put(u"D:\\z\\Temp\\stale.tmp", std::string(4096, 't'));
    Put(u"D:\\gone\\old.bin", std::string(4096, 'o'));
    Put(u"D:\\keep.txt", "kept");
  };
  Put(u"E:\\keep.txt", "kept");
  Put(u"E:\\z\\Temp\\new.tmp", "new");
  for (const uint32_t error : {os::ERROR_DISK_FULL, os::ERROR_HANDLE_DISK_FULL}) {
    SCOPED_TRACE(error);
    if (machine_) {
      // Second round: the same trees again.
      targetExtras();
      std::filesystem::remove_all(builder_.HostPath(u"D:\\a"));
      std::filesystem::remove(builder_.HostPath(u"D:\\z\\three.txt"));
      std::filesystem::remove(builder_.HostPath(u"D:\\z\\Temp\\new.tmp"));
      Plan().Reset();
    } else {
      targetExtras();
      Prepare();
    }
    Plan().AddRule({"CopyFileEx", u"D:\\a\\one.txt", 1, false, error});
    EXPECT_EQ(Run(Incremental()), 1);
    EXPECT_EQ(Read(u"D:\\a\\one.txt"), "1111");
    EXPECT_FALSE(Exists(u"D:\\z\\stale.bin"));
    EXPECT_FALSE(Exists(u"D:\\z\\Temp\\stale.tmp")) << log_;
    EXPECT_EQ(Read(u"D:\\z\\Temp\\new.tmp"), "new");
    EXPECT_FALSE(Exists(u"D:\\gone"));
    EXPECT_EQ(Plan().Calls("CopyFileEx"), 5u);  // one retry, no more
    EXPECT_EQ(core::Process().exitCode, 0u);
    EXPECT_EQ(Statistics().failedFiles, 0u);
    EXPECT_EQ(ui_->DlgItemText(kMainWindow, kStepTitleControl),
              u" Step 1  ( Incremental backup from source to target )  Copying files ... ");
    ExpectSourceUnchanged();
  }
}

TEST_F(CopyReliabilityTest, DiskFullTwiceStopsTheJobAsTargetDiskFull) {
  Prepare();
  Plan().AddRule({"CopyFileEx", u"D:\\a\\one.txt", 1, true, os::ERROR_DISK_FULL});
  EXPECT_EQ(Run(Incremental()), -1);
  EXPECT_EQ(core::Process().exitCode, 44u);
  EXPECT_TRUE(Walk().jobFailed);
  EXPECT_FALSE(Exists(u"D:\\a\\two.txt"));  // the pass ended there
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].caption, u"TWYNDOR Fatal Error");
  EXPECT_EQ(Boxes()[0].text, u"Error #112(Out of disk space)       ");
  EXPECT_EQ(Statistics().failedFiles, 1u);
  EXPECT_NE(Line("E:\\a\\one.txt").find("*cpy-n  E:\\a\\one.txt  ### Copy Failed (errnum:112) ###"),
            std::string::npos)
      << log_;
  ExpectSourceUnchanged();
}

TEST_F(CopyReliabilityTest, AFullBackupHasNoCleanUpToRetryWith) {
  Prepare();
  Plan().AddRule({"CopyFileEx", u"D:\\a\\one.txt", 1, false, os::ERROR_DISK_FULL});
  EXPECT_EQ(Run(Full()), -1);
  // The single call is the failed one: neither a retry nor a copy of two.txt or three.txt follows
  // it.
  EXPECT_EQ(Plan().Calls("CopyFileEx"), 1u);
  EXPECT_EQ(core::Process().exitCode, 44u);
  ExpectSourceUnchanged();
}

TEST_F(CopyReliabilityTest, AccessDeniedIsLoggedAndTheJobGoesOn) {
  Prepare();
  Plan().AddRule({"CopyFileEx", u"D:\\a\\one.txt", 1, false, os::ERROR_ACCESS_DENIED});
  EXPECT_EQ(Run(Incremental()), 1);
  // The log line is found by the source path, although the rule names the target path. It keeps
  // the key of the copy that was tried, with a star before it.
  const std::string line = Line("E:\\a\\one.txt");
  EXPECT_NE(line.find("### Copy Failed (errnum:5) ###"), std::string::npos) << log_;
  EXPECT_NE(line.find("*cpy-n"), std::string::npos);
  EXPECT_EQ(Read(u"D:\\a\\two.txt"), "2222");
  EXPECT_EQ(Read(u"D:\\z\\three.txt"), "3333");
  EXPECT_EQ(Statistics().failedFiles, 1u);
  // Of the three source files one failed, so two remain as copied.
  EXPECT_EQ(Statistics().copiedFiles, 2u);
  EXPECT_EQ(core::Process().exitCode, 0u);
  EXPECT_TRUE(Boxes().empty());
  ExpectSourceUnchanged();
}

// A copy whose facts could not be written keeps the size, attributes and
// last-write time the data brought, so it looks intact; its creation time
// tells, and the next run sets its times instead of leaving them for good.
TEST_F(CopyReliabilityTest, ACopyWhoseTimesWereNotSetGetsThemFromTheNextRun) {
  Prepare();
  Plan().AddRule({"SetFileTime", u"D:\\a\\one.txt", 1, true, os::ERROR_ACCESS_DENIED});
  Run(Incremental());
  ASSERT_NE(Entry(u"D:\\a\\one.txt").ftCreationTime, kT0 - 1000) << "the fault did not reach the copy";
  Plan().Reset();
  EXPECT_EQ(Run(Incremental()), 0);
  EXPECT_TRUE(Keyed("E:\\a\\one.txt", "skp-i")) << log_;
  EXPECT_EQ(Count("cpy-"), 0u) << log_;
  const os::FindData repaired = Entry(u"D:\\a\\one.txt");
  EXPECT_EQ(repaired.ftCreationTime, kT0 - 1000);
  EXPECT_EQ(repaired.ftLastAccessTime, kT0 + 5000);
  EXPECT_EQ(repaired.ftLastWriteTime, kT0);
  EXPECT_EQ(Read(u"D:\\a\\one.txt"), "1111");
  ExpectSourceUnchanged();
}

// A copy over an older file keeps that file's creation time; when the write
// of the source's times then fails, the next run must tell that creation
// time from the source's however close the two are, unless the target's
// file system keeps creation times only to 10 ms (FAT): there a time that
// close is the source's, rounded, and an unchanged job writes nothing.
struct CreationCase {
  const char16_t* fileSystem;
  uint16_t code;
  os::FileTime later;  // the older copy's creation after the source's
  bool mended;
};
class OlderCopyCreationTest : public CopyReliabilityTest, public ::testing::WithParamInterface<CreationCase> {};

TEST_P(OlderCopyCreationTest, IsMendedUnlessTheTargetKeepsCreationTimesOnlyTo10Ms) {
  const CreationCase c = GetParam();
  builder_.Volume('D').fileSystem = c.fileSystem;
  builder_.File(u"D:\\a\\one.txt", "older", os::FILE_ATTRIBUTE_ARCHIVE);
  builder_.Times(u"D:\\a\\one.txt", kT0 - 1000 + c.later, kT0 - 1000 + c.later, kT0 - 50'000'000);
  Prepare();
  CopyJob job = Incremental();
  job.targetFileSystem = c.code;
  Plan().AddRule({"SetFileTime", u"D:\\a\\one.txt", 1, true, os::ERROR_ACCESS_DENIED});
  Run(job);
  ASSERT_EQ(Entry(u"D:\\a\\one.txt").ftCreationTime, kT0 - 1000 + c.later) << "the fault did not reach the copy";
  Plan().Reset();
  EXPECT_EQ(Run(job), 0);
  EXPECT_TRUE(Keyed("E:\\a\\one.txt", "skp-i")) << log_;
  EXPECT_EQ(debug_.find("Set Times") != std::string::npos, c.mended) << debug_;
  const os::FindData after = Entry(u"D:\\a\\one.txt");
  EXPECT_EQ(after.ftCreationTime, c.mended ? kT0 - 1000 : kT0 - 1000 + c.later);
  if (c.mended) {
    EXPECT_EQ(after.ftLastAccessTime, kT0 + 5000);
  }
  EXPECT_EQ(after.ftLastWriteTime, kT0);
  EXPECT_EQ(Read(u"D:\\a\\one.txt"), "1111");
  ExpectSourceUnchanged();
}

INSTANTIATE_TEST_SUITE_P(Cases, OlderCopyCreationTest,
                         ::testing::Values(CreationCase{u"NTFS", volumes::kFsNtfs, 1, true},
                                           CreationCase{u"NTFS", volumes::kFsNtfs, 30'000, true},
                                           CreationCase{u"NTFS", volumes::kFsNtfs, 200'000, true},
                                           CreationCase{u"FAT32", volumes::kFsFat32, 30'000, false},
                                           CreationCase{u"FAT32", volumes::kFsFat32, 200'000, true}),
                         [](const ::testing::TestParamInfo<CreationCase>& info) {
                           return LogUtf8(info.param.fileSystem) + "_" + std::to_string(info.param.later);
                         });

// A source folder that cannot be listed tells nothing about its target
// counterpart: that is left as it is, and the rest of the tree is cleaned.
TEST_F(CopyReliabilityTest, ASourceFolderThatCannotBeListedKeepsItsTargetCounterpart) {
  Put(u"D:\\a\\mine.txt", "kept");
  Prepare();
  Plan().AddRule({"FindFirstFile", u"E:\\a\\*", 1, true, os::ERROR_ACCESS_DENIED});
  Run(Incremental());
  EXPECT_EQ(Read(u"D:\\a\\mine.txt"), "kept") << log_;
  EXPECT_FALSE(Exists(u"D:\\z\\stale.bin"));
  EXPECT_FALSE(Exists(u"D:\\gone"));
  EXPECT_EQ(Read(u"D:\\z\\three.txt"), "3333");
  ExpectSourceUnchanged();
}

// Error 21 (device not ready) is fatal: the box, the question, exit code 36.
void ExpectFatalStop(CopyReliabilityTest& t, const std::vector<os::host::HostUi::Box>& boxes) {
  EXPECT_EQ(core::Process().exitCode, 36u);
  // An ASSERT leaves only this helper, not the calling test. It is needed here because the lines
  // below index both boxes.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].caption, u"TWYNDOR Fatal Error");
  EXPECT_EQ(boxes[0].text, u"Error #21(Failure in disk access)       ");
  EXPECT_EQ(boxes[1].caption, u"TWYNDOR:  Disk Access Error");
  EXPECT_EQ(boxes[1].text.rfind(u"This type of error has not been reported", 0), 0u);
  // The stop flag is up after either answer, which is why the pass ends even when the user chooses
  // to continue. The answers differ only in Walk().jobFailed, which the callers check.
  EXPECT_NE(core::LoadFlag(core::Process().stop), 0);
  (void)t;
}

TEST_F(CopyReliabilityTest, AFatalDiskErrorFailsTheJobWhenNotContinued) {
  Prepare("no");
  Plan().AddRule({"CopyFileEx", u"D:\\a\\one.txt", 1, false, 21});
  EXPECT_EQ(Run(Incremental()), -1);
  ExpectFatalStop(*this, Boxes());
  EXPECT_TRUE(Walk().jobFailed);
  EXPECT_FALSE(Exists(u"D:\\z\\three.txt"));
  ExpectSourceUnchanged();
}

TEST_F(CopyReliabilityTest, AFatalDiskErrorContinuedStillEndsThePassButNotTheJob) {
  Prepare("yes");
  Plan().AddRule({"CopyFileEx", u"D:\\a\\one.txt", 1, false, 21});
  EXPECT_EQ(Run(Incremental()), -1);
  ExpectFatalStop(*this, Boxes());
  EXPECT_FALSE(Walk().jobFailed);
  EXPECT_FALSE(Exists(u"D:\\z\\three.txt"));
  ExpectSourceUnchanged();
}

TEST_F(CopyReliabilityTest, AStopBeforeAFolderEndsThePassAsAborted) {
  Prepare();
  Parse(u"/log:15");
  // The steps of the job are called one by one, so that the stop can be raised after the job has
  // begun and before its first folder is entered.
  BeginCopyJob(Incremental());
  core::StoreFlag(core::Process().stop, 1);
  uint64_t space = 0;
  EXPECT_EQ(CopyFolder(space, os::FILE_ATTRIBUTE_DIRECTORY), -1);
  EndCopyJob();
  EXPECT_EQ(core::Process().exitCode, 33u);
  EXPECT_FALSE(Exists(u"D:\\a"));
}

TEST_F(CopyReliabilityTest, AnExtraThatCannotBeDeletedIsLoggedAndTheCleanUpGoesOn) {
  Put(u"D:\\a\\extra1.txt", "x");
  Put(u"D:\\a\\extra2.txt", "y");
  Prepare();
  // The true keeps extra1.txt undeletable for the whole job, while extra2.txt has no rule and must
  // still go.
  Plan().AddRule({"DeleteFile", u"D:\\a\\extra1.txt", 1, true, os::ERROR_ACCESS_DENIED});
  EXPECT_EQ(Run(Incremental()), 1);
  EXPECT_NE(debug_.find("Delete fail D:\\a\\extra1.txt"), std::string::npos) << debug_;
  const std::string line = Line("D:\\a\\extra1.txt");
  EXPECT_NE(line.find("*del-x"), std::string::npos) << log_;
  EXPECT_NE(line.find("### Delete Failed (errnum:5) ###"), std::string::npos);
  EXPECT_TRUE(Exists(u"D:\\a\\extra1.txt"));
  EXPECT_FALSE(Exists(u"D:\\a\\extra2.txt"));
  EXPECT_EQ(Statistics().deleteFailedFiles, 1u);
  // extra1.txt holds the single byte "x", so the failed bytes are 1 as well.
  EXPECT_EQ(Statistics().deleteFailedBytes, 1u);
  EXPECT_EQ(Read(u"D:\\a\\two.txt"), "2222");
  ExpectSourceUnchanged();
}

TEST_F(CopyReliabilityTest, FoldersThatCannotBeMadeOrRemovedAreNamedInTheLogAndCountedAsFailed) {
  Put(u"D:\\z\\old\\x.bin", "x");  // an extra folder in a folder the source has
  Prepare();
  Plan().AddRule({"CreateDirectory", u"D:\\a", 1, true, os::ERROR_ACCESS_DENIED});
  Plan().AddRule({"RemoveDirectory", u"D:\\gone", 1, true, os::ERROR_ACCESS_DENIED});
  Plan().AddRule({"RemoveDirectory", u"D:\\z\\old", 1, true, os::ERROR_ACCESS_DENIED});
  Run(Incremental(), u"/log /debug");  // the log at level 8 only
  for (const char* path : {"D:\\a", "D:\\gone", "D:\\z\\old"}) {
    const std::string line = Line(path);
    EXPECT_NE(line.find("*"), std::string::npos) << path << "\n" << log_;
    EXPECT_NE(line.find("(errnum:5) ###"), std::string::npos) << path << "\n" << log_;
  }
  EXPECT_NE(debug_.find("RmDir Fail  D:\\gone\n"), std::string::npos) << debug_;
  EXPECT_GE(Statistics().failedFolders, 1u);
  EXPECT_EQ(Statistics().deleteFailedFolders, 2u);
  EXPECT_EQ(Statistics().deletedFolders, 0u);
  EXPECT_EQ(Statistics().deletedFiles, 3u);  // what they held, and the extra D:\z\stale.bin
  ExpectSourceUnchanged();
}

// The interface thread's stop, raised as the walk shows a given file.
class StoppingUi : public os::host::HostUi {
 public:
  explicit StoppingUi(std::u16string at) : HostUi("", ""), at_(std::move(at)) {}
  int SetDlgItemText(os::Hwnd dialog, int control, const char16_t* text) override {
    // The flag goes up while the file's name is being shown, before its copy is finished. That
    // file is still completed; the walk notices the stop at the next entry.
    if (control == kCurrentFileControl && text == at_) core::StoreFlag(core::Process().stop, 1);
    return HostUi::SetDlgItemText(dialog, control, text);
  }

 private:
  std::u16string at_;
};

TEST_F(CopyReliabilityTest, AStopBetweenEntriesLeavesFolderTimesAndNoIntactLookingTarget) {
  Put(u"E:\\a\\one.txt", "1");
  Put(u"E:\\a\\two.txt", "2");
  Put(u"E:\\a\\three.txt", "3");
  // Three different values, so that a creation, access or write time carried to the wrong place
  // shows up.
  builder_.Times(u"E:\\a", kT0 - 5, kT0 + 5, kT0);
  Start();
  // The stop comes while the first file copied is shown; the next entry ends the loop.
  ui_ = std::make_unique<StoppingUi>(u"one.txt");
  // The platform holds plain pointers, so it has to be rebuilt once ui_ has been replaced.
  platform_.emplace(os::Platform{files_.get(), registry_.get(), system_.get(), ui_.get()});
  // Read before the job starts, so that an access time at or after it can only have been set
  // during the run.
  const os::FileTime before = os::system().GetSystemTimeAsFileTime();
  const int r = Run(Incremental());
  EXPECT_EQ(r, 0);  // the loops end; only a folder entered after the stop returns -1
  EXPECT_TRUE(Exists(u"D:\\a\\one.txt"));
  EXPECT_EQ(Statistics().copiedFiles, 1u);
  const os::FindData a = Entry(u"D:\\a");
  EXPECT_EQ(a.ftCreationTime, kT0 - 5);
  EXPECT_EQ(a.ftLastWriteTime, kT0);
  EXPECT_GE(a.ftLastAccessTime, before);  // "now", not the source's time + 2 ms
  EXPECT_FALSE(Exists(u"D:\\a\\two.txt") && Exists(u"D:\\a\\three.txt"));
  ExpectSourceUnchanged();
}

TEST_F(CopyReliabilityTest, ALiveHiveThatCannotBeCopiedIsTakenBack) {
  Prepare();
  SetLiveHiveQuery([](std::u16string_view path) { return path.ends_with(u"\\two.txt"); });
  Plan().AddRule({"CopyFileEx", u"E:\\a\\two.txt", 1, false, os::ERROR_SHARING_VIOLATION});
  // Both files fail with the same error, so the different outcome comes from the live hive query
  // alone, which matches two.txt and not one.txt.
  Plan().AddRule({"CopyFileEx", u"E:\\a\\one.txt", 1, false, os::ERROR_SHARING_VIOLATION});
  EXPECT_EQ(Run(Incremental()), 1);
  EXPECT_EQ(Line("E:\\a\\two.txt"), "");
  EXPECT_NE(Line("E:\\a\\one.txt").find("errnum:32"), std::string::npos) << log_;
  // Three source files less the hive that was taken back leave 2. The hive also drops out of the
  // log and of failedFiles, but statFailedFiles still counts both failures.
  EXPECT_EQ(Statistics().srcFiles, 2u);
  EXPECT_EQ(Statistics().failedFiles, 1u);
  EXPECT_EQ(Statistics().statFailedFiles, 2u);
}

}  // namespace
}  // namespace tw::clone::testing
