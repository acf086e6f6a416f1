// The main window of twyndor.exe: the frame, the main page with its lists
// and tabs, the progress page, and the dialogs they open.
#pragma once
#include <string>

namespace tw::ui {

// Registers the window's hooks with start-up, the volume lists and the job
// flow. instance: the program's module handle, from wWinMain.
void InstallMainWindow(void* instance);

// A volume's line in the source and target lists replaced by its new text
// (a flash drive relabelled), the choice kept.
void ReplaceVolumeListText(const std::u16string& before, const std::u16string& after);

}  // namespace tw::ui
