// The program's own entry, shared by the console front end of the host build
// and the GUI entry of twyndor.exe: both install the platform, then call this.
#pragma once

namespace tw::core {

// Runs the program and returns the process exit code.
int ProgramMain();

}  // namespace tw::core
