// Make Bootable: the MBR of the target's disk, the target's boot record and
// its boot menu, chosen in the dialog "Making the Target Self-Bootable",
// confirmed, and written in that order by a worker thread while a 600-step
// bar runs. The dialog reads its boxes into MakeBootableBoxes and applies a
// MakeBootableView; nothing here takes a window, so the host tests drive the
// same course. The boot-menu inputs the clone job's boot stage uses come
// from here too.
#pragma once
#include <cstdint>
#include <string>

#include "platform/types.h"

namespace tw::core {

// The four check boxes (checked = true).
struct MakeBootableBoxes {
  bool menu = false;            // 2243 "Write BOOT.INI" / "Write \Boot\BCD"
  bool sector = false;          // 2244 "Write Boot Sector"
  bool mbr = false;             // 2246 "Write MBR"
  bool earlierWindows = false;  // 3378 the earlier-Windows entry
};

// What the dialog shows.
struct MakeBootableView {
  MakeBootableBoxes checked;
  bool mbrEnabled = true;
  bool sectorEnabled = true;
  bool earlierEnabled = false;
  bool earlierShown = false;     // the box 3378 and its label 3514
  std::u16string menuBoxText;    // the text of 2243
  std::u16string bcText;         // the read-only "/bc" edit 2301
  std::u16string explanation;    // the second explanatory text
};

// What the operation keeps beside the tool progress (core/tool_progress.h),
// which its dialog's timer and its worker share.
struct MakeBootableState {
  os::FileTime startTime = 0;       // local time at Start
  os::FileTime confirmedTime = 0;   // local time at the confirmation
  std::u16string watchedFile;
  os::FileTime watchedBefore = 0;
  os::FileTime reference = 0;
  // Items that failed: boot::kBootItem* bits (the boot menu, the boot sector, the MBR).
  uint32_t failedItems = 0;
  int menuFailures = 0;  // what WriteBootMenu gave
};
MakeBootableState& MakeBootable();

// All items, or all but the MBR when the target's partition type is 0xEE
// (GPT) or not known.
uint32_t AllowedBootItems(uint8_t partitionType);
// Bit 8 only with bit 1.
uint32_t BootControlFromBoxes(const MakeBootableBoxes& boxes);

// The volume-list and validation checks of the main window's button:
// true when the dialog may open.
bool CheckMakeBootableTarget();
// Opening the dialog: the allowed mask set, the completion cleared, the
// boxes from BootControl.
MakeBootableView InitMakeBootableDialog();
// A box clicked: BootControl from the boxes; the edit and the
// earlier-Windows box follow.
MakeBootableView MakeBootableBoxesChanged(const MakeBootableBoxes& boxes);
// Start: the checks and questions. 0 confirmed, non-zero otherwise.
int ConfirmMakeBootable(const MakeBootableBoxes& boxes);
// After confirmation: notes the time, marks tool (the dialog's template)
// as the running tool and starts the worker on a thread of its own. False
// when the thread cannot be made.
bool StartMakeBootableWorker(int tool);
// The worker thread's body.
uint32_t MakeBootableWorker(void* parameter);

// The boot menu of the job's target, as WriteBootMenu reads it: the
// target's root, letter, Windows and disk facts, the new entry's text
// from the source's edition, and the boot files' record.
void PrepareBootMenuInputs();

}  // namespace tw::core
