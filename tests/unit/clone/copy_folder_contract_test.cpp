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
#include "contract_env.h"
#include "core/process_state.h"
#include "platform/platform.h"

namespace tw::clone {
namespace {

constexpr os::FileTime kWrite = 133'400'000'000'000'000ull;

// Window texts go nowhere where the world has no windows of its own.
class QuietUi : public os::Ui {
 public:
  int MessageBox(os::Hwnd, const char16_t*, const char16_t*, uint32_t) override { return os::IDNO; }
  int ShowWindow(os::Hwnd, int) override { return 0; }
  uint32_t MessageBeep(uint32_t) override { return os::ERROR_SUCCESS; }
};

class CopyFolderWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::ScratchFolder();
    // Installed for good: a platform cannot be put back to "no Ui".
    static QuietUi quiet;
    if (os::Active().ui == nullptr) os::Install(os::Platform{nullptr, nullptr, nullptr, &quiet});
    ASSERT_EQ(os::files().CreateDirectory((root_ + u"\\src").c_str()), 0u);
    ASSERT_EQ(os::files().CreateDirectory((root_ + u"\\dst").c_str()), 0u);
    core::ResetProcessState();
  }

  void Write(const std::u16string& relative, const std::string& content, uint32_t attributes = 0,
             os::FileTime lastWrite = kWrite) {
    const std::u16string path = root_ + u"\\" + relative;
    os::Handle h = 0;
    ASSERT_EQ(os::files().CreateFile(path.c_str(), os::GENERIC_WRITE, 0, os::CREATE_ALWAYS, 0, h), 0u);
    uint32_t written = 0;
    os::files().WriteFile(h, content.data(), static_cast<uint32_t>(content.size()), written);
    os::files().SetFileTime(h, nullptr, nullptr, &lastWrite);
    os::system().CloseHandle(h);
    if (attributes) os::files().SetFileAttributes(path.c_str(), attributes);
  }
  void Folder(const std::u16string& relative) {
    ASSERT_EQ(os::files().CreateDirectory((root_ + u"\\" + relative).c_str()), 0u);
  }
  std::string Read(const std::u16string& relative) {
    os::Handle h = 0;
    if (os::files().CreateFile((root_ + u"\\" + relative).c_str(), os::GENERIC_READ, os::FILE_SHARE_READ,
                               os::OPEN_EXISTING, 0, h) != 0)
      return "<missing>";
    std::string out(4096, '\0');
    uint32_t got = 0;
    os::files().ReadFile(h, out.data(), static_cast<uint32_t>(out.size()), got);
    os::system().CloseHandle(h);
    out.resize(got);
    return out;
  }
  bool Exists(const std::u16string& relative) {
    return EntryAttributes(ApiForm(root_ + u"\\" + relative)) != os::INVALID_FILE_ATTRIBUTES;
  }
  os::FindData Entry(const std::u16string& relative) {
    os::FindData f;
    EXPECT_EQ(FindEntry(ApiForm(root_ + u"\\" + relative), f), 0) << LogUtf8(relative);
    return f;
  }

  int Run() {
    ResetStatistics();
    CopyJob job;
    job.sourceRoot = ApiForm(root_ + u"\\src");
    job.targetRoot = ApiForm(root_ + u"\\dst");
    job.incremental = true;
    job.backup2 = true;
    BeginCopyJob(job);
    uint64_t space = 0;
    const int r = CopyFolder(space, os::FILE_ATTRIBUTE_DIRECTORY);
    EndCopyJob();
    EXPECT_EQ(RefusedWrites(), 0u);
    return r;
  }

  std::u16string root_;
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
  EXPECT_EQ(ro.ftLastWriteTime, kWrite);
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
  EXPECT_EQ(Entry(u"src\\sub\\ro.txt").ftLastWriteTime, kWrite);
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
