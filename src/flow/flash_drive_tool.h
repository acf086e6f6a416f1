// The Boot Flash Drive tool's run: the worker that the dialog's Start
// button starts on the tool thread, and the preparation of the chosen flash
// drive (initialisation, boot record, boot menu) for the chosen Windows
// volume or, on the Universal XP line, for any XP machine.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "volumes/volume_table.h"

namespace tw::core {

// What the dialog's controls say when Start is pressed.
struct FlashDriveRequest {
  std::u16string flashLine;  // the flash-drive list's chosen line (" F: ...")
  std::u16string bootLine;   // the boot-volume list's chosen line
  bool initialize = false;   // "Initialize the whole drive"
};

// The dialog's controls as the worker changes them; a null member leaves
// its control alone (the host has no dialog).
struct FlashDialogHooks {
  void (*checkInitialize)() = nullptr;     // the "Initialize" box ticked by the worker
  void (*disableStart)() = nullptr;
  void (*cancelReadsExit)() = nullptr;
  void (*focusCancel)() = nullptr;         // enabled and focused at the end
  // The label dialog (true with the edited text on OK) and the lists'
  // line of a relabelled drive.
  bool (*askVolumeLabel)(const std::u16string& start, const std::u16string& hint, std::u16string& edited) = nullptr;
  void (*replaceListLine)(const std::u16string& before, const std::u16string& after) = nullptr;
};
void SetFlashDialogHooks(const FlashDialogHooks& hooks);

// What the run keeps beside the tool progress (core/tool_progress.h), which
// the worker and the dialog's one-second timer share.
struct FlashToolRun {
  std::atomic<int> ranThrough{0}; // MakeBootFlashDrive went to its end
};
FlashToolRun& FlashTool();

// The flash volume of a list line: the volume whose letter is the line's
// second character; null when there is none.
volumes::VolumeEntry* FlashVolumeOfLine(const std::u16string& line);

// The zero-signature case: the disk's signature is 0 and the volume is on
// a removable USB drive whose sector 0 holds a partition table. The
// question then, Yes giving the disk a new signature.
bool ZeroSignatureCase(const volumes::VolumeEntry& flash);
void OfferDiskSignature(volumes::VolumeEntry& flash);

// Mode 0: the flash drive for the request. True when it ran to its end
// (the boot menu written or attempted); false when it stopped early, after
// telling the user why.
bool MakeBootFlashDrive(const FlashDriveRequest& request);
// The worker-thread branch of the dialog (the tool thread).
void FlashDriveWorker(const FlashDriveRequest& request);
// Starts FlashDriveWorker on the tool thread, guarded as TrapType::Tool,
// with tool (the dialog's template) as the running-tool marker.
bool StartFlashDriveThread(const FlashDriveRequest& request, int tool);

}  // namespace tw::core
