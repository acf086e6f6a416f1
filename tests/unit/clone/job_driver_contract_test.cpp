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
#include "contract_env.h"
#include "core/process_state.h"
#include "platform/platform.h"

namespace tw::clone {
namespace {

class QuietUi : public os::Ui {
 public:
  int MessageBox(os::Hwnd, const char16_t*, const char16_t*, uint32_t) override { return os::IDNO; }
  int ShowWindow(os::Hwnd, int) override { return 0; }
  uint32_t MessageBeep(uint32_t) override { return os::ERROR_SUCCESS; }
};

class JobDriverWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::ScratchFolder();
    // Always ours: a suite before may have left a Ui that is gone (a
    // platform cannot be put back to "no Ui").
    static QuietUi quiet;
    os::Install(os::Platform{nullptr, nullptr, nullptr, &quiet});
    ASSERT_EQ(os::files().CreateDirectory((root_ + u"\\src").c_str()), 0u);
    core::ResetProcessState();
  }

  void Write(const std::u16string& relative, const std::string& content) {
    const std::u16string path = root_ + u"\\" + relative;
    for (size_t at = path.find(u'\\', root_.size() + 1); at != std::u16string::npos; at = path.find(u'\\', at + 1))
      os::files().CreateDirectory(path.substr(0, at).c_str());
    os::Handle h = 0;
    ASSERT_EQ(os::files().CreateFile(path.c_str(), os::GENERIC_WRITE, 0, os::CREATE_ALWAYS, 0, h), 0u);
    uint32_t written = 0;
    os::files().WriteFile(h, content.data(), static_cast<uint32_t>(content.size()), written);
    os::system().CloseHandle(h);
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

  CopyPhaseRequest Request(core::OperationMode mode) const {
    CopyPhaseRequest r;
    r.sourceRoot = root_ + u"\\src";
    r.targetRoot = root_ + u"\\dst";
    r.mode = mode;
    r.volumeJob = false;
    return r;
  }
  int Run(core::OperationMode mode) {
    ResetStatistics();
    const int r = RunCopyPhase(Request(mode));
    EXPECT_EQ(RefusedWrites(), 0u);
    return r;
  }

  std::u16string root_;
};

TEST_F(JobDriverWorld, FullBackupRebuildsTheTargetAndIncrementalFollowsChanges) {
  Write(u"src\\a.txt", "alpha");
  Write(u"src\\sub\\b.txt", "beta");
  Write(u"dst\\stale\\old.txt", "stale");
  Write(u"dst\\a.txt", "stale alpha");

  EXPECT_EQ(Run(core::OperationMode::FullVolume), 0);
  EXPECT_EQ(Read(u"dst\\a.txt"), "alpha");
  EXPECT_EQ(Read(u"dst\\sub\\b.txt"), "beta");
  EXPECT_EQ(Read(u"dst\\stale\\old.txt"), "<missing>");
  EXPECT_EQ(Statistics().copiedFiles, 2u);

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

  Write(u"src\\Windows\\twyndor.arc\\20260314\\SYSTEM", "hive");
  ResetStatistics();
  EXPECT_EQ(CopyArchiveFolder(Request(core::OperationMode::KeyFolders)), 0);
  EXPECT_EQ(Read(u"dst\\Windows\\twyndor.arc\\20260314\\SYSTEM"), "hive");
  EXPECT_EQ(Statistics().copiedFiles, 1u);
}

}  // namespace
}  // namespace tw::clone
