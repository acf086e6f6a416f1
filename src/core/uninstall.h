// The self-uninstall (/uninst): the program's files, INI, folders, registry
// keys and desktop shortcuts, and a delayed script that removes the running
// program file after the process has ended.
#pragma once

namespace tw::core {

// 0 when done, 1 when the user declined.
int SelfUninstall();

}  // namespace tw::core
