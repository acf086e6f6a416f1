// The list lines and report lines of the slots, and turning a chosen list
// item back into a row.
#include <cstdio>

#include "core/job_options.h"
#include "core/runtime.h"
#include "core/trace.h"
#include "core/windows_version.h"
#include "platform/platform.h"
#include "volumes/volume_table.h"

namespace tw::volumes {

namespace {

std::string Utf8(std::u16string_view text) {
  return os::Utf16ToUtf8(text);
}

std::u16string Widen(std::string_view text) {
  return os::Utf8ToUtf16(text);
}

void Report(const char* format, char letter) {
  char line[128];
  std::snprintf(line, sizeof line, format, letter);
  Volumes().report += line;
}

// "(label)", or the USB disk's name, or " ** No Label ** ".
std::u16string LabelText(const VolumeEntry& row) {
  if (!row.label.empty()) return row.label;
  if ((row.flags & (kVolRemovable | kVolUsb)) == (kVolRemovable | kVolUsb) && row.diskNumber < kDiskCount &&
      !Disk(row.diskNumber).friendlyName.empty())
    return Disk(row.diskNumber).friendlyName;
  return u" ** No Label ** ";
}

std::string SystemText(const VolumeEntry& row) {
  if (row.windowsVersionCode != 0 && row.windowsVersionCode < core::kWindowsProductCount)
    return core::kWindowsProducts[row.windowsVersionCode].name;
  if (row.diskNumber < kDiskCount) return Utf8(Disk(row.diskNumber).friendlyName.substr(0, 15));
  return std::string();
}

std::u16string RootOf(const VolumeEntry& row) {
  if (row.driveLetter >= 'A' && row.driveLetter <= 'Z') return std::u16string(1, row.driveLetter) + u":";
  return u"\\\\?\\Volume{" + Widen(GuidText(row.guid)) + u"}";
}

std::u16string PadRight(std::u16string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), u' ');
  return text;
}

void WriteListLine(VolumeEntry& row, char shown, const std::u16string& label) {
  std::u16string line = u" ";
  line += static_cast<char16_t>(shown);
  line += u": " + PadRight(label, 24) + u" " + Widen(row.tagText) + u" " + Widen(row.sizeText);
  if (row.flags & kVolCompressed) line += u" [CMPR]";
  row.listLine = line.substr(0, 64);
}

void WriteReportLine(const VolumeEntry& row, char shown) {
  char line[256];
  const std::string label = "(" + Utf8(LabelText(row)) + ")";
  std::snprintf(line, sizeof line, " %c: {%s}  %-11s %-5s %-15s %-34s %11s (status:0x%08x)\n", shown,
                GuidText(row.guid).c_str(), row.tagText.c_str(), row.fileSystemName.c_str(), SystemText(row).c_str(),
                label.c_str(), row.sizeText.c_str(), row.flags);
  Volumes().report += line;
}

void Offer(VolumeEntry& row, char shown, const std::u16string& label) {
  if (!(row.flags & kVolUnformatted))
    row.windowsVersionCode = static_cast<uint16_t>(core::DetectWindowsOnVolume(RootOf(row)));
  row.flags |= kVolSelectable;
  WriteListLine(row, shown, label);
  WriteReportLine(row, shown);
}

}  // namespace

std::u16string ShortLabel(std::u16string_view label) {
  if (label.size() > 23) return std::u16string(label.substr(0, 13)) + u"..." + std::u16string(label.substr(label.size() - 8));
  return std::u16string(label.substr(0, 21));
}

char ShownLetter(int slot) {
  const VolumeEntry& row = *Volumes().slots[slot];
  if (row.driveLetter >= 'A' && row.driveLetter <= 'Z') return row.driveLetter;
  if (slot < kLetterSlots) return static_cast<char>('A' + slot);
  return row.driveLetter >= '1' && row.driveLetter <= '9' ? row.driveLetter : '@';
}

void ListAbsentSlot(VolumeEntry& row, char shown) {
  TW_TRACE(67);
  constexpr uint32_t kUnformattedUsb = kVolUnformatted | kVolRemovable | kVolHardDisk | kVolUsb;
  if (row.flags & kVolFloppy) Report(" %c: Not present.   Floppy Disk\n", shown);
  else if (row.flags & kVolCdDvd) Report(" %c: Not present.   CD/DVD drive\n", shown);
  else if ((row.flags & kUnformattedUsb) == kUnformattedUsb) Report(" %c: Unformatted USB Flash Drive\n", shown);
  else Report(" %c: Not present.\n", shown);
}

