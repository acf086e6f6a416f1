/*
 * Converts between calendar fields and 100-ns tick counts by way of a day number. Years are
 * counted from March, which puts the leap day last, and grouped in 400-year eras of 146097 days,
 * so that integer division alone turns dates into days and back. The two conversions mirror each
 * other and must keep the same day offset. Both write their result only on success.
 */
#include "platform/time_convert.h"

namespace tw::os {

namespace {

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days from 1601-01-01 to the given date (civil calendar arithmetic).
int64_t DaysFrom1601(int64_t y, int m, int d) {
  // January and February belong to the year before: 1601-01-01 becomes y = 1600 and doy = 306, and
  // 4 * 146097 + 306 = 584694.
  y -= m <= 2;
  const int64_t era = y / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t daysFrom0000 = era * 146097 + doe;  // from 0000-03-01
  // 1601-01-01 is day 584694 counted the same way.
  return daysFrom0000 - 584694;
}

}  // namespace

bool SystemTimeToFileTime(const SystemTime& t, FileTime& fileTime) {
  // The month is checked before DaysInMonth uses it as an index. wDayOfWeek is ignored.
  if (t.wYear < 1601 || t.wYear > 30827 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 ||
      t.wDay > DaysInMonth(t.wYear, t.wMonth) || t.wHour > 23 || t.wMinute > 59 || t.wSecond > 59 ||
      t.wMilliseconds > 999) {
    return false;
  }
  const int64_t days = DaysFrom1601(t.wYear, t.wMonth, t.wDay);
  const int64_t seconds = days * 86400 + t.wHour * 3600 + t.wMinute * 60 + t.wSecond;
  fileTime = static_cast<uint64_t>(seconds) * kTicksPerSecond + t.wMilliseconds * 10'000ull;
  return true;
}

bool FileTimeToSystemTime(FileTime fileTime, SystemTime& t) {
  if (fileTime >= 0x8000000000000000ull) return false;
  const uint64_t totalSeconds = fileTime / kTicksPerSecond;
  const int64_t days = static_cast<int64_t>(totalSeconds / 86400);
  const uint64_t secOfDay = totalSeconds % 86400;
  // Inverse of DaysFrom1601.
  const int64_t z = days + 584694;
  const int64_t era = z / 146097;
  const int64_t doe = z - era * 146097;
  // The corrections take out the leap days: on the era's last day, 146096, they give 145999 / 365
  // = 399, not 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y += m <= 2;
  // Tick counts below 2^63 still reach into the year 30828, hence this second limit.
  if (y > 30827) return false;
  t.wYear = static_cast<uint16_t>(y);
  t.wMonth = static_cast<uint16_t>(m);
  t.wDay = static_cast<uint16_t>(d);
  t.wDayOfWeek = static_cast<uint16_t>((days + 1) % 7);  // 1601-01-01 was a Monday
  t.wHour = static_cast<uint16_t>(secOfDay / 3600);
  t.wMinute = static_cast<uint16_t>(secOfDay / 60 % 60);
  t.wSecond = static_cast<uint16_t>(secOfDay % 60);
  t.wMilliseconds = static_cast<uint16_t>(fileTime % kTicksPerSecond / 10'000);
  return true;
}

}  // namespace tw::os
