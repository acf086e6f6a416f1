// The copy pass over a real folder tree of the world it runs in: the
// simulated machine on the host, the Wine prefix (or Windows) in the
// windows build. A folder job, as the real file system cannot give the pass
// a volume of its own. Only the platform calls are used, so the same checks
// hold in both worlds.
#include <gtest/gtest.h>

#include <string>

#include "clone/clean_pass.h"
#include "clone/copy_pass.h"
#include "clone/job_log.h"
#include "clone/metadata.h"
#include "world_fixture.h"
#include "core/process_state.h"
#include "platform/platform.h"

namespace tw::clone {
namespace {

using world::kWorldWrite;

class CopyFolderWorld : public world::CloneWorldTest {
 protected:
  void SetUp() override {
    CloneWorldTest::SetUp();
    Folder(u"src");
    Folder(u"dst");
  }
  int Run() {
    ResetStatistics();
    return RunJob(FolderJob());
  }
};

TEST_F(CopyFolderWorld, CopiesATreeThenFindsItIntactThenFollowsChanges) {
  Write(u"src\\a.txt", "alpha");
  Folder(u"src\\sub");
  Write(u"src\\sub\\ro.txt", "read only", os::FILE_ATTRIBUTE_READONLY | os::FILE_ATTRIBUTE_ARCHIVE);
  Write(u"src\\pagefile.sys", "not a volume job: copied");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Statistics().copiedFiles, 3u);
  EXPECT_EQ(Read(u"dst\\a.txt"), "alpha");
  EXPECT_EQ(Read(u"dst\\pagefile.sys"), "not a volume job: copied");
  const os::FindData ro = Entry(u"dst\\sub\\ro.txt");
  EXPECT_EQ(ro.dwFileAttributes & 0x27, os::FILE_ATTRIBUTE_READONLY | os::FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(ro.ftLastWriteTime, kWorldWrite);
  EXPECT_EQ(Entry(u"dst\\sub").ftLastWriteTime, Entry(u"src\\sub").ftLastWriteTime);

  // Unchanged: nothing copied.
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Statistics().copiedFiles, 0u);
  EXPECT_EQ(Statistics().skippedFiles, 3u);

  // A changed size, a new file, an extra target file and a file that
  // became a folder.
  Write(u"src\\a.txt", "alpha, longer");
  Write(u"src\\new.txt", "new");
  Write(u"dst\\extra.txt", "extra", os::FILE_ATTRIBUTE_READONLY);
  Write(u"dst\\clash", "a file on the target");
  Folder(u"src\\clash");
  Write(u"src\\clash\\in.txt", "inside");
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(Read(u"dst\\a.txt"), "alpha, longer");
  EXPECT_EQ(Read(u"dst\\new.txt"), "new");
  EXPECT_EQ(Read(u"dst\\clash\\in.txt"), "inside");
  EXPECT_FALSE(Exists(u"dst\\extra.txt"));
  EXPECT_EQ(Statistics().copiedFiles, 3u);
  EXPECT_EQ(Statistics().deletedFiles, 2u);
  // The source is as it was written.
  EXPECT_EQ(Read(u"src\\a.txt"), "alpha, longer");
  EXPECT_EQ(Entry(u"src\\sub\\ro.txt").ftLastWriteTime, kWorldWrite);
}

TEST_F(CopyFolderWorld, PathsOverTheOldLimitAreCopied) {
  std::u16string deep = u"src";
  while (deep.size() < 300 + root_.size()) {
    deep += u"\\" + std::u16string(50, u'd');
    Folder(deep);
  }
  Write(deep + u"\\leaf.txt", "deep");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Read(u"dst" + deep.substr(3) + u"\\leaf.txt"), "deep");
}

}  // namespace
}  // namespace tw::clone
