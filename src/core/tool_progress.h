// The progress of the running tool, shared by its dialog's timer and its
// worker thread: plain program-wide values, each written by one side and
// polled by the other. Only one tool runs at a time.
#pragma once
#include <atomic>

namespace tw::core {

// A tool's bar runs from 0 to this; the timer adds one a step.
inline constexpr int kToolProgressEnd = 600;
// The running-tool marker of a tool thread that has finished.
inline constexpr int kToolThreadDone = 2015;

struct ToolProgress {
  std::atomic<int> marker{0};  // the running tool's template, kToolThreadDone, or 0
  std::atomic<int> progress{0};
  // Set at the end of the bar, when the worker is done, or on Cancel: a
  // worker waiting for its file stops waiting.
  std::atomic<bool> completion{false};
  std::atomic<bool> questionOpen{false};  // a box is up: the timer waits
};
ToolProgress& Tool();
// Nothing runs: the marker, the bar and both flags cleared.
void ResetToolProgress();
// The worker has started and not yet ended.
bool ToolThreadRunning();
// The worker's end: the bar at its end and the completion flag set.
void FinishToolRun();

// One tick of a tool dialog's timer. Finished: the bar is at its end (the
// timer may stop); WorkerDone: the worker has ended, and the dialog also
// disables Start and focuses Cancel.
enum class ToolTick { Waiting, Advanced, Finished, WorkerDone };
ToolTick AdvanceToolTimer(ToolProgress& tool);

}  // namespace tw::core
