// The job log's number, time and text formats: no file, no machine.
#include <gtest/gtest.h>

#include <string>

#include "clone/job_log.h"
#include "platform/time_convert.h"

namespace tw::clone {
namespace {

// Groups of three are counted from the right. The cases cross 2^32 and end at 2^64 - 1, so a
// formatter that narrowed the value to 32 bits would fail.
TEST(JobLogFormats, CountsAndSizesGroupThousands) {
  const struct {
    uint64_t value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {1'002'003, "1,002,003"},
      {1'999'999'999, "1,999,999,999"},
      {2'000'000'000, "2,000,000,000"},
      {4'294'967'296, "4,294,967,296"},
      {18'446'744'073'709'551'615ull, "18,446,744,073,709,551,615"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatBytes(c.value), c.text) << c.value;
  EXPECT_EQ(FormatCount(4'294'967'295u), "4,294,967,295");
}

// Units above the largest nonzero one are left out, while the smaller ones stay even when zero.
// Hours, minutes and seconds are padded to two places with a space, days are not: 86400 + 3661
// seconds is one day plus 1 h, 1 min and 1 s.
TEST(JobLogFormats, DurationsUseTheLargestUnitNeeded) {
  const struct {
    uint64_t seconds;
    const char* text;
  } cases[] = {
      {0, " 0s"},
      {59, "59s"},
      {60, " 1m  0s"},
      {3599, "59m 59s"},
      {3600, " 1h  0m  0s"},
      {86399, "23h 59m 59s"},
      {86400 + 3661, "1d  1h  1m  1s"},
      {12 * 86400, "12d  0h  0m  0s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.seconds), c.text) << c.seconds;
}

TEST(JobLogFormats, EachUtf16UnitBecomesOneToThreeBytes) {
  // These three lines take the first and last units around each length limit: one byte up to 7F,
  // two up to 7FF, three above.
  EXPECT_EQ(LogUtf8(u"A\u007F"), "A\x7F");
  EXPECT_EQ(LogUtf8(u"\u0080\u07FF"), "\xC2\x80\xDF\xBF");
  EXPECT_EQ(LogUtf8(u"\u0800\uFFFF"), "\xE0\xA0\x80\xEF\xBF\xBF");
  // A surrogate pair is two units, so two three-byte forms (not one of four).
  EXPECT_EQ(LogUtf8(u"\U0001F600"), "\xED\xA0\xBD\xED\xB8\x80");
  // A lone low surrogate is encoded like any other unit; it is neither dropped nor replaced.
  EXPECT_EQ(LogUtf8(std::u16string(1, u'\xDC00')), "\xED\xB0\x80");
}

// The UNC form must get its two leading backslashes back, and its UNC part matches in either case.
// A path without the prefix comes back unchanged.
TEST(JobLogFormats, DisplayFormDropsTheLongPathPrefix) {
  const struct {
    const char16_t* path;
    const char16_t* display;
  } cases[] = {
      {u"\\\\?\\C:\\Windows\\win.ini", u"C:\\Windows\\win.ini"},
      {u"\\\\?\\UNC\\server\\share\\a.txt", u"\\\\server\\share\\a.txt"},
      {u"\\\\?\\unc\\server\\share", u"\\\\server\\share"},
      {u"C:\\already", u"C:\\already"},
      {u"\\\\server\\share", u"\\\\server\\share"},
  };
  for (const auto& c : cases) EXPECT_EQ(DisplayForm(c.path), c.display);
}

TEST(JobLogFormats, LocalTimesPrintToTheSecondAndZeroAsZeros) {
  EXPECT_EQ(FormatLocalTime(0), "0000-00-00 00:00:00");
  os::FileTime time = 0;
  // The 999 milliseconds are cut, not rounded up to second 10. The hour prints as given, so the
  // formatter applies no time zone shift.
  ASSERT_TRUE(os::SystemTimeToFileTime({2024, 2, 0, 29, 23, 5, 9, 999}, time));
  EXPECT_EQ(FormatLocalTime(time), "2024-02-29 23:05:09");
}

// A unit is 32,768 bytes. An exact multiple stays as it is, one byte more takes another whole
// unit, and an empty file takes none.
TEST(JobLogFormats, SpaceRoundsUpToWholeUnits) {
  EXPECT_EQ(RoundedSpace(0), 0u);
  EXPECT_EQ(RoundedSpace(1), 32768u);
  EXPECT_EQ(RoundedSpace(32768), 32768u);
  EXPECT_EQ(RoundedSpace(32769), 65536u);
}

TEST(JobLogFormats, TemporaryTextsFormatIntoTheirFixedBuffers) {
  EXPECT_STREQ(FormatTemp("  ### Copy Failed (errnum:%d) ###", 5), "  ### Copy Failed (errnum:5) ###");
  EXPECT_EQ(std::u16string(FormatTempW(u"%s (%d) %u%%", u"Windows", -64, 7u)),
            u"Windows (-64) 7%");
  // Cut at the buffer, terminated.
  const std::u16string longText(3000, u'w');
  // 3,000 characters shrink to 1,023, which leaves one place of a 1,024-unit buffer for the
  // terminator.
  EXPECT_EQ(std::u16string(FormatTempW(u"%s", longText.c_str())).size(), 1023u);
}

}  // namespace
}  // namespace tw::clone
