// The volume stages of the start-up checks: the scan with its "nothing
// found" texts, and the choice of source and target from the lists, the
// command line and the defaults. The core reaches them through
// StartupStages (scanVolumes, selectVolumes).
#pragma once
#include <cstdint>

namespace tw::volumes {

// Scans the volumes anew (ShowScanAndScan after clearing the table-current
// mark). The number of volumes the scan took into the table; on 0 the core
// shows the "failed to detect" texts, writes the diagnostic report through
// its own stage and ends the checks with 1.
int StartupScanVolumes();

// Fills the lists, chooses the defaults, validates the command-line folder
// specifiers, matches the command-line source and target, refuses a
// non-local side, shows the timed notice (with /start) or the warnings, takes
// the working letters and gives the no-label advice. 0 to go on, else the
// code the checks end with (1; ReportError has set 41 or 42 as the exit code
// where the command-line volume does not exist).
uint32_t StartupSelectVolumes();

}  // namespace tw::volumes
