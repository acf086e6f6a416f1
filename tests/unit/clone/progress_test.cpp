// The texts of the one-second timer, from chosen clock values.
#include <gtest/gtest.h>

#include "clone/progress.h"
#include "platform/time_convert.h"

namespace tw::clone {
namespace {

constexpr uint64_t kSecond = os::kTicksPerSecond;

os::FileTime At(uint16_t hour, uint16_t minute, uint16_t second) {
  os::FileTime time = 0;
  os::SystemTimeToFileTime({2026, 3, 0, 14, hour, minute, second, 0}, time);
  return time;
}

TEST(ProgressTexts, NothingDoneShowsZeroPercentAndNoEstimate) {
  const ProgressTexts t = ComputeProgressTexts(At(9, 0, 7), At(9, 0, 0), 0, 0, 1'000'000);
  EXPECT_EQ(t.percent, "Est.  0.0%");
  EXPECT_EQ(t.elapsed, "Elapsed :  0 min 07 sec");
  EXPECT_EQ(t.end, "");
  EXPECT_EQ(t.remaining, "");
}

TEST(ProgressTexts, RemainingTimeExtrapolatesTheAverageSpeedPlusThirtySeconds) {
  // Half done after 100 s: 100 s more, plus 30.
  const ProgressTexts t =
      ComputeProgressTexts(At(9, 1, 40), At(9, 0, 0), 0, 5'000'000, 10'000'000);
  EXPECT_EQ(t.percent, "Est. 50.0%");
  EXPECT_EQ(t.elapsed, "Elapsed :  1 min 40 sec");
  EXPECT_EQ(t.remaining, "2 min 10 sec");
  EXPECT_EQ(t.end, "Est.End: 09:03:50");
  EXPECT_EQ(t.percentTenths, 500u);
}

TEST(ProgressTexts, DoneBeyondTheEstimateCountsAsTheWholeJob) {
  const ProgressTexts t =
      ComputeProgressTexts(At(10, 0, 0), At(9, 0, 0), 0, 25'000'000, 10'000'000);
  EXPECT_EQ(t.percent, "Est.100.0%");
  EXPECT_EQ(t.elapsed, "Elapsed : 60 min 00 sec");
  EXPECT_EQ(t.remaining, "0 min 30 sec");
  EXPECT_EQ(t.end, "Est.End: 10:00:30");
}

TEST(ProgressTexts, BigFileInCopyMovesTheEstimateButNotThePercentage) {
  // 10% in the first 100 s, then a big file copying for 50 s: it is taken
  // to have copied 5% more at the same speed.
  const os::FileTime start = At(9, 0, 0);
  const os::FileTime bigStart = start + 100 * kSecond;
  const os::FileTime now = bigStart + 50 * kSecond;
  const ProgressTexts plain = ComputeProgressTexts(now, start, 0, 1'000'000, 10'000'000);
  const ProgressTexts big = ComputeProgressTexts(now, start, bigStart, 1'000'000, 10'000'000);
  EXPECT_EQ(big.percent, plain.percent);
  EXPECT_EQ(big.percentTenths, 100u);
  EXPECT_EQ(plain.remaining, "23 min 00 sec");  // 90% at 150 s per 10%, + 30 s
  EXPECT_EQ(big.remaining, "14 min 40 sec");    // 85% at 150 s per 15%, + 30 s

  // Spans of 1 ms or less leave the estimate alone.
  EXPECT_EQ(ComputeProgressTexts(bigStart + 10'000, start, bigStart, 1'000'000, 10'000'000).remaining,
            ComputeProgressTexts(bigStart + 10'000, start, 0, 1'000'000, 10'000'000).remaining);
  EXPECT_EQ(ComputeProgressTexts(now, start, start + 10'000, 1'000'000, 10'000'000).remaining,
            plain.remaining);
}

TEST(ProgressTexts, BigFileCorrectionStopsAtTheJobSize) {
  const os::FileTime start = At(9, 0, 0);
  const os::FileTime bigStart = start + 10 * kSecond;
  const ProgressTexts t =
      ComputeProgressTexts(bigStart + 1000 * kSecond, start, bigStart, 5'000'000, 10'000'000);
  EXPECT_EQ(t.percent, "Est. 50.0%");
  EXPECT_EQ(t.remaining, "0 min 30 sec");
}

}  // namespace
}  // namespace tw::clone
