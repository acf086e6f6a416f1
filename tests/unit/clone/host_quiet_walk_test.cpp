// A job over a tree that has not changed since the last one leaves both trees
// exactly as they are and writes nothing to get there: the walk reads the
// entries it needs from its listings and skips writes that would change
// nothing.
#include <optional>

#include "host_copy_fixture.h"
#include "platform/fault/fault.h"

namespace tw::clone::testing {
namespace {

class QuietWalkTest : public CopyJobTest {
 protected:
  void TearDown() override {
    use_.reset();
    faulty_.reset();
    CopyJobTest::TearDown();
  }

  // Leaf folders only below the top, so that every folder can carry a
  // clean mark; one is read-only and hidden, as on a system volume.
  void PutTree() {
    Put(u"E:\\a\\one.txt", "one");
    Put(u"E:\\a\\Two.TXT", "two", os::FILE_ATTRIBUTE_ARCHIVE | os::FILE_ATTRIBUTE_READONLY);
    Put(u"E:\\b\\three.txt", "three");
    builder_.Times(u"E:\\a", kT0 - 7, kT0 + 7, kT0);
    builder_.Times(u"E:\\b", kT0 - 9, kT0 + 9, kT0 + 1);
    builder_.Folder(u"E:\\b", os::FILE_ATTRIBUTE_DIRECTORY | os::FILE_ATTRIBUTE_READONLY | os::FILE_ATTRIBUTE_HIDDEN);
  }

  os::FaultPlan& Faults() {
    if (!faulty_) {
      faulty_.emplace(os::Active());
      use_.emplace(faulty_->Platform());
    }
    return faulty_->Plan();
  }

  std::vector<os::FindData> Entries() {
    std::vector<os::FindData> all;
    for (const auto* path : {u"E:\\a", u"E:\\a\\one.txt", u"E:\\a\\Two.TXT", u"E:\\b", u"E:\\b\\three.txt", u"D:\\a",
                             u"D:\\a\\one.txt", u"D:\\a\\Two.TXT", u"D:\\b", u"D:\\b\\three.txt"})
      all.push_back(Entry(path));
    return all;
  }

  // Any call that could change an entry of either tree fails and is
  // recorded (the job's own outputs are on C:).
  void ForbidWrites(os::FaultPlan& plan) {
    for (const char* call : {"SetFileAttributes", "CreateFile", "CopyFileEx", "CreateDirectory", "DeleteFile",
                             "RemoveDirectory", "MoveFileEx", "CreateHardLink"})
      for (const char16_t* tree : {u"D:\\*", u"E:\\*"}) plan.AddRule({call, tree, 1, true, os::ERROR_ACCESS_DENIED});
  }
  static void ExpectNoWrites(const os::FaultPlan& plan) {
    EXPECT_EQ(plan.Injected(), 0u) << plan.Describe();
    EXPECT_EQ(plan.Calls("SetFileTime"), 0u);
  }

  std::optional<os::FaultyPlatform> faulty_;
  std::optional<os::ScopedPlatform> use_;
};

bool SameEntries(const std::vector<os::FindData>& a, const std::vector<os::FindData>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].cFileName != b[i].cFileName || a[i].dwFileAttributes != b[i].dwFileAttributes ||
        a[i].nFileSize != b[i].nFileSize || a[i].ftCreationTime != b[i].ftCreationTime ||
        a[i].ftLastAccessTime != b[i].ftLastAccessTime || a[i].ftLastWriteTime != b[i].ftLastWriteTime)
      return false;
  }
  return true;
}

TEST_F(QuietWalkTest, AnUnchangedIncrementalJobChangesNoEntryAndMakesNoWrite) {
  PutTree();
  ASSERT_EQ(Run(Incremental()), 0);
  ASSERT_EQ(Statistics().copiedFiles, 3u);
  const std::vector<os::FindData> before = Entries();

  os::FaultPlan& plan = Faults();
  ForbidWrites(plan);
  ASSERT_EQ(Run(Incremental()), 0);
  EXPECT_EQ(Statistics().skippedFiles, 3u);
  EXPECT_EQ(Statistics().copiedFiles, 0u);
  EXPECT_TRUE(Keyed("E:\\a\\Two.TXT", "skp-i")) << log_;
  ExpectNoWrites(plan);
  // Each file's kind and entry came from the two listings.
  EXPECT_EQ(plan.Calls("GetFileAttributes"), 2u);  // the two volume roots
  EXPECT_TRUE(SameEntries(Entries(), before));
  ExpectSourceUnchanged();
}

TEST_F(QuietWalkTest, AnUnchangedHyperJobChangesNoEntryAndMakesNoWrite) {
  PutTree();
  ASSERT_EQ(Run(Incremental()), 0);
  const std::vector<os::FindData> before = Entries();

  os::FaultPlan& plan = Faults();
  ForbidWrites(plan);
  CopyJob hyper = Incremental();
  hyper.hyperSync = true;
  ASSERT_EQ(Run(hyper), 0);
  EXPECT_EQ(Statistics().hyperFolders, 2u);
  ExpectNoWrites(plan);
  EXPECT_TRUE(SameEntries(Entries(), before));
  ExpectSourceUnchanged();
}

// The walk still writes what differs: a folder whose target lost its
// attributes gets them back, though its files are intact.
TEST_F(QuietWalkTest, AFolderWhoseTargetDiffersIsStillWritten) {
  PutTree();
  ASSERT_EQ(Run(Incremental()), 0);
  const std::vector<os::FindData> before = Entries();
  builder_.Folder(u"D:\\b", os::FILE_ATTRIBUTE_DIRECTORY);

  ASSERT_EQ(Run(Incremental()), 0);
  EXPECT_EQ(Statistics().copiedFiles, 0u);
  EXPECT_TRUE(SameEntries(Entries(), before));
}

}  // namespace
}  // namespace tw::clone::testing
