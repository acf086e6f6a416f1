#include "core/tool_progress.h"

namespace tw::core {

ToolProgress& Tool() {
  static ToolProgress tool;
  return tool;
}

void ResetToolProgress() {
  ToolProgress& tool = Tool();
  tool.marker = 0;
  tool.progress = 0;
  tool.completion = false;
  tool.questionOpen = false;
}

bool ToolThreadRunning() {
  const int marker = Tool().marker;
  return marker != 0 && marker != kToolThreadDone;
}

void FinishToolRun() {
  ToolProgress& tool = Tool();
  tool.progress = kToolProgressEnd;
  tool.completion = true;
  tool.marker = kToolThreadDone;
}

ToolTick AdvanceToolTimer(ToolProgress& tool) {
  if (tool.marker == kToolThreadDone) {
    tool.completion = true;
    tool.progress = kToolProgressEnd;
    return ToolTick::WorkerDone;
  }
  // Completed early (by the worker or a Cancel): the bar stays where it is.
  if (tool.completion) return ToolTick::Finished;
  if (tool.questionOpen) return ToolTick::Waiting;
  if (++tool.progress >= kToolProgressEnd) {
    tool.completion = true;
    return ToolTick::Finished;
  }
  return ToolTick::Advanced;
}

}  // namespace tw::core
