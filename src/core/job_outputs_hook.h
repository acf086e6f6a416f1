// The job outputs (log, debug and statistics files) as the run-time services
// see them. The clone engine's job log owns them, and the core must not
// depend on it: the job log installs its two handlers here at start-up
// (clone::InstallJobOutputs). Until then opening and closing do nothing, so
// ReportError and the fatal-trap dump can always call them.
#pragma once

namespace tw::core {

// Opens the outputs that are switched on and not yet open.
void OpenJobOutputs();
// Writes the closing report and closes what is open.
void CloseJobOutputs();

struct JobOutputsHandlers {
  void (*open)() = nullptr;
  void (*close)() = nullptr;
};
// Null members (or a default record) make that call do nothing again.
void SetJobOutputsHandlers(const JobOutputsHandlers& handlers);

}  // namespace tw::core
