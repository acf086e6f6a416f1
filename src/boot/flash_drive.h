// The boot flash drive's preparation short of its boot menu: the lists the
// dialog offers, the volume label's rules, and the initialisation of the
// drive through diskpart (repartition, format, drive letter), which only a
// removable USB drive ever gets.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "volumes/volume_table.h"

namespace tw::boot {

// InitializeFlashDrive's results.
inline constexpr int kFlashNotRemovableUsb = 256;
inline constexpr int kFlashNoLetter = 512;
inline constexpr int kFlashFormatFailed = 1024;

inline constexpr char kUniversalXpLine[] =
    "   ==== Universal XP Boot USB-Flash Drive, good for any XP machine ====";
inline constexpr char16_t kDefaultFlashLabel[] = u"ZAVEZOVUR";

// What the Boot Up code and the dialog provide; a member left null makes
// its step fail (a boot record never written is no success).
struct FlashDriveSeams {
  // A fresh MBR with one partition on the flash disk; non-zero when written.
  int (*buildFlashDriveMbr)(volumes::VolumeEntry& flash) = nullptr;
  // A disk signature for the flash disk (ask 1: only after asking); 0 when
  // the disk has one.
  int (*assignDiskSignature)(volumes::VolumeEntry& flash, int ask) = nullptr;
  // The label dialog: true with the edited text on OK, false on Cancel.
  bool (*askVolumeLabel)(const std::u16string& start, const std::u16string& hint, std::u16string& edited) = nullptr;
  // Replaces a line of the program's volume lists.
  void (*replaceListLine)(const std::u16string& before, const std::u16string& after) = nullptr;
};
void SetFlashDriveSeams(const FlashDriveSeams& seams);

struct FlashDriveState {
  // The flash drive by its disk: after a repartition its volume is new.
  int diskNumber = -1;
  bool ntfs = true;              // the file system the format asks for
  std::u16string labelBuffer;    // up to 32 characters
};
FlashDriveState& FlashDrive();

// " %c: %-15s %-28s %s %s" for every listed lettered (or digit-marked)
// volume on a removable drive that is neither a folder nor a network drive.
std::vector<std::u16string> FlashDriveLines();
// The same form with the product name for every such volume (removable or
// not) off dynamic disks that holds a Windows, then the Universal XP line.
std::vector<std::u16string> BootVolumeLines();
bool IsUniversalXpLine(const std::u16string& line);

// The label rules: NTFS at most 32 characters, above 126 becomes "."; FAT
// at most 11, upper-cased, 127 and up and the characters FAT refuses become
// "_". The text ends at its first NUL.
std::u16string FilterVolumeLabel(const std::u16string& label, bool ntfs);
// The label dialog's course: its start text, its hint, and on OK the edit
// (at most 31 characters) filtered into the label buffer.
std::u16string VolumeLabelStart(const std::u16string& current);
std::u16string VolumeLabelHint(bool ntfs);
void VolumeLabelDialog();

// 0, or 256 (not a removable USB drive: nothing is written), 512 (no drive
// letter could be had) or 1024 (every format attempt failed).
int InitializeFlashDrive(volumes::VolumeEntry& flash);
// Attempt 0, 1 or 2; 0 on success, else 1 (MBR or script not written), 2
// (diskpart not started), 3 (its output never settled), or the failure bits
// of the signature (1), disk (2) and volume (4) re-reads.
int RunDiskpartFormat(int attempt);
// Gives the flash volume a drive letter through diskpart when it has none;
// true when it has one afterwards.
bool EnsureFlashDriveLetter();
// The flash volume as the table has it now (rescanned when asked), null
// when the flash disk holds none.
volumes::VolumeEntry* FlashVolume(bool rescan);
// The flash drive's list lines after a relabel.
void RefreshFlashDriveLines(const std::u16string& lineBefore);

}  // namespace tw::boot
