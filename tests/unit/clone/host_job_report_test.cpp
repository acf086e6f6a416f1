// The log and debug file of a whole small job, run by the job driver on the
// simulated machine, pinned line by line against checked-in files. Times and
// dates are masked: every other character of every format is fixed.
#include <gtest/gtest.h>

#include <regex>

#include "clone/job_driver.h"
#include "host_copy_fixture.h"
#include "platform/fault/fault.h"

namespace tw::clone::testing {
namespace {

constexpr os::FileTime kHour = 36'000'000'000ull;

// "2026-03-14 09:30:05" -> "####-##-## ##:##:##".
std::string MaskTimes(const std::string& text) {
  static const std::regex kStamp("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}");
  return std::regex_replace(text, kStamp, "####-##-## ##:##:##");
}

std::string Expected(const char* name) {
  std::ifstream in(std::string(TW_CLONE_EXPECTED) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Compares line by line, so a failure names the first line that differs.
void ExpectLines(const std::string& actual, const std::string& expected) {
  std::istringstream a(actual), e(expected);
  std::string la, le;
  for (int n = 1;; ++n) {
    const bool moreA = static_cast<bool>(std::getline(a, la));
    const bool moreE = static_cast<bool>(std::getline(e, le));
    if (!moreA && !moreE) return;
    ASSERT_EQ(moreA, moreE) << "line " << n << (moreA ? " is extra: " + la : " is missing: " + le);
    ASSERT_EQ(la, le) << "line " << n;
  }
}

class JobReportTest : public CopyJobTest {};

TEST_F(JobReportTest, IncrementalVolumeJobWritesEveryLineFormatAndTheStatisticsTables) {
  // Source E: against a target D: that holds an older copy.
  Put(u"E:\\new.txt", "new file");
  Put(u"E:\\same.txt", "same");
  Put(u"D:\\same.txt", "same");
  Put(u"E:\\size.txt", "longer now");
  Put(u"D:\\size.txt", "short");
  Put(u"E:\\attr.txt", "attr", os::FILE_ATTRIBUTE_ARCHIVE | os::FILE_ATTRIBUTE_READONLY);
  Put(u"D:\\attr.txt", "attr");
  Put(u"E:\\time.txt", "time", os::FILE_ATTRIBUTE_ARCHIVE, kT0 + kHour);
  Put(u"D:\\time.txt", "time");
  Put(u"E:\\pagefile.sys", std::string(100, 'p'));
  Put(u"E:\\fail.txt", "cannot be written");
  Put(u"E:\\docs\\a.txt", std::string(40000, 'a'));
  Put(u"E:\\$RECYCLE.BIN\\r.txt", "recycled");
  Put(u"D:\\extra.txt", "only on the target");
  Put(u"D:\\locked.txt", "will not go");
  Put(u"D:\\gone\\old.txt", "old folder");
  Start();
  os::FaultyPlatform faulty(os::Active());
  os::ScopedPlatform use(faulty.Platform());
  faulty.Plan().AddRule({"CopyFileEx", u"D:\\fail.txt", 1, true, os::ERROR_ACCESS_DENIED});
  faulty.Plan().AddRule({"DeleteFile", u"D:\\locked.txt", 1, true, os::ERROR_SHARING_VIOLATION});

  Parse(u"/log:15 /debug /stats");
  SetActionCommandLineBuilder([] { return std::u16string(u"/backup2 E: D: /log:15 /debug /stats"); });
  OpenJobOutputs();
  core::StoreFlag(core::Process().jobRan, 1);
  SetJobStartTime(Local(2026, 3, 14, 9, 30, 10));
  SnapshotSource();

  CopyPhaseRequest request;
  request.sourceRoot = u"E:";
  request.targetRoot = u"D:";
  request.mode = core::OperationMode::IncrementalVolume;
  request.vistaOrLater = true;
  EXPECT_EQ(RunCopyPhase(request), 0);

  core::Process().jobEndTime = Local(2026, 3, 14, 9, 31, 15);
  refused_ = RefusedWrites();
  CloseJobOutputs();
  SetActionCommandLineBuilder(nullptr);

  ExpectLines(MaskTimes(Text(kLogPath)), Expected("small_job.log"));
  ExpectLines(MaskTimes(Text(kDebugPath)), Expected("small_job.dbg"));
  EXPECT_EQ(Read(u"D:\\locked.txt"), "will not go");
  EXPECT_FALSE(Exists(u"D:\\fail.txt"));
  ExpectSourceUnchanged();
}

}  // namespace
}  // namespace tw::clone::testing
