// Progress of a clone job: the job-size estimate, the progress bar, the
// one-second timer's time estimates and keep-awake request, the statistics
// file's progress samples, and the throttle ("/ni", the speed slider) that
// the passes call at their pause points.
#pragma once
#include <cstdint>
#include <string>

#include "platform/types.h"

namespace tw::clone {

// Controls of the progress page the job writes to.
inline constexpr int kProgressBarControl = 2701;
inline constexpr int kStartTimeControl = 2511;
inline constexpr int kPercentControl = 2512;
inline constexpr int kElapsedControl = 2513;
inline constexpr int kEstimatedEndControl = 2514;
inline constexpr int kRemainingControl = 2515;

// The copy phase moves the bar from 0 towards this; the range is 0..10,000.
inline constexpr uint64_t kCopyPhaseBarEnd = 9000;
inline constexpr uint64_t kMinimumJobSize = 1'000'000;
// Files above this size get a start time while they copy (big-file correction).
inline constexpr uint64_t kBigFileSize = 50'000'000;

// Sets the job size for the job's operation mode (before the copy phase),
// with the milestone step, doneSpace = 0 and the progress scale.
void EstimateJobSize();
// The same for a size known otherwise (at least kMinimumJobSize).
void SetJobSize(uint64_t bytes);
uint64_t JobSize();
uint64_t MilestoneStep();

// The dialog that carries the progress controls (the progress page), and
// whether it shows the job's bar now: the bar is not touched otherwise.
void SetProgressPage(os::Hwnd page, bool carriesJobBar);

// Local start time of the file being copied when it is bigger than
// kBigFileSize; 0 clears it after the file.
void SetBigFileStart(os::FileTime localTime);

// Bar position doneSpace x 9,000 / job size (PBM_SETPOS).
void UpdateProgressBar();

// The one-second timer of the copy phase: percentage, elapsed time,
// estimated end and remaining time, the keep-awake call and the sample of
// the statistics file.
void ProgressTick();
// The final texts after the copy phase.
void ProgressDone();
// The "Start: hh:mm:ss" text from the job's start time.
void ShowStartTime();

// The texts of one tick, from the clock and the job facts (times in local
// 100 ns units). Without anything done there is no estimate: the end and
// remaining texts are empty.
struct ProgressTexts {
  std::string percent;    // "Est. 12.5%"
  std::string elapsed;    // "Elapsed :  3 min 07 sec"
  std::string end;        // "Est.End: 14:03:59"
  std::string remaining;  // "12 min 30 sec"
  uint64_t percentTenths = 0;  // uncorrected percentage x 10
};
ProgressTexts ComputeProgressTexts(os::FileTime now, os::FileTime jobStart,
                                   os::FileTime bigFileStart, uint64_t doneSpace,
                                   uint64_t jobSize);

// ---- Throttle. ---------------------------------------------------------------
enum class IdleKind : int {
  PerEntry = 0,    // each directory entry of the passes
  AfterCopy = 1,   // after each copy or delete
  DuringCopy = 2,  // each copy progress call
};

// Pause point of the passes; nothing while the idle level is 0.
void IdleThrottle(IdleKind kind);
// max(0, n) as the level; the table values at min(level, 10). Any thread.
void SetIdleLevel(int32_t n);

struct IdleTableRow {
  uint32_t entriesPerSleep;
  uint32_t copyCallsPerSleep;
  uint32_t sleepAfterCopyMs;
};
int32_t IdleLevel();
IdleTableRow IdleValues();

// Back to the start of a run: for tests.
void ResetProgress();

}  // namespace tw::clone
