// The flash drive's lists, its label and its initialisation through
// diskpart scripts.
#include "boot/flash_drive.h"

#include <cstdio>

#include "boot/bcd_store.h"
#include "core/job_options.h"
#include "core/outside_commands.h"
#include "core/process_state.h"
#include "core/runtime.h"
#include "core/trace.h"
#include "core/windows_version.h"
#include "platform/device_io.h"
#include "platform/platform.h"

namespace tw::boot {

namespace {

using volumes::VolumeEntry;

FlashDriveSeams g_seams;
FlashDriveState g_state;

constexpr size_t kLabelEditChars = 31;
constexpr uint64_t kFatSectorLimit = 32768;

constexpr char16_t kNotRemovableText[] =
    u"Something's wrong.\n\n"
    u"The flash drive you chose does not seem to be a removable USB drive.\n"
    u"To be on the safe side, this function terminates now and changes nothing.\n\n"
    u"Please run \"twyndor /diag\" and send the diagnostic file (twyndor.dat)\n"
    u"to Halvoss support.\n";

std::u16string Wide(const std::string& text) {
  std::u16string wide;
  if (os::system().MultiByteToWideChar(os::CP_ACP, text, wide) != os::ERROR_SUCCESS) wide.clear();
  return wide;
}

std::string Ansi(const std::u16string& wide) {
  std::string text;
  if (os::system().WideCharToMultiByte(os::CP_ACP, wide, text) != os::ERROR_SUCCESS) text.clear();
  return text;
}

bool IsLetter(char c) {
  return c >= 'A' && c <= 'Z';
}

bool IsListedLetter(char c) {
  return IsLetter(c) || (c >= '1' && c <= '9');
}

uint64_t FileSize(const std::u16string& path) {
  os::FindData data;
  os::Handle find = os::INVALID_HANDLE_VALUE;
  if (os::files().FindFirstFile(path.c_str(), find, data) != os::ERROR_SUCCESS) return 0;
  os::files().FindClose(find);
  return data.nFileSize;
}

bool WriteScript(const std::string& script) {
  const std::u16string path = Wide(core::Process().diskPartScriptA);
  os::files().DeleteFile(path.c_str());
  os::Handle file = os::INVALID_HANDLE_VALUE;
  if (os::files().CreateFile(path.c_str(), os::GENERIC_WRITE, 0, os::CREATE_ALWAYS, os::FILE_ATTRIBUTE_NORMAL,
                             file) != os::ERROR_SUCCESS)
    return false;
  uint32_t done = 0;
  const bool written = os::files().WriteFile(file, script.data(), static_cast<uint32_t>(script.size()), done) ==
                           os::ERROR_SUCCESS &&
                       done == script.size();
  os::system().CloseHandle(file);
  return written;
}

void DeleteScript() {
  os::files().DeleteFile(Wide(core::Process().diskPartScriptA).c_str());
}

// Writes and runs a diskpart script and waits for its output: 0, or 1
// (script not written), 2 (diskpart not started), 3 (no settled output).
// The script stays after a failure, for a look.
int RunDiskpartScript(const std::string& script) {
  const core::ProcessState& p = core::Process();
  if (!WriteScript(script)) return 1;
  os::files().DeleteFile(p.resultFile.c_str());
  if (core::RunSystemProgram("cmd.exe", "/c @diskpart.exe /s " + p.diskPartScriptA + " >" + p.resultFileA, 1) != 0)
    return 2;
  os::system().Sleep(100);
  if (WaitForStableOutput(15000, 1000) == 0) return 3;
  for (int i = 0; i < 1000 && FileSize(p.resultFile) <= 128; ++i) os::system().Sleep(10);
  return 0;
}

// The label as a script may quote it: a double quote or a control
// character would end the quoted text or the line, and whatever followed
// would be a command of its own.
std::string ScriptLabel(const std::u16string& label) {
  std::string text = Ansi(label);
  for (char& c : text)
    if (c == '"' || static_cast<unsigned char>(c) < 0x20) c = '_';
  return text;
}

bool SameLabel(const std::u16string& volumeLabel, const std::string& asked) {
  const std::u16string wide = Wide(asked);
  return os::EqualsIgnoringAsciiCase(volumeLabel, wide);
}

std::u16string ListLine(const VolumeEntry& row, const std::string& second) {
  std::string size = row.sizeText;
  if (size.empty() && row.diskNumber < volumes::kDiskCount)
    size = volumes::SizeText(volumes::Disk(row.diskNumber).totalSectors * 512);
  char line[256];
  std::snprintf(line, sizeof line, " %c: %-15s %-28s %s %s", row.driveLetter, second.c_str(),
                os::Utf16ToUtf8(row.label).c_str(), row.tagText.c_str(), size.c_str());
  return os::Utf8ToUtf16(line);
}

// Listed, lettered or digit-marked, neither a folder nor a network drive.
bool IsListedVolume(const VolumeEntry* row) {
  return row != nullptr && (row->flags & volumes::kVolQueried) && IsListedLetter(row->driveLetter) &&
         !(row->flags & (volumes::kVolFolder | volumes::kVolNetworkFolder));
}

// A removable drive on the USB bus (its media removable, or not reported
// by a drive whose type is removable) that holds neither the running
// Windows nor the boot manager that started it.
bool IsRemovableUsbDrive(const VolumeEntry& flash) {
  if (!(flash.flags & volumes::kVolUsb) || flash.diskNumber >= volumes::kDiskCount) return false;
  const volumes::DiskEntry& disk = volumes::Disk(flash.diskNumber);
  if (!(disk.flags & volumes::kDiskProbed)) return false;
  const bool removableMedia = disk.mediaType == os::MEDIA_TYPE_REMOVABLE ||
                              (disk.mediaType == 0 && (flash.flags & volumes::kVolRemovable));
  if (!removableMedia) return false;
  const volumes::VolumeTable& t = volumes::Volumes();
  for (int i = 0; i < t.volumeCount; ++i) {
    const VolumeEntry& row = t.rows[i];
    if (row.diskNumber == flash.diskNumber &&
        (row.flags & (volumes::kVolBootVolume | volumes::kVolSystemVolume)))
      return false;
  }
  return true;
}

}  // namespace

void SetFlashDriveSeams(const FlashDriveSeams& seams) {
  g_seams = seams;
}

FlashDriveState& FlashDrive() {
  return g_state;
}

std::vector<std::u16string> FlashDriveLines() {
  std::vector<std::u16string> lines;
  const volumes::VolumeTable& t = volumes::Volumes();
  for (int s = 0; s < t.slotCount; ++s) {
    const VolumeEntry* row = t.slots[s];
    if (!IsListedVolume(row) || !(row->flags & volumes::kVolRemovable)) continue;
    lines.push_back(ListLine(*row, row->fileSystemName));
  }
  return lines;
}

std::vector<std::u16string> BootVolumeLines() {
  std::vector<std::u16string> lines;
  const volumes::VolumeTable& t = volumes::Volumes();
  for (int s = 0; s < t.slotCount; ++s) {
    const VolumeEntry* row = t.slots[s];
    if (!IsListedVolume(row) || (row->flags & volumes::kVolDynamic)) continue;
    const int code = row->windowsVersionCode;
    if (code <= core::kProductUnknown || code >= core::kWindowsProductCount) continue;
    lines.push_back(ListLine(*row, core::kWindowsProducts[code].name));
  }
  lines.push_back(os::Utf8ToUtf16(kUniversalXpLine));
  return lines;
}

bool IsUniversalXpLine(const std::u16string& line) {
  const std::u16string xp = os::Utf8ToUtf16(kUniversalXpLine);
  return line.compare(0, 72, xp, 0, 72) == 0;
}

std::u16string FilterVolumeLabel(const std::u16string& label, bool ntfs) {
  TW_TRACE(196);
  std::u16string text = label.substr(0, label.find(u'\0'));
  static constexpr std::u16string_view kFatRefuses = u"\"*+,./:;<=>?[\\]|";
  text = text.substr(0, ntfs ? 32 : 11);
  for (char16_t& c : text) {
    if (ntfs) {
      if (c > 126) c = u'.';
    } else if (c >= 127 || kFatRefuses.find(c) != std::u16string_view::npos) {
      // "." is itself one FAT refuses in a label.
      c = u'_';
    } else if (c >= u'a' && c <= u'z') {
      c = static_cast<char16_t>(c - u'a' + u'A');
    }
  }
  return text;
}

std::u16string VolumeLabelStart(const std::u16string& current) {
  return current.empty() || current == u"** Unformatted **" ? kDefaultFlashLabel : current;
}

std::u16string VolumeLabelHint(bool ntfs) {
  return ntfs ? u"( up to 32 characters )" : u"( up to 11 characters )";
}

void VolumeLabelDialog() {
  TW_TRACE(197);
  FlashDriveState& s = g_state;
  std::u16string edited;
  if (g_seams.askVolumeLabel != nullptr &&
      g_seams.askVolumeLabel(VolumeLabelStart(s.labelBuffer), VolumeLabelHint(s.ntfs), edited)) {
    s.labelBuffer = edited.substr(0, kLabelEditChars);
  }
  // A kept label must fit the file system too, or every format refuses it.
  s.labelBuffer = FilterVolumeLabel(s.labelBuffer, s.ntfs);
}

VolumeEntry* FlashVolume(bool rescan) {
  if (rescan) {
    volumes::SetTableCurrent(false);
    volumes::ShowScanAndScan(1);
  }
  volumes::VolumeTable& t = volumes::Volumes();
  VolumeEntry* found = nullptr;
  for (int i = 0; i < t.volumeCount; ++i) {
    VolumeEntry& row = t.rows[i];
    if (g_state.diskNumber < 0 || row.diskNumber != g_state.diskNumber || !(row.flags & volumes::kVolHardDisk))
      continue;
    if (found == nullptr || row.partitionNumber < found->partitionNumber) found = &row;
  }
  return found;
}

bool EnsureFlashDriveLetter() {
  TW_TRACE(198);
  VolumeEntry* flash = FlashVolume(false);
  if (flash == nullptr) return false;
  if (IsLetter(flash->driveLetter)) return true;
  // assign works on the selected volume: the disk's partition selects it.
  char script[128];
  std::snprintf(script, sizeof script, "select disk=%u\nselect partition=%u\nassign\nexit\n",
                static_cast<unsigned>(flash->diskNumber),
                static_cast<unsigned>(flash->partitionNumber != 0 ? flash->partitionNumber : 1));
  RunDiskpartScript(script);
  DeleteScript();
  std::vector<std::u16string> paths;
  const std::u16string name = u"\\\\?\\Volume{" + os::Utf8ToUtf16(volumes::GuidText(flash->guid)) + u"}\\";
  if (os::files().GetVolumePathNamesForVolumeName(name.c_str(), paths) != os::ERROR_SUCCESS || paths.empty())
    return false;
  const std::u16string& first = paths.front();
  if (first.size() != 3 || first[1] != u':' || first[2] != u'\\') return false;
  const char letter = static_cast<char>(os::AsciiLower(first[0]) - 32);
  if (!IsLetter(letter)) return false;
  flash->driveLetter = letter;
  flash->driveText = std::string(1, letter) + ":";
  volumes::Volumes().slots[letter - 'A'] = flash;
  return true;
}

int RunDiskpartFormat(int attempt) {
  TW_TRACE(199);
  VolumeEntry* flash = FlashVolume(false);
  if (flash == nullptr) return 1;
  if (attempt >= 1 && (g_seams.buildFlashDriveMbr == nullptr || g_seams.buildFlashDriveMbr(*flash) == 0)) return 1;
  char line[160];
  std::snprintf(line, sizeof line, "select disk=%d\n", flash->diskNumber);
  std::string script = line;
  if (attempt == 0) {
    script += "clean\ncreate partition primary\nactive\n";
  } else {
    std::snprintf(line, sizeof line, "select volume=%c\n", flash->driveLetter);
    script += line;
  }
  const bool ntfs = g_state.ntfs;
  script += "format fs=" + std::string(ntfs ? "NTFS" : "FAT") + " label=\"" + ScriptLabel(g_state.labelBuffer) +
            "\" quick\nexit\n";
  if (const int result = RunDiskpartScript(script); result != 0) return result;
  DeleteScript();

  const int signature = g_seams.assignDiskSignature == nullptr || g_seams.assignDiskSignature(*flash, 0) != 0 ? 1 : 0;
  const int disk = volumes::RefreshDiskSector0(g_state.diskNumber) != 0 ? 1 : 0;
  // A repartitioned drive holds a new volume: the table is read again.
  flash = FlashVolume(true);
  // What diskpart was asked for must be there: a format it refused leaves
  // the old file system, which may well be of the same kind.
  const uint16_t wanted = ntfs ? volumes::kFsNtfs : volumes::kFsFat16;
  const std::string label = ScriptLabel(g_state.labelBuffer);
  const int volume = flash == nullptr || volumes::RefreshVolumeBootSector(*flash) != 0 ||
                             flash->fileSystemCode != wanted || (!label.empty() && !SameLabel(flash->label, label))
                         ? 1
                         : 0;
  return signature | 2 * disk | 4 * volume;
}

void RefreshFlashDriveLines(const std::u16string& lineBefore) {
  TW_TRACE(200);
  VolumeEntry* flash = FlashVolume(false);
  if (flash == nullptr) return;
  const volumes::VolumeTable& t = volumes::Volumes();
  for (int s = 0; s < t.slotCount; ++s) {
    if (t.slots[s] != flash) continue;
    volumes::ListSlot(s);
    if (g_seams.replaceListLine != nullptr) g_seams.replaceListLine(lineBefore, flash->listLine);
    return;
  }
}

int InitializeFlashDrive(VolumeEntry& flash) {
  TW_TRACE(201);
  FlashDriveState& s = g_state;
  s.diskNumber = flash.diskNumber;
  if (!IsRemovableUsbDrive(flash)) {
    core::ShowErrorText(kNotRemovableText);
    return kFlashNotRemovableUsb;
  }
  s.ntfs = volumes::Disk(flash.diskNumber).totalSectors >= kFatSectorLimit;
  // An unformatted volume's list text is no label to format it with: it
  // gets the default the label dialog would start with.
  s.labelBuffer = (flash.flags & volumes::kVolUnformatted) ? kDefaultFlashLabel : flash.label;
  const std::u16string labelBefore = flash.label;
  const std::u16string lineBefore = flash.listLine;
  VolumeLabelDialog();
  const bool labelChanged = s.labelBuffer != labelBefore;
  if (!EnsureFlashDriveLetter()) return kFlashNoLetter;
  int result = RunDiskpartFormat(0);
  if (result != 0) result = RunDiskpartFormat(1);
  if (result != 0) result = RunDiskpartFormat(2);
  if (result != 0) return kFlashFormatFailed;
  if (labelChanged) RefreshFlashDriveLines(lineBefore);
  return 0;
}

}  // namespace tw::boot
