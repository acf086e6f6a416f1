// The job outputs (log, debug and statistics files) as the run-time services
// see them. The job log fills these in; until then opening and closing them
// does nothing, so ReportError and the fatal-trap dump can already call them.
#pragma once

namespace tw::core {

// Opens the outputs that are switched on and not yet open.
void OpenJobOutputs();
// Writes the closing report and closes what is open.
void CloseJobOutputs();

}  // namespace tw::core
