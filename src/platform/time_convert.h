// SystemTimeToFileTime and FileTimeToSystemTime: pure calendar arithmetic,
// the same on every platform (the proleptic Gregorian calendar from 1601).
#pragma once
#include "platform/types.h"

namespace tw::os {

// False for a field out of range (month 1..12, day within the month, ...).
bool SystemTimeToFileTime(const SystemTime& time, FileTime& fileTime);
// False for times past the year 30827, as Windows.
bool FileTimeToSystemTime(FileTime fileTime, SystemTime& time);

inline constexpr uint64_t kTicksPerSecond = 10'000'000;
// Seconds from 1601-01-01 to 1970-01-01.
inline constexpr int64_t kUnixEpochSeconds = 11'644'473'600;

}  // namespace tw::os
