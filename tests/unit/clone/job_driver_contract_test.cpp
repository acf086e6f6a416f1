// The job driver over real folder trees of the world it runs in (the
// simulated machine on the host, the Wine prefix or Windows in the windows
// build): folder jobs of each mode and the archive-folder copy, through the
// platform calls only.
#include <gtest/gtest.h>

#include <string>

#include "clone/copy_pass.h"
#include "clone/job_driver.h"
#include "clone/job_log.h"
#include "clone/metadata.h"
#include "world_fixture.h"
#include "core/process_state.h"
#include "platform/platform.h"

namespace tw::clone {
namespace {

// Each test builds src and dst under the fixture's root_ with Write, runs one copy phase through
// Run, then checks file contents and the statistics.
class JobDriverWorld : public world::CloneWorldTest {
 protected:
  void SetUp() override {
    CloneWorldTest::SetUp();
    Folder(u"src");
  }
  // Hides the base class's longer Write, so every file in these tests is made with attributes 0
  // and no explicit write time.
  void Write(const std::u16string& relative, const std::string& content) {
    CloneWorldTest::Write(relative, content, 0, std::nullopt);
  }

  // volumeJob stays false, so even the FullVolume and IncrementalVolume modes work on two plain
  // folders here.
  CopyPhaseRequest Request(core::OperationMode mode) const {
    CopyPhaseRequest r;
    r.sourceRoot = root_ + u"\\src";
    r.targetRoot = root_ + u"\\dst";
    r.mode = mode;
    r.volumeJob = false;
    return r;
  }
  // The statistics are reset first, so the counts a test reads afterwards belong to this run
  // alone. The check for refused writes also covers the run that is expected to return 1.
  int Run(core::OperationMode mode) {
    ResetStatistics();
    const int r = RunCopyPhase(Request(mode));
    EXPECT_EQ(RefusedWrites(), 0u);
    return r;
  }
};

TEST_F(JobDriverWorld, FullBackupRebuildsTheTargetAndIncrementalFollowsChanges) {
  Write(u"src\\a.txt", "alpha");
  Write(u"src\\sub\\b.txt", "beta");
  Write(u"dst\\stale\\old.txt", "stale");
  Write(u"dst\\a.txt", "stale alpha");

  // Both source files count as copied although dst\a.txt already existed: a full run rebuilds the
  // target and does not compare.
  EXPECT_EQ(Run(core::OperationMode::FullVolume), 0);
  EXPECT_EQ(Read(u"dst\\a.txt"), "alpha");
  EXPECT_EQ(Read(u"dst\\sub\\b.txt"), "beta");
  EXPECT_EQ(Read(u"dst\\stale\\old.txt"), "<missing>");
  EXPECT_EQ(Statistics().copiedFiles, 2u);

  // The new text has 14 bytes against 5, so the change shows in the size as well. Only a.txt is
  // copied again; the one skipped file is sub\b.txt.
  Write(u"src\\a.txt", "alpha, changed");
  Write(u"dst\\extra.txt", "extra");
  EXPECT_EQ(Run(core::OperationMode::IncrementalVolume), 0);
  EXPECT_EQ(Read(u"dst\\a.txt"), "alpha, changed");
  EXPECT_EQ(Read(u"dst\\extra.txt"), "<missing>");
  EXPECT_EQ(Statistics().copiedFiles, 1u);
  EXPECT_EQ(Statistics().skippedFiles, 1u);
  EXPECT_EQ(Read(u"src\\a.txt"), "alpha, changed");
}

TEST_F(JobDriverWorld, FullBackupOntoAFileLeavesItAndReturnsOne) {
  Write(u"src\\a.txt", "alpha");
  Write(u"dst", "a file where the target folder should be");
  EXPECT_EQ(Run(core::OperationMode::FullVolume), 1);
  EXPECT_EQ(Read(u"dst"), "a file where the target folder should be");
}

TEST_F(JobDriverWorld, KeyFoldersOfAFolderJobAndTheArchiveFolderReachTheTarget) {
  Write(u"src\\top.txt", "top");
  Write(u"src\\Users\\u.txt", "user");
  EXPECT_EQ(Run(core::OperationMode::KeyFolders), 0);
  EXPECT_EQ(Read(u"dst\\top.txt"), "top");
  EXPECT_EQ(Read(u"dst\\Users\\u.txt"), "user");

  // CopyArchiveFolder is called directly and not through Run, so the statistics are reset by hand.
  // A count of 1 shows that top.txt and u.txt were not copied again.
  Write(u"src\\Windows\\twyndor.arc\\20260314\\SYSTEM", "hive");
  ResetStatistics();
  EXPECT_EQ(CopyArchiveFolder(Request(core::OperationMode::KeyFolders)), 0);
  EXPECT_EQ(Read(u"dst\\Windows\\twyndor.arc\\20260314\\SYSTEM"), "hive");
  EXPECT_EQ(Statistics().copiedFiles, 1u);
}

}  // namespace
}  // namespace tw::clone
