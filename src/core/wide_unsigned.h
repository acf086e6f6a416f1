// An unsigned type wide enough for a 64-bit product before its division
// (percentages and time estimates of large byte counts).
#pragma once

namespace tw {

#if defined(__SIZEOF_INT128__)
using WideUnsigned = unsigned __int128;
#else
// 32-bit builds have no 128-bit integer; the x87 long double holds every
// product below 2^64 exactly and rounds only beyond, which a progress
// figure can bear.
using WideUnsigned = long double;
#endif

}  // namespace tw
