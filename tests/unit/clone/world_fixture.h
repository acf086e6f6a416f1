// What the clone suites that run in both worlds share: a scratch folder on
// the world's own file system (the simulated machine on the host, the Wine
// prefix or Windows in the windows build), a Ui that shows nothing and
// answers No, small file helpers over the platform boundary, and a folder
// job from <root>\src to <root>\dst.
#pragma once
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "clone/copy_pass.h"
#include "clone/job_log.h"
#include "clone/metadata.h"
#include "contract_env.h"
#include "core/process_state.h"
#include "platform/platform.h"

namespace tw::clone::world {

inline constexpr os::FileTime kWorldWrite = 133'400'000'000'000'000ull;

// Window texts go nowhere where the world has no windows of its own.
class QuietUi : public os::Ui {
 public:
  int MessageBox(os::Hwnd, const char16_t*, const char16_t*, uint32_t) override { return os::IDNO; }
  int ShowWindow(os::Hwnd, int) override { return 0; }
  uint32_t MessageBeep(uint32_t) override { return os::ERROR_SUCCESS; }
};

class CloneWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tw::test::ScratchFolder();
    static QuietUi quiet;
    os::Install(os::Platform{nullptr, nullptr, nullptr, &quiet});
    core::ResetProcessState();
    ResetStatistics();
  }

  std::u16string Path(const std::u16string& relative) const { return root_ + u"\\" + relative; }
  void Folder(const std::u16string& relative) {
    ASSERT_EQ(os::files().CreateDirectory(Path(relative).c_str()), 0u) << LogUtf8(relative);
  }
  // Makes the missing folders on the way; lastWrite nullopt leaves the
  // time the system gave.
  void Write(const std::u16string& relative, const std::string& content, uint32_t attributes = 0,
             std::optional<os::FileTime> lastWrite = kWorldWrite) {
    const std::u16string path = Path(relative);
    for (size_t at = path.find(u'\\', root_.size() + 1); at != std::u16string::npos; at = path.find(u'\\', at + 1))
      os::files().CreateDirectory(path.substr(0, at).c_str());
    os::Handle h = 0;
    ASSERT_EQ(os::files().CreateFile(path.c_str(), os::GENERIC_WRITE, 0, os::CREATE_ALWAYS, 0, h), 0u);
    uint32_t written = 0;
    os::files().WriteFile(h, content.data(), static_cast<uint32_t>(content.size()), written);
    if (lastWrite) os::files().SetFileTime(h, nullptr, nullptr, &*lastWrite);
    os::system().CloseHandle(h);
    if (attributes) os::files().SetFileAttributes(path.c_str(), attributes);
  }
  // "<missing>" when the file cannot be opened.
  std::string Read(const std::u16string& relative) {
    os::Handle h = 0;
    if (os::files().CreateFile(Path(relative).c_str(), os::GENERIC_READ, os::FILE_SHARE_READ, os::OPEN_EXISTING, 0,
                               h) != 0)
      return "<missing>";
    std::string out(4096, '\0');
    uint32_t got = 0;
    os::files().ReadFile(h, out.data(), static_cast<uint32_t>(out.size()), got);
    os::system().CloseHandle(h);
    out.resize(got);
    return out;
  }
  bool Exists(const std::u16string& relative) {
    return EntryAttributes(ApiForm(Path(relative))) != os::INVALID_FILE_ATTRIBUTES;
  }
  os::FindData Entry(const std::u16string& relative) {
    os::FindData f;
    EXPECT_EQ(FindEntry(ApiForm(Path(relative)), f), 0) << LogUtf8(relative);
    return f;
  }

  // An incremental folder job (/backup2) from src to dst.
  CopyJob FolderJob() const {
    CopyJob job;
    job.sourceRoot = ApiForm(Path(u"src"));
    job.targetRoot = ApiForm(Path(u"dst"));
    job.incremental = true;
    job.backup2 = true;
    return job;
  }
  // The walk over the job's roots; the source is only ever read.
  int RunJob(const CopyJob& job) {
    BeginCopyJob(job);
    uint64_t space = 0;
    const int r = CopyFolder(space, os::FILE_ATTRIBUTE_DIRECTORY);
    EndCopyJob();
    EXPECT_EQ(RefusedWrites(), 0u);
    return r;
  }

  std::u16string root_;
};

}  // namespace tw::clone::world
