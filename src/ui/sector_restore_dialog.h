// The "Restoring a Disk Sector" dialog: an archived sector image written
// back to the MBR of a disk or the boot sector of a volume.
#pragma once

namespace tw::ui {

// instance: the program's module; owner: the window that opens it.
void SectorRestoreDialog(void* instance, void* owner);

}  // namespace tw::ui
