// The main window of twyndor.exe: the frame, the main page with its lists
// and tabs, the progress page, and the dialogs they open.
#pragma once

namespace tw::ui {

// Registers the window's hooks with start-up, the volume lists and the job
// flow. instance: the program's module handle, from wWinMain.
void InstallMainWindow(void* instance);

}  // namespace tw::ui
