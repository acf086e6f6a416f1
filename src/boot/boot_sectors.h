// Every MBR and volume boot record the program writes: sector 0 of the
// target disk (our boot code, the disk's own signature and table), the first
// sectors of a volume (our boot record, the volume's own parameter block),
// new disk signatures, the fresh MBR of a boot flash drive and the
// boot-sector files an NT-loader boot menu chains to.
//
// Old and new bytes of everything overwritten go to the archive folder
// ("mbr.%08x", "bootsect.%08x.%08x", "<tag>.%08x.%08x", extension "bin"),
// so that the sector restore tool can put either back. Every sector write is
// read back and compared; a difference is logged and counts as a failure.
// The operations run one at a time on the worker thread.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "boot/loader_kind.h"
#include "core/tool_progress.h"
#include "volumes/volume_table.h"

namespace tw::boot {

// File-system code of FAT12 (the scan reports FAT12 volumes as FAT16).
inline constexpr uint16_t kFsFat12 = 1;

// BootControl items.
inline constexpr uint32_t kBootItemMenu = 1;
inline constexpr uint32_t kBootItemSector = 2;
inline constexpr uint32_t kBootItemMbr = 4;
inline constexpr uint32_t kBootItemEarlierWindows = 8;  // only with kBootItemMenu
inline constexpr uint32_t kAllBootItems = 15;

// What each step of the boot record adds to the tool dialogs' progress.
inline constexpr int kBootRecordProgressStep = 10;


inline constexpr char kNoActiveWarning[] = "### WARNING ###  There is no active partition in the target disk.\n";
inline constexpr char kNoActiveMessage[] =
    "No active partition found in the target disk.\nYou should enable the Write MBR checkbox.                \n";
inline constexpr char kFixedMediaMessage[] =
    "Something's wrong here.\n\nThe device that TWYNDOR is about to initialize\nseems to be a regular hard disk "
    "rather than\na USB flash drive that this operation is supposed\nto be working on.\n\nThis may be a serious "
    "bug in the TWYNDOR program.\nSo, please run the following command and send the\ndiagnostic file to "
    "Halvoss for technical investigation.\n\n  twyndor /diag  (run from a command prompt)\n";

// What the operations read of the running boot preparation; Make Bootable
// and the flash-drive tool fill it before they call them.
struct BootSectorJob {
  int32_t loaderKind = 0;          // kLoaderNt, kLoaderBootManager, kLoaderBoth
  bool xpFlashMode = false;
  uint32_t bootControl = 0;        // kBootItem* the user chose
  uint32_t allowedItems = kBootItemMenu | kBootItemSector | kBootItemMbr;
  // Major x 10 + minor of the Windows on the target (51, 60, 100); 0 unknown.
  int32_t targetGeneration = 0;
  // Copies of the scanned rows (the volume being made bootable is target).
  volumes::VolumeEntry source;
  volumes::VolumeEntry target;
  std::u16string targetRoot;       // "D:"
  // A dialog's bar runs (core::Tool()): WriteVolumeBootRecord advances it
  // between its steps.
  bool advancesToolProgress = false;
  // Whether the root holds io.sys is what DetectLegacyBootFiles last found
  // there (LegacyFiles()); it runs first.
};
BootSectorJob& BootJob();
// The job emptied and the boot area forgotten: for tests.
void ResetBootSectorJob();

// The first 8192 bytes of the volume as WriteVolumeBootRecord last found
// them, brought up to date with what it wrote; WriteBootSectorFiles reads it.
const std::array<uint8_t, volumes::kBootAreaBytes>& LastBootArea();

// Sector 0 of the target's disk: our boot code, and the active entry set
// by the target's slot. 0 when done or nothing was to do; 1 when the disk
// could not be opened or a write failed or did not read back.
int WriteTargetMbr();
// The first sectors of the target volume. 0 when done, left alone, or when
// its file system has no boot record of ours (it is then never written);
// 1 when the volume could not be opened or a write failed.
int WriteVolumeBootRecord();
// 0 when the boot code of the sector WriteVolumeBootRecord last read names
// the loader of the generation (BOOTMGR or NTLDR), 1 when it does not.
int BootCodeNamesLoader(bool bootManagerGeneration);
// Random and never 0.
uint32_t NewDiskSignature();
// 0 done or nothing to do; 1 not possible, not opened, or the write failed.
int AssignDiskSignature(volumes::VolumeEntry& volume, int force);
// One active partition over the whole flash drive: its type (6 or 7), or
// 0 when refused or failed.
int BuildFlashDriveMbr(int diskNumber);
// CMDCONS\BOOTSECT.DAT and BOOTSECT.DOS on the target root where they apply.
void WriteBootSectorFiles();
// 1 when all bytes were written.
int WriteBootSectorFile(const std::u16string& path, const char* tag, const uint8_t* bytes, uint32_t length);

// The flash drive's partition entry from the disk's geometry (the template
// starts at head 2, sector 3, cylinder 0). False when the geometry leaves no
// room for a partition.
struct FlashPartition {
  std::array<uint8_t, 16> entry{};
  uint8_t type = 0;
  uint32_t firstSector = 0;
  uint32_t sectorCount = 0;
};
bool ComputeFlashPartition(uint64_t cylinders, uint32_t tracksPerCylinder, uint32_t sectorsPerTrack,
                           FlashPartition& out);

}  // namespace tw::boot
