// What the tool dialogs decide without a window: the progress state their
// timer and worker share, the diagnostic dialog's output path, and the
// diagnostic worker's run.
#pragma once
#include <atomic>
#include <cstddef>
#include <string>

namespace tw::ui {

// The bar of a tool runs from 0 to this.
inline constexpr int kToolTicks = 600;
// The running-tool marker of a tool thread that has finished.
inline constexpr int kToolThreadDone = 2015;

// Shared by a tool's dialog timer and its worker thread.
struct ToolProgress {
  std::atomic<int> marker{0};  // the running tool's template, kToolThreadDone, or 0
  std::atomic<int> counter{0};
  std::atomic<bool> complete{false};
  std::atomic<bool> questionOpen{false};  // a box is up: the timer waits
};
ToolProgress& Tool();

// One tick of a tool dialog's timer. Finished: the bar goes to its end and
// the timer stops; WorkerDone also disables Start and focuses Cancel.
enum class ToolTick { Waiting, Advanced, Finished, WorkerDone };
ToolTick AdvanceToolTimer(ToolProgress& tool);

// The diagnostic dialog's path: diagPath, or twyndor.dat in the archive
// folder when it is empty (diagPath then holds it).
const std::u16string& DiagnosticPathShown();

// Where the Save As box puts its file name and extension positions: after
// the last backslash, and after the first period behind it (0 when none).
struct FileNamePositions {
  size_t file = 0;
  size_t extension = 0;
};
FileNamePositions NamePositionsOf(const std::u16string& path);

// The worker's run without its window: the path (at most 260 characters)
// becomes diagPath and the report file, the table is rescanned in the
// diagnostic mode and the report written with its result shown; the
// diagnostic mode and the running-tool marker are off again afterwards.
// tool: the dialog's template. 0 when the file was written.
int RunDiagnosticReport(const std::u16string& path, int tool);

}  // namespace tw::ui