int ListSlot(int slot) {
  TW_TRACE(68);
  if (slot < 0 || slot >= kSlotCount) return 0;
  VolumeTable& t = Volumes();
  VolumeEntry& row = *t.slots[slot];
  const char shown = ShownLetter(slot);
  row.shortLabel = ShortLabel(row.label);
  if (slot >= kLetterSlots && !(row.driveLetter >= 'A' && row.driveLetter <= 'Z')) row.flags |= kVolNumericSlot;
  if (!(row.flags & kVolQueried)) {
    ListAbsentSlot(row, shown);
    return 1;
  }
  if (row.driveType == os::DRIVE_REMOVABLE) {
    row.flags |= kVolRemovableSeen | kVolRemovable;
    if (row.flags & kVolFloppy) {
      Report(" %c: Not selected.  A removable media (Floppy Disk)\n", shown);
    } else if (!core::Options().flashScan || !(row.flags & kVolHardDisk)) {
      Report(" %c: Not selected.  A removable media (e.g., USB-Flash)\n", shown);
    } else {
      if ((row.flags & kVolUnformatted) && row.sizeText.empty() && row.diskNumber < kDiskCount)
        row.sizeText = SizeText(uint64_t{Disk(row.diskNumber).sizeMiB} << 20);
      Offer(row, shown, ShortLabel(LabelText(row)));
    }
    return 1;
  }
  if (row.driveType == os::DRIVE_CDROM) {
    row.flags |= kVolRemovableSeen;
    Report(" %c: Not selected.  A CD/DVD drive\n", shown);
    return 1;
  }
  if (row.driveType != os::DRIVE_FIXED && (row.deviceType != 0 || row.diskNumber < 255)) {
    ListAbsentSlot(row, shown);
    return 1;
  }
  Offer(row, shown, row.shortLabel);
  return 1;
}

int SelectVolume(const std::u16string& item, int side) {
  TW_TRACE(69);
  VolumeTable& t = Volumes();
  JobSides& sides = Sides();
  core::JobSelection& selection = core::Selection();
  const char16_t second = item.size() >= 2 ? item[1] : u'?';
  const char16_t upper = second >= u'a' && second <= u'z' ? static_cast<char16_t>(second - 32) : second;
  const char letter = upper < 0x80 ? static_cast<char>(upper) : '?';
  int slot = -1;
  std::u16string root;
  if (item.starts_with(u" [FOLDER] ")) {
    std::u16string folder = item.substr(10);
    if (!folder.empty()) folder.pop_back();
    if (folder.size() == 2 && folder[1] == u':' && folder[0] < 0x80) {
      const char16_t c = folder[0] >= u'a' && folder[0] <= u'z' ? static_cast<char16_t>(folder[0] - 32) : folder[0];
      if (c >= u'A' && c <= u'Z') {
        slot = c - u'A';
        root = std::u16string(1, c) + u":";
        (side == 0 ? selection.sourceLetter : selection.targetLetter) = static_cast<char>(c);
      }
    } else {
      VolumeEntry& entry = FolderEntry(side);
      (side == 0 ? sides.sourceRow : sides.targetRow) = &entry;
      (side == 0 ? sides.sourceRoot : sides.targetRoot) = folder;
      const bool network = (entry.flags & kVolNetworkFolder) != 0;
      (side == 0 ? selection.sourceFolderKind : selection.targetFolderKind) = network ? 3 : 1;
      // The working letter follows the folder, as start-up sets it: a folder
      // chosen later on another drive would keep the letter chosen before.
      (side == 0 ? selection.sourceLetter : selection.targetLetter) = network ? '@' : entry.driveLetter;
      return 0;
    }
  } else {
    (side == 0 ? selection.sourceLetter : selection.targetLetter) = letter;
    if (item.size() >= 3 && item[2] == u':' && letter >= 'A' && letter <= 'Z') {
      root = std::u16string(1, upper) + u":";
      slot = letter - 'A';
    } else {
      for (int i = kLetterSlots; i < t.slotCount; ++i) {
        if (t.slots[i]->listLine == item) {
          slot = i;
          root = u"Volume{" + Widen(GuidText(t.slots[i]->guid)) + u"}";
          break;
        }
      }
    }
  }
  if (slot >= 0 && slot < t.slotCount) {
    if (side == 0) {
      sides.targetRow = t.slots[slot];
      sides.sourceRow = t.slots[slot];
      sides.sourceRoot = root;
      selection.sourceFolderKind = 0;
    } else {
      sides.targetRow = t.slots[slot];
      sides.targetRoot = root;
      selection.targetFolderKind = 0;
    }
    return 0;
  }

  core::ShowMessageFmt(core::kErrorTitleW, os::MB_ICONERROR,
                       side == 0 ? u"The volume list data is corrupted\nfor the Source Volume you selected.\n\n"
                                   u"Please report Error #4321 to Halvoss.\n"
                                 : u"The volume list data is corrupted\nfor the Target Volume you selected.\n\n"
                                   u"Please report Error #4321 to Halvoss.\n");
  core::ShowMessageFmt(core::kErrorTitleW, os::MB_ICONERROR,
                       u"Please click the OK button to initiate\nthe diagnostic operation.\n");
  core::Options().diagMode = 1;
  sides.diagErrorMarker = 4321;
  SetTableCurrent(false);
  ShowScanAndScan(1);
  if (Hooks().writeDiagnosticReport) Hooks().writeDiagnosticReport();
  return 1;
}

}  // namespace tw::volumes
