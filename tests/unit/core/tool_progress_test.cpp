// The tool dialogs' shared progress: what the timer does each tick, and how
// a worker's start and end show in the running-tool marker.
#include "core/tool_progress.h"

#include <gtest/gtest.h>

namespace tw::core {
namespace {

TEST(ToolTimerTest, TicksUntilTheEndPauseForAQuestionAndStopForAFinishedWorker) {
  ToolProgress tool;
  EXPECT_EQ(AdvanceToolTimer(tool), ToolTick::Advanced);
  EXPECT_EQ(tool.progress, 1);
  tool.questionOpen = true;
  EXPECT_EQ(AdvanceToolTimer(tool), ToolTick::Waiting);
  EXPECT_EQ(tool.progress, 1);
  tool.questionOpen = false;
  tool.progress = kToolProgressEnd - 1;
  EXPECT_EQ(AdvanceToolTimer(tool), ToolTick::Finished);
  EXPECT_TRUE(tool.completion);
  // Once complete the bar stays at its end.
  EXPECT_EQ(AdvanceToolTimer(tool), ToolTick::Finished);
  EXPECT_EQ(tool.progress, kToolProgressEnd);

  // A worker that completed early (a menu with nothing to wait for) holds the bar.
  ToolProgress early;
  early.progress = 7;
  early.completion = true;
  EXPECT_EQ(AdvanceToolTimer(early), ToolTick::Finished);
  EXPECT_EQ(early.progress, 7);

  ToolProgress done;
  done.marker = kToolThreadDone;
  done.questionOpen = true;
  EXPECT_EQ(AdvanceToolTimer(done), ToolTick::WorkerDone);
  EXPECT_EQ(done.progress, kToolProgressEnd);
  EXPECT_TRUE(done.completion);
}

TEST(ToolRunTest, TheMarkerSaysRunningUntilTheWorkerFinishesAndAResetClearsIt) {
  ResetToolProgress();
  EXPECT_FALSE(ToolThreadRunning());
  Tool().marker = 3293;
  Tool().progress = 12;
  EXPECT_TRUE(ToolThreadRunning());
  FinishToolRun();
  EXPECT_FALSE(ToolThreadRunning());
  EXPECT_EQ(Tool().marker, kToolThreadDone);
  EXPECT_EQ(Tool().progress, kToolProgressEnd);
  EXPECT_TRUE(Tool().completion);
  Tool().questionOpen = true;
  ResetToolProgress();
  EXPECT_EQ(Tool().marker, 0);
  EXPECT_EQ(Tool().progress, 0);
  EXPECT_FALSE(Tool().completion);
  EXPECT_FALSE(Tool().questionOpen);
}

}  // namespace
}  // namespace tw::core
