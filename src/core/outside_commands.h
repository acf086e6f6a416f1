// Programs of the Windows system folder, started and left to run: the
// command interpreter for scripts, the management consoles for the user.
#pragma once
#include <string>

namespace tw::core {

// Runs "<Windows folder>\\system32\\<program> <arguments>" without a window
// and returns at once: 255 when it cannot be started, else its exit code
// when it has already ended, or 0 while it runs. With boundedQuery 0 a
// process whose state cannot be asked for 3000 times gives 1; after 6000
// failed queries the result is 255 in any case.
int RunSystemProgram(const std::string& program, const std::string& arguments, int boundedQuery);

}  // namespace tw::core
