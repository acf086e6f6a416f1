#include "boot/sector_restore.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "clone/job_log.h"
#include "core/process_state.h"
#include "core/runtime.h"
#include "core/trace.h"
#include "core/windows_version.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "registry/restore_points.h"
#include "volumes/volume_table.h"

namespace tw::boot {

namespace {

using volumes::kSectorBytes;

// The edit is read into 260 characters.
constexpr size_t kPathChars = 259;
constexpr uint32_t kNotListed = volumes::kVolFolder | volumes::kVolNetworkFolder | volumes::kVolDynamic;

constexpr char16_t kMbrQuestion[] =
    u"TWYNDOR is about to write the MBR sector (sector 0) of      \nDisk %d using the sector image data in the "
    u"following file:\n\n   File Path = %s\n\nThis is a very dangerous command.  The whole disk will become\n"
    u"inaccessible if a wrong disk number is used, or if the data in\nthe file is not correct for the MBR sector.\n\n"
    u"Proceed this operation at your own risk.\n";
constexpr char16_t kBootSectorQuestion[] =
    u"TWYNDOR is about to write the Boot Sector (sector 0) of      \nVolume %c: using the sector image data in the "
    u"following file:\n\n   File Path = %s\n\nThis is a very dangerous command.  The whole disk will become\n"
    u"inaccessible if a wrong disk number is used, or if the data in\nthe file is not correct for the MBR sector.\n\n"
    u"Proceed this operation at your own risk.\n";

std::u16string g_lastPath;

std::u16string ArchiveFolder() { return core::Process().windowsFolder + u"\\" + registry::kArchiveFolderName; }

bool Listed(const volumes::VolumeEntry& row, char shown) {
  return (row.flags & volumes::kVolQueried) && !(row.flags & kNotListed) &&
         ((shown >= 'A' && shown <= 'Z') || (shown >= '1' && shown <= '9'));
}

const volumes::VolumeEntry* VolumeOfLine(const std::u16string& line) {
  if (line.size() < 2) return nullptr;
  const char16_t shown = line[1];
  const volumes::VolumeTable& t = volumes::Volumes();
  for (int slot = 0; slot < t.slotCount; ++slot) {
    if (t.slots[slot] && volumes::ShownLetter(slot) == shown && Listed(*t.slots[slot], static_cast<char>(shown)))
      return t.slots[slot];
  }
  return nullptr;
}

// Exactly the first 512 bytes of the file.
bool ReadImageHead(const std::u16string& path, std::array<uint8_t, kSectorBytes>& sector) {
  os::Handle file = os::INVALID_HANDLE_VALUE;
  if (os::files().CreateFile(path.c_str(), os::GENERIC_READ, os::FILE_SHARE_READ, os::OPEN_EXISTING,
                             os::FILE_ATTRIBUTE_NORMAL, file) != os::ERROR_SUCCESS)
    return false;
  uint32_t done = 0;
  const bool read = os::files().ReadFile(file, sector.data(), kSectorBytes, done) == os::ERROR_SUCCESS;
  os::system().CloseHandle(file);
  return read && done == kSectorBytes;
}

int WriteAndReadBack(os::Handle device, const std::array<uint8_t, kSectorBytes>& sector, bool mbr) {
  const int failed = mbr ? volumes::WriteSector0(device, sector.data()) : volumes::WriteSectorAt(device, 0, sector.data());
  if (failed) return 1;
  std::array<uint8_t, kSectorBytes> back{};
  if (volumes::ReadSector0(device, back.data()) != 0 || back != sector) {
    clone::WriteDebugText("### Failed  Sector restore: the sector read back differs\n");
    return 1;
  }
  return 0;
}

}  // namespace

std::u16string& LastSectorImagePath() { return g_lastPath; }

std::vector<std::u16string> SectorRestoreVolumeLines() {
  std::vector<std::u16string> lines;
  volumes::VolumeTable& t = volumes::Volumes();
  for (int slot = 0; slot < t.slotCount; ++slot) {
    volumes::VolumeEntry* row = t.slots[slot];
    const char shown = row ? volumes::ShownLetter(slot) : 0;
    if (!row || !Listed(*row, shown)) continue;
    if (row->sizeText.empty()) row->sizeText = volumes::SizeText(row->partitionLength);
    const char* edition = row->windowsVersionCode < core::kWindowsProductCount
                              ? core::kWindowsProducts[row->windowsVersionCode].name
                              : "";
    char label[160];
    std::snprintf(label, sizeof label, "(%s)", os::Utf16ToUtf8(row->label).c_str());
    char line[256];
    std::snprintf(line, sizeof line, " %c: %-15s %-28s %s %s", shown, edition, label, row->tagText.c_str(),
                  row->sizeText.c_str());
    lines.push_back(os::Utf8ToUtf16(line));
  }
  return lines;
}

SectorImageBrowse BrowseSectorImage() {
  TW_TRACE(202);
  SectorImageBrowse b;
  b.initialFolder = ArchiveFolder();
  b.filter = u"*.bin";
  b.title = kOpenImageTitle;
  os::Handle find = os::INVALID_HANDLE_VALUE;
  os::FindData data;
  const std::u16string pattern = b.initialFolder + u"\\*.bin";
  if (os::files().FindFirstFile(pattern.c_str(), find, data) == os::ERROR_SUCCESS) {
    b.proposedFile = data.cFileName;
    os::files().FindClose(find);
  }
  return b;
}

int RestoreSectorImage(os::Hwnd owner, const SectorRestoreRequest& request) {
  TW_TRACE(203);
  const std::u16string path = request.path.substr(0, kPathChars);
  const volumes::VolumeEntry* volume = VolumeOfLine(request.selectedLine);
  std::array<uint8_t, kSectorBytes> sector{};
  if (!volume || !ReadImageHead(path, sector)) return 1;
  std::u16string device;
  if (request.toMbr) {
    const std::u16string text = clone::FormatTempW(kMbrQuestion, static_cast<int>(volume->diskNumber), path.c_str());
    if (core::AskYesNo(owner, text.c_str(), kRestoreMbrTitle, os::MB_YESNO | os::MB_ICONHAND) != os::IDYES) return -1;
    device = volumes::PhysicalDrivePath(volume->diskNumber);
  } else {
    const std::u16string text = clone::FormatTempW(kBootSectorQuestion, static_cast<int>(request.selectedLine[1]),
                                                   path.c_str());
    if (core::AskYesNo(owner, text.c_str(), kRestoreBootSectorTitle, os::MB_YESNO | os::MB_ICONHAND) != os::IDYES)
      return -1;
    // A volume shown with a digit marker has no letter to open it by.
    const char letter = volume->driveLetter;
    device = letter >= 'A' && letter <= 'Z' ? volumes::DriveLetterDevicePath(letter)
                                            : volumes::VolumeGuidDevicePath(volumes::GuidText(volume->guid));
  }
  const os::Handle h = volumes::OpenDeviceForWrite(device);
  if (h == os::INVALID_HANDLE_VALUE) return 1;
  const int result = WriteAndReadBack(h, sector, request.toMbr);
  volumes::CloseDevice(h);
  return result;
}

const char16_t* SectorRestoreResultText(int result) { return result == 0 ? kRestoreSucceeded : kRestoreFailed; }

}  // namespace tw::boot
