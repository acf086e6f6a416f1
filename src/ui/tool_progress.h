// What the diagnostic dialog decides without a window: its output path and
// the diagnostic worker's run (the tool progress is core/tool_progress.h).
#pragma once
#include <cstddef>
#include <string>

namespace tw::ui {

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
