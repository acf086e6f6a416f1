// The Boot Flash Drive dialog of the Boot Up Settings tab: the flash drive,
// the Windows volume it is to boot (or the Universal XP line), the
// "Initialize" box, and the tool's progress while its worker runs.
#pragma once
#include <cstdint>

namespace tw::ui {

// instance: the program's module; owner: the main window. Returns when the
// user closes the dialog (at once when no flash drive is listed).
void FlashDriveDialog(void* instance, void* owner);

}  // namespace tw::ui
