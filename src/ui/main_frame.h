// The top-level window start-up needs on Windows, before the main window's
// pages exist: a frame of class "TWYNDOR_WinClass_Main" with the program
// title, so that a second copy can find and bring back the running one,
// shown by the start-up checks and closed through the program's close path.
// It has no pages, tabs or controls; the main window fills this frame when
// it arrives.
#pragma once

namespace tw::ui {

// Registers the frame's hooks with start-up (core::SetMainWindowHooks).
// instance: the program's module handle, from wWinMain.
void InstallMainFrame(void* instance);

}  // namespace tw::ui
