// The boot menu of a volume being made bootable: BOOT.INI and/or \Boot\BCD
// as the loader kind asks. A clone job writes it on the target at the start
// of its boot stage; Make Bootable and the boot flash drive force it.
#pragma once
#include <cstdint>
#include <string>

namespace tw::boot {

// The volume being made bootable, as the caller sets it.
struct BootMenuInputs {
  int loaderKind = 0;          // 1 NT loader and BOOT.INI, 2 boot manager and \Boot\BCD, 3 both
  bool xpFlashMode = false;
  std::u16string targetRoot;   // "D:"
  char targetBootLetter = 'C'; // the target's letter as boot entries name it
  char windowsLetter = 0;      // the Windows volume of the default entry; 0: the target's
  bool sourceIsFolder = false;
  bool targetIsFolder = false;
  int targetProduct = 0;
  int targetGeneration = 0;    // major * 10 + minor, 0 unknown
  int targetDisk = 0;
  int targetPartition = 1;
  uint32_t targetSignature = 0;
  uint64_t targetFirstSector = 0;
  std::string description;     // of the new loader entry
  bool earlierWindowsEntry = false;
};

BootMenuInputs& BootMenuTargets();

// How long a clone job waits for the store's script to end (ms).
inline constexpr uint32_t kScriptEndWaitMs = 600000;

// 0 when every menu file asked for is in place (written now, or kept with
// force 0); otherwise the failures: 1 BOOT.INI, 2 \Boot\BCD, 4 no bootmgr
// beside the store (or only our stand-in).
int WriteBootMenu(int force);

}  // namespace tw::boot
