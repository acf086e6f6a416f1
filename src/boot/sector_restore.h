// The logic of the "Restoring a Disk Sector" dialog: put a sector image the
// program archived back on sector 0 of a disk or of a volume. Only the
// first 512 bytes of the file are ever written; the content is not checked.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/types.h"

namespace tw::boot {

inline constexpr char16_t kRestoreCaution[] =
    u"Caution!!!     This tool is strictly for very advanced users.\nThis tool allows you to restore a disk sector "
    u"using an image file\nthat was saved by TWYNDOR.\n";
inline constexpr char16_t kRestoreMbrTitle[] = u"TWYNDOR:  Fixing the MBR sector";
inline constexpr char16_t kRestoreBootSectorTitle[] = u"TWYNDOR:  Fixing the Boot Sector";
inline constexpr char16_t kRestoreResultTitle[] = u"TWYNDOR:  Disk Repair Operation";
inline constexpr char16_t kRestoreSucceeded[] = u"The disk-write operation successful.     \n";
inline constexpr char16_t kRestoreFailed[] = u"The disk-write operation failed.     \n";
inline constexpr char16_t kOpenImageTitle[] = u"TWYNDOR:  Opening Sector Image File";

// What the user set in the dialog.
struct SectorRestoreRequest {
  std::u16string path;          // the file-path edit
  bool toMbr = false;           // "The MBR of the disk", else the volume's boot sector
  std::u16string selectedLine;  // the chosen line of the volume list
};

// The file-path edit's text kept for the run.
std::u16string& LastSectorImagePath();

// The lines of the volume list: volumes with a letter (or digit marker)
// that are no folder, network drive or dynamic volume.
std::vector<std::u16string> SectorRestoreVolumeLines();

// What the open-file box is given: the archive folder, the first "*.bin"
// there (empty when none), the filter and the title.
struct SectorImageBrowse {
  std::u16string initialFolder;
  std::u16string proposedFile;
  std::u16string filter;
  std::u16string title;
};
SectorImageBrowse BrowseSectorImage();

// 0 written, 1 failed (short file, no volume, device not opened, write not
// read back), -1 the user declined the warning.
int RestoreSectorImage(os::Hwnd owner, const SectorRestoreRequest& request);
// The Save button's closing message for a result.
const char16_t* SectorRestoreResultText(int result);

}  // namespace tw::boot
