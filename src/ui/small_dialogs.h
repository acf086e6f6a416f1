// The small dialogs the main window and the job threads share: the
// 60-second countdown and the timed notice (each with a message loop of its
// own on the calling thread), the About box, the folder dialog of a side,
// and the help opener.
#pragma once
#include <cstdint>

namespace tw::ui {

// The window that owns the dialogs and the layout variant that picks their
// templates; set once the main window exists.
// owner: the main window's HWND.
void SetDialogOwner(void* owner, uint32_t variant);
void* DialogOwner();
uint32_t DialogVariant();

// 0 when the 60 seconds ran out, 1 the action button, 2 "Not Now".
int CountdownDialog(const char16_t* button, const char16_t* text);
int TimedNotice(const char16_t* text);

// Opens the help file at topic ("" its default page); 1.
int OpenHelpTopic(const char* topic);

// instance: the program's module; owner: the main window.
void AboutBox(void* instance, void* owner);

// The folder dialog of a side (0 source, 1 target): true when the side's
// entry changed (a folder accepted, or the folder cleared).
bool FolderDialog(void* instance, void* owner, int side);

// The start page's picture: the Disk Management console to the front, or
// started when it is not open.
void BringUpDiskManagement();

}  // namespace tw::ui
