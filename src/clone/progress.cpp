#include "clone/progress.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "clone/job_log.h"
#include "core/job_options.h"
#include "core/process_state.h"
#include "core/runtime.h"
#include "core/trace.h"
#include "core/windows_version.h"
#include "core/wide_unsigned.h"
#include "platform/platform.h"

namespace tw::clone {

namespace {

// Remaining-time estimates carry this much extra.
constexpr uint64_t kExtraRemainingSeconds = 30;
// Both spans of the big-file correction must exceed this (1 ms).
constexpr uint64_t kBigFileMinimumSpan = 10'000;
constexpr uint64_t kTicksPerMs = 10'000;

constexpr uint32_t kAwakeDisplay =
    os::ES_CONTINUOUS | os::ES_SYSTEM_REQUIRED | os::ES_DISPLAY_REQUIRED;
constexpr uint32_t kAwakeAwayMode =
    os::ES_CONTINUOUS | os::ES_AWAYMODE_REQUIRED | os::ES_SYSTEM_REQUIRED;

// Indexed by idle level. Level 1 sleeps once in 320 entries and once in 40 copy calls; level 10
// sleeps at each of them and 16 ms after each copy. Row 0 causes no pauses, as IdleThrottle
// returns first at level 0.
constexpr IdleTableRow kIdleTable[11] = {
    {0, 0, 0},     {320, 40, 0}, {240, 20, 0}, {160, 15, 1}, {120, 11, 1}, {80, 8, 1},
    {40, 6, 1},    {16, 4, 2},   {8, 3, 4},    {3, 2, 8},    {1, 1, 16},
};

struct ProgressState {
  // 0 only before SetJobSize or after ResetProgress; UpdateProgressBar then does nothing and
  // ComputeProgressTexts falls back to kMinimumJobSize.
  uint64_t jobSize = 0;
  os::Hwnd page = 0;  // 0: the main window
  bool carriesJobBar = true;
  // Written by the worker, read by the timer on the interface thread.
  std::atomic<os::FileTime> bigFileStart{0};
  // Statistics-file samples: elapsed ms of the last one and the interval.
  uint64_t lastSampleMs = 0;
  uint64_t sampleIntervalMs = 0;
};

// The level and its table values change on the interface thread at any
// moment; the worker reads them at its pause points.
struct Throttle {
  std::atomic<int32_t> level{0};
  std::atomic<uint32_t> entriesPerSleep{0};
  std::atomic<uint32_t> copyCallsPerSleep{0};
  std::atomic<uint32_t> sleepAfterCopyMs{0};
  // Worker only.
  int64_t entryCountdown = 0;
  // Signed, so the decrement from the initial 0 gives -1 and the first pause point sleeps, instead
  // of wrapping to a huge count.
  int64_t copyCountdown = 0;
};

ProgressState g_progress;
Throttle g_throttle;

os::Hwnd ProgressPage() {
  return g_progress.page != 0 ? g_progress.page : core::Process().mainWindow;
}

void SetText(int control, const std::string& text) {
  const std::u16string wide(text.begin(), text.end());
  os::ui().SetDlgItemText(ProgressPage(), control, wide.c_str());
}

std::string ElapsedText(uint64_t ticks) {
  const uint64_t seconds = ticks / os::kTicksPerSecond;
  char text[64];
  std::snprintf(text, sizeof text, "Elapsed : %2d min %02d sec", static_cast<int>(seconds / 60),
                static_cast<int>(seconds % 60));
  return text;
}

std::string ClockText(const char* format, os::FileTime localTime) {
  os::SystemTime t;
  os::FileTimeToSystemTime(localTime, t);
  char text[64];
  std::snprintf(text, sizeof text, format, t.wHour, t.wMinute, t.wSecond);
  return text;
}

uint64_t ReadDoneSpace() {
  // The worker writes it without a lock; a stale value only shifts one estimate.
  return std::atomic_ref<uint64_t>(Statistics().doneSpace).load(std::memory_order_relaxed);
}

// The Windows folder's estimate by the running version: key folders and
// Windows folder jobs cannot measure before they copy.
uint64_t WindowsFolderEstimate() {
  const core::RunningWindows& windows = core::Windows();
  const uint32_t word = windows.versionWord;
  if (windows.familyNT == 0 || word < core::VersionWord(5, 0, 0)) return 100'000'000;
  if (word <= core::VersionWord(5, 1, 2600)) return 1'000'000'000;
  if ((word >> 16) == 0x0600) return 10'000'000'000;
  return 100'000'000'000;
}

// Used space of the source volume less the two system files the copy pass
// never copies.
uint64_t SourceVolumeUsedSpace() {
  const core::JobSelection& selection = core::Selection();
  std::u16string root;
  if (selection.sourceFolderKind == 3 || selection.sourceLetter == 0 ||
      selection.sourceLetter == '@' || selection.sourceLetter == '\\') {
    root = selection.sourceFolderPath;
    if (!root.empty() && root.back() != u'\\') root += u'\\';
  } else {
    root = {static_cast<char16_t>(selection.sourceLetter), u':', u'\\'};
  }
  uint64_t total = 0;
  uint64_t totalFree = 0;
  if (root.empty() ||
      os::files().GetDiskFreeSpaceEx(root.c_str(), nullptr, &total, &totalFree) != os::ERROR_SUCCESS)
    return 0;
  uint64_t used = total > totalFree ? total - totalFree : 0;
  // The system files lie in the volume's root only.
  if (selection.sourceFolderKind == 0) {
    for (const char16_t* name : {u"pagefile.sys", u"hiberfil.sys"}) {
      const std::u16string path = root + name;
      os::Handle find = 0;
      os::FindData entry;
      if (os::files().FindFirstFile(path.c_str(), find, entry) != os::ERROR_SUCCESS) continue;
      os::files().FindClose(find);
      const uint64_t space = RoundedSpace(entry.nFileSize);
      used = used > space ? used - space : 0;
    }
  }
  return used;
}

}  // namespace

// ---------------------------------------------------------------- job size

void EstimateJobSize() {
  TW_TRACE(114);
  uint64_t size = 0;
  switch (core::Options().operationMode) {
    case core::OperationMode::FullVolume:
    case core::OperationMode::IncrementalVolume:
      size = SourceVolumeUsedSpace();
      break;
    case core::OperationMode::KeyFolders:
      size = 2 * WindowsFolderEstimate();
      break;
    case core::OperationMode::WindowsFolder:
      size = WindowsFolderEstimate();
      break;
    default:
      break;
  }
  SetJobSize(size);
}

void SetJobSize(uint64_t bytes) {
  g_progress.jobSize = std::max(bytes, kMinimumJobSize);
  StartMilestones(g_progress.jobSize / 10);
  Statistics().doneSpace = 0;
  g_progress.lastSampleMs = 0;
  g_progress.sampleIntervalMs = 0;
}

uint64_t JobSize() {
  return g_progress.jobSize;
}

uint64_t MilestoneStep() {
  return g_progress.jobSize / 10;
}

void SetProgressPage(os::Hwnd page, bool carriesJobBar) {
  g_progress.page = page;
  g_progress.carriesJobBar = carriesJobBar;
}

void SetBigFileStart(os::FileTime localTime) {
  g_progress.bigFileStart.store(localTime, std::memory_order_relaxed);
}

// ---------------------------------------------------------------- display

void UpdateProgressBar() {
  TW_TRACE(115);
  if (!g_progress.carriesJobBar || g_progress.jobSize == 0) return;
  const auto position = static_cast<uint64_t>(static_cast<WideUnsigned>(ReadDoneSpace()) *
                                              kCopyPhaseBarEnd / g_progress.jobSize);
  os::ui().SendDlgItemMessage(ProgressPage(), kProgressBarControl, os::PBM_SETPOS, position, 0);
}

ProgressTexts ComputeProgressTexts(os::FileTime now, os::FileTime jobStart,
                                   os::FileTime bigFileStart, uint64_t doneSpace,
                                   uint64_t jobSize) {
  ProgressTexts texts;
  const uint64_t elapsed = now > jobStart ? now - jobStart : 0;
  texts.elapsed = ElapsedText(elapsed);
  if (jobSize == 0) jobSize = kMinimumJobSize;

  const uint64_t done = std::min(doneSpace, jobSize);
  texts.percentTenths =
      static_cast<uint64_t>(static_cast<WideUnsigned>(done) * 1000 / jobSize);
  char text[64];
  std::snprintf(text, sizeof text, "Est.%5.1f%%",
                static_cast<double>(done) * 100.0 / static_cast<double>(jobSize));
  texts.percent = text;

  // While a big file copies, what it has copied so far is guessed at the
  // average speed of the job up to its start.
  uint64_t estimate = done;
  if (bigFileStart != 0 && now > bigFileStart && bigFileStart > jobStart &&
      now - bigFileStart > kBigFileMinimumSpan && bigFileStart - jobStart > kBigFileMinimumSpan) {
    const WideUnsigned extra =
        static_cast<WideUnsigned>(now - bigFileStart) * done / (bigFileStart - jobStart);
    estimate = static_cast<uint64_t>(std::min<WideUnsigned>(done + extra, jobSize));
  }
  // Nothing done yet: no speed to extrapolate from, so no estimate.
  if (estimate == 0) return texts;

  const uint64_t remaining =
      static_cast<uint64_t>(static_cast<WideUnsigned>(jobSize - estimate) * elapsed /
                            estimate / os::kTicksPerSecond) +
      kExtraRemainingSeconds;
  texts.end = ClockText("Est.End: %02d:%02d:%02d", now + remaining * os::kTicksPerSecond);
  std::snprintf(text, sizeof text, "%d min %02d sec", static_cast<int>(remaining / 60),
                static_cast<int>(remaining % 60));
  texts.remaining = text;
  return texts;
}

void ProgressTick() {
  TW_TRACE(116);
  const os::FileTime now = core::LocalNow();
  const os::FileTime start = JobStartTime();
  const ProgressTexts texts =
      ComputeProgressTexts(now, start, g_progress.bigFileStart.load(std::memory_order_relaxed),
                           ReadDoneSpace(), g_progress.jobSize);
  SetText(kPercentControl, texts.percent);
  SetText(kElapsedControl, texts.elapsed);
  SetText(kEstimatedEndControl, texts.end);
  SetText(kRemainingControl, texts.remaining);

  switch (core::Options().stayAwake) {
    case 2: os::system().SetThreadExecutionState(kAwakeDisplay); break;
    case 1: os::system().SetThreadExecutionState(kAwakeAwayMode); break;
    default: break;
  }

  if (!StatsFileOpen()) return;
  const uint64_t elapsedMs = now > start ? (now - start) / kTicksPerMs : 0;
  if (elapsedMs <= g_progress.lastSampleMs + g_progress.sampleIntervalMs) return;
  char sample[160];
  std::snprintf(sample, sizeof sample, "### %23s, %10s, %14s, %16s\n", texts.elapsed.c_str(),
                texts.percent.c_str(), texts.end.c_str(), texts.remaining.c_str());
  WriteStatsText(sample);
  g_progress.lastSampleMs += g_progress.sampleIntervalMs;
  g_progress.sampleIntervalMs = texts.percentTenths < 600   ? 60'000
                                : texts.percentTenths < 950 ? 10'000
                                                            : 1'000;
}

void ProgressDone() {
  TW_TRACE(117);
  const os::FileTime now = core::LocalNow();
  const os::FileTime start = JobStartTime();
  SetText(kPercentControl, "100.0%");
  SetText(kElapsedControl, ElapsedText(now > start ? now - start : 0));
  SetText(kEstimatedEndControl, ClockText("      End: %02d:%02d:%02d", now));
  SetText(kRemainingControl, "0 min 00 sec");
}

void ShowStartTime() {
  SetText(kStartTimeControl, ClockText("Start: %02d:%02d:%02d", JobStartTime()));
}

// ---------------------------------------------------------------- throttle

void IdleThrottle(IdleKind kind) {
  TW_TRACE(118);
  if (g_throttle.level.load(std::memory_order_relaxed) == 0) return;
  JobStatistics& statistics = Statistics();
  switch (kind) {
    case IdleKind::PerEntry:
      if (--g_throttle.entryCountdown < 1) {
        g_throttle.entryCountdown = g_throttle.entriesPerSleep.load(std::memory_order_relaxed);
        ++statistics.idleDirIteration;
        os::system().Sleep(1);
      }
      break;
    case IdleKind::DuringCopy:
      if (--g_throttle.copyCountdown < 1) {
        g_throttle.copyCountdown = g_throttle.copyCallsPerSleep.load(std::memory_order_relaxed);
        ++statistics.idleDuringCopy;
        os::system().Sleep(1);
      }
      break;
    case IdleKind::AfterCopy:
      ++statistics.idleAfterCopy;
      os::system().Sleep(g_throttle.sleepAfterCopyMs.load(std::memory_order_relaxed));
      break;
  }
}

void SetIdleLevel(int32_t n) {
  TW_TRACE(119);
  const int32_t level = std::max(0, n);
  const IdleTableRow& row = kIdleTable[std::min(level, 10)];
  g_throttle.entriesPerSleep.store(row.entriesPerSleep, std::memory_order_relaxed);
  g_throttle.copyCallsPerSleep.store(row.copyCallsPerSleep, std::memory_order_relaxed);
  g_throttle.sleepAfterCopyMs.store(row.sleepAfterCopyMs, std::memory_order_relaxed);
  g_throttle.level.store(level, std::memory_order_relaxed);
}

int32_t IdleLevel() {
  return g_throttle.level.load(std::memory_order_relaxed);
}

IdleTableRow IdleValues() {
  return {g_throttle.entriesPerSleep.load(std::memory_order_relaxed),
          g_throttle.copyCallsPerSleep.load(std::memory_order_relaxed),
          g_throttle.sleepAfterCopyMs.load(std::memory_order_relaxed)};
}

void ResetProgress() {
  g_progress.jobSize = 0;
  g_progress.page = 0;
  g_progress.carriesJobBar = true;
  g_progress.bigFileStart.store(0, std::memory_order_relaxed);
  g_progress.lastSampleMs = 0;
  g_progress.sampleIntervalMs = 0;
  SetIdleLevel(0);
  g_throttle.entryCountdown = 0;
  g_throttle.copyCountdown = 0;
}

}  // namespace tw::clone
