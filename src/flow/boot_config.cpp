// The boot-menu editor ("Adv. Boot Config."): the volume that may become
// the System Volume, the edit box of menu lines ("%c[%c:]  %s": "#" for the
// default line, the drive letter, the description from the eighth
// character on), and the save as a new \Boot\BCD with the boot record of
// that volume.
#include <algorithm>
#include <cstdio>

#include "boot/bcd_store.h"
#include "boot/boot_menu.h"
#include "boot/boot_sectors.h"
#include "core/outside_commands.h"
#include "core/process_state.h"
#include "core/runtime.h"
#include "core/tool_progress.h"
#include "core/trace.h"
#include "core/windows_version.h"
#include "flow/boot_tools.h"
#include "flow/flash_drive_tool.h"
#include "flow/job_flow.h"
#include "platform/platform.h"
#include "volumes/volume_table.h"

namespace tw::boot {

namespace {

// ReadEditBox stops here; lines beyond the fiftieth do not reach the store.
constexpr size_t kEditBoxLines = 50;
constexpr size_t kShownDescription = 64;
// In "#[C:]  Windows 10" the mark is at 0, the letter at 2 and the description starts at 7.
// MenuLine writes this layout and the readers index into it, so they have to change together.
constexpr size_t kDescriptionAt = 7;
// With a pause of 10 ms per step this is a wait of at least ten minutes.
constexpr uint32_t kStoreWaitSteps = 60000;
constexpr char kStoreUnreadable[] = "The boot configuration data store could not be opened.";

// The four leading blanks put a blank where a menu line has its volume letter, so IsUsableMenuLine
// rejects these explanations; the same goes for the next list.
const std::vector<std::string> kNoStandardMenu = {
    "    TWYNDOR could not find any disk volume on this computer",
    "    that has a Windows diectory with necessary components to", "    be the Windows \"Boot Volume.\""};
const std::vector<std::string> kNoLoadedMenu = {
    "    The \\Boot\\BCD file on the volume that you selected does not",
    "    seem to contain any boot menu entry for an existing disk volume",
    "    that is capable of becoming the \"Boot Volume\" of Windows.",
    "    (Or, the \\Boot\\BCD file may be simply corrupted.)"};

// Shared by the wizard, the edit functions and the save thread, which works on it directly and not
// on a copy.
MenuEditor g_editor;

// A digit from 1 to 9 marks a volume without a drive letter. Zero and lower-case letters do not
// count.
bool IsVolumeLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '1' && c <= '9');
}

// The rows of the table in slot order.
template <typename Visit>
void ForEachRow(Visit visit) {
  volumes::VolumeTable& t = volumes::Volumes();
  for (int i = 0; i < t.slotCount && i < volumes::kSlotCount; ++i) {
    volumes::VolumeEntry* row = t.slots[i];
    // Slots may be empty, and a row whose kVolQueried flag is not set is passed over.
    if (row != nullptr && (row->flags & volumes::kVolQueried)) visit(*row);
  }
}

volumes::VolumeEntry* RowOfLetter(char letter) {
  // The scan cannot stop early, so the null test is what keeps the first match. The result points
  // into the volume table and is not owned by the caller.
  volumes::VolumeEntry* found = nullptr;
  if (!IsVolumeLetter(letter)) return nullptr;
  ForEachRow([&](volumes::VolumeEntry& row) {
    if (found == nullptr && row.driveLetter == letter) found = &row;
  });
  return found;
}

// Shown in the volume lists, under a drive letter or digit marker.
bool IsListed(const volumes::VolumeEntry& row) {
  return IsVolumeLetter(row.driveLetter) && !row.listLine.empty();
}

// A volume that may hold the boot manager: lettered or digit-marked, on a
// basic MBR disk of this computer.
bool MayBecomeSystemVolume(const volumes::VolumeEntry& row) {
  return IsListed(row) &&
         !(row.flags & (volumes::kVolFolder | volumes::kVolNetworkFolder | volumes::kVolDynamic | volumes::kVolGpt));
}

// A Windows volume a standard menu offers.
bool OffersWindows(const volumes::VolumeEntry& row) {
  // Unlike MayBecomeSystemVolume this admits GPT disks. The range 1 to 41 also keeps
  // windowsVersionCode a valid index for kWindowsProducts in BuildStandardMenu.
  return IsListed(row) &&
         !(row.flags & (volumes::kVolFolder | volumes::kVolNetworkFolder | volumes::kVolDynamic)) &&
         row.deviceName.find("HarddiskVolume") != std::string::npos && row.windowsVersionCode >= 1 &&
         row.windowsVersionCode <= 41;
}

// Has no trailing backslash in either form, so callers can append a path such as \Boot\BCD.
std::u16string RootOf(const volumes::VolumeEntry& row) {
  if (row.driveLetter >= 'A' && row.driveLetter <= 'Z') return {static_cast<char16_t>(row.driveLetter), u':'};
  return u"\\\\?\\Volume{" + os::Utf8ToUtf16(volumes::GuidText(row.guid)) + u"}";
}

int GenerationOf(const volumes::VolumeEntry& row) {
  int product = row.windowsVersionCode;
  if (product == 0) product = core::DetectWindowsOnVolume(RootOf(row));
  const int generation = core::ProductGeneration(product);
  // An unknown generation counts as 100, which puts the volume on the boot manager side of the
  // test for 60 in ReadEditBox.
  return generation == 0 ? 100 : generation;
}

bool Exists(const std::string& path) {
  uint32_t attributes = 0;
  return os::files().GetFileAttributes(os::Utf8ToUtf16(path).c_str(), attributes) == os::ERROR_SUCCESS;
}

// Reads the time from the directory entry without opening the file. A missing file gives 0, so a
// store created later also differs from the time noted before.
os::FileTime LastWriteTime(const std::string& path) {
  os::FindData data;
  os::Handle find = os::INVALID_HANDLE_VALUE;
  if (os::files().FindFirstFile(os::Utf8ToUtf16(path).c_str(), find, data) != os::ERROR_SUCCESS) return 0;
  os::files().FindClose(find);
  return data.ftLastWriteTime;
}

std::string ReadListing(const std::string& path) {
  std::string text;
  os::Handle file = 0;
  if (os::files().CreateFile(os::Utf8ToUtf16(path).c_str(), os::GENERIC_READ,
                             os::FILE_SHARE_READ | os::FILE_SHARE_WRITE | os::FILE_SHARE_DELETE, os::OPEN_EXISTING, 0,
                             file) != os::ERROR_SUCCESS)
    return text;
  char buffer[8192];
  uint32_t got = 0;
  // The read size shrinks to what is left of kListingBytes, so the text cannot outgrow that limit.
  // A failed read or the end of the file ends the loop with what was gathered.
  while (text.size() < kListingBytes &&
         os::files().ReadFile(file, buffer, static_cast<uint32_t>(std::min(sizeof buffer, kListingBytes - text.size())),
                              got) == os::ERROR_SUCCESS &&
         got > 0)
    text.append(buffer, got);
  os::system().CloseHandle(file);
  return text;
}

// Runs one bcdedit command into twresult.txt and reads what it printed;
// empty when it could not be started or printed nothing that settled.
std::string BcdeditListing(const std::string& arguments) {
  const std::string result = WorkingPath(kResultFile);
  // The old result goes first, or the output of an earlier command could be taken for this one's.
  os::files().DeleteFile(os::Utf8ToUtf16(result).c_str());
  // The redirection into the file is the work of cmd.exe; bcdedit itself would not understand it.
  if (core::RunSystemProgram("cmd.exe", "/c @bcdedit.exe " + arguments + " >" + result, 1) != 0) return {};
  os::system().Sleep(100);
  if (WaitForStableOutput(15000, 100) == 0) return {};
  return ReadListing(result);
}

bool Unusable(const std::string& listing) {
  // An empty listing falls under the size limit as well, so a failed BcdeditListing needs no test
  // of its own.
  return listing.size() < 300 || listing.find(kStoreUnreadable) != std::string::npos;
}

// With saveable off and no selection, the edit functions leave these lines alone and the wizard
// does not go on to the save page.
void ShowExplanation(const std::vector<std::string>& lines) {
  g_editor.lines = lines;
  g_editor.saveable = false;
  g_editor.selected = -1;
}

std::string MenuLine(bool isDefault, char letter, const std::string& text) {
  // A text too long for the buffer is cut by snprintf, not overrun; the mark and letter come first
  // and survive.
  char line[400];
  std::snprintf(line, sizeof line, "%c[%c:]  %s", isDefault ? '#' : ' ', letter, text.c_str());
  return line;
}

// Guards against both -1 and an index that the list has since outgrown or lost.
bool Selected(const MenuEditor& e) {
  return e.selected >= 0 && static_cast<size_t>(e.selected) < e.lines.size();
}

bool IsDefaultLine(const std::string& line) {
  return !line.empty() && line[0] == '#';
}

void MarkDefault(std::string& line, bool on) {
  if (!line.empty()) line[0] = on ? '#' : ' ';
}

// The result of SaveEditedMenu is not passed on: the exit code is 1 in every case.
uint32_t SaveMenuThread(void*) {
  SaveEditedMenu();
  return 1;
}

// The edit box as the records of the new store; the default line's
// volume comes back in windows (null when no line named a volume).
struct SavedMenu {
  std::vector<MenuEntry> records;
  // Counts records, not edit box lines; the two differ once lines are skipped or merged.
  size_t defaultIndex = 0;
  volumes::VolumeEntry* windows = nullptr;
  int loaderKind = 0;
};

// Turns lines into records, merging the older systems: lines of generation 61, 51 and 50 give two
// records, one for the boot manager and one shared by the other two, with both loader bits set.
SavedMenu ReadEditBox(const MenuEditor& e) {
  SavedMenu menu;
  // Index of the one shared legacy record, or -1 while there is none.
  int earlier = -1;
  for (size_t i = 0; i < e.lines.size() && i < kEditBoxLines; ++i) {
    const std::string& line = e.lines[i];
    if (!IsUsableMenuLine(line)) continue;
    volumes::VolumeEntry* row = RowOfLetter(line[2]);
    if (row == nullptr) continue;
    const std::string description = line.substr(kDescriptionAt);
    // The position the next record will get. A merged line sets it back to the shared record, so
    // that a default mark on that line still points at an existing entry.
    size_t index = menu.records.size();
    if (GenerationOf(*row) >= 60) {
      menu.loaderKind |= kLoaderBootManager;
      menu.records.push_back({NewGuidText(), row->driveLetter, description});
    } else {
      // One legacy loader boots every earlier Windows through BOOT.INI.
      menu.loaderKind |= kLoaderNt;
      if (earlier < 0) {
        earlier = static_cast<int>(index);
        menu.records.push_back({kLegacyLoaderGuid, row->driveLetter, description});
      } else {
        // From the second older Windows on, the record speaks for several systems and takes the
        // common text; its letter stays that of the first line.
        menu.records[static_cast<size_t>(earlier)].description = kEarlierWindowsText;
        index = static_cast<size_t>(earlier);
      }
    }
    // The first usable line serves until a marked one replaces it. If the marked line was skipped,
    // or none is marked, defaultIndex stays 0 and both still name the same first record.
    if (IsDefaultLine(line) || menu.windows == nullptr) {
      if (IsDefaultLine(line)) menu.defaultIndex = index;
      menu.windows = row;
    }
  }
  return menu;
}

// Leading digits are enough: "30 sec" gives 30, and 0 is accepted. Empty, non-numeric or negative
// text gives 10.
int ReadTimeout(const std::string& text) {
  int value = -1;
  if (std::sscanf(text.substr(0, 127).c_str(), "%d", &value) != 1 || value < 0) return 10;
  return value;
}

// The Windows of the default line is the source and the volume receiving the menu is the target;
// they may be the same row. The validating calls take no arguments, so the shared sides have to be
// filled before them.
void SetJobSides(volumes::VolumeEntry& windows, volumes::VolumeEntry& chosen) {
  volumes::JobSides& sides = volumes::Sides();
  sides.sourceRow = &windows;
  sides.sourceRoot = RootOf(windows);
  sides.targetRow = &chosen;
  sides.targetRoot = RootOf(chosen);
  volumes::ValidateSource();
  volumes::ValidateTarget();
  core::PrepareJobVolumes();
}

void WriteBootRecord(const volumes::VolumeEntry& windows, const volumes::VolumeEntry& chosen, int loaderKind) {
  // Clears what an earlier job left behind before this one's fields are set.
  ResetBootSectorJob();
  BootSectorJob& job = BootJob();
  job.loaderKind = loaderKind;
  // Rewritten only where its file-system marker or loader name is wrong.
  job.bootControl = kBootItemMenu;
  job.targetGeneration = GenerationOf(windows);
  job.source = windows;
  job.target = chosen;
  job.targetRoot = RootOf(chosen);
  WriteVolumeBootRecord();
}


// Needs at least one record and a non-null menu.windows, which SaveEditedMenu has made sure of by
// refusing an empty menu.
int WriteEditedStore(const SavedMenu& menu, const volumes::VolumeEntry& chosen) {
  BootMenuInputs& in = BootMenuTargets();
  in = BootMenuInputs{};
  in.loaderKind = menu.loaderKind;
  in.targetRoot = RootOf(chosen);
  // A digit-marked volume has no drive letter, so C is used in its place.
  in.targetBootLetter = chosen.driveLetter >= 'A' && chosen.driveLetter <= 'Z' ? chosen.driveLetter : 'C';
  in.windowsLetter = menu.windows->driveLetter;
  in.targetProduct = menu.windows->windowsVersionCode;
  in.targetGeneration = GenerationOf(*menu.windows);
  in.targetDisk = chosen.diskNumber;
  in.targetPartition = chosen.partitionNumber;
  in.targetSignature = chosen.diskSignature;
  // The offset is in bytes and the field in 512-byte sectors: 1048576 becomes 2048.
  in.targetFirstSector = chosen.startingOffset / 512;
  in.description = menu.records[menu.defaultIndex].description;
  core::PrepareBootFiles(in);
  BcdInputs& bcd = BcdTargets();
  bcd.menu = menu.records;
  bcd.menuDefault = menu.defaultIndex;
  const int failures = WriteBootMenu(1);
  // The records were lent to a shared structure; left there, they would still be present at the
  // next boot menu build.
  bcd.menu.clear();
  bcd.menuDefault = 0;
  return failures;
}

}  // namespace

MenuEditor& Editor() {
  return g_editor;
}

void ResetEditor() {
  g_editor = MenuEditor{};
}

bool IsUsableMenuLine(const std::string& line) {
  // More than 8 characters means a description of at least two, as it starts at index 7.
  return line.size() > 8 && IsVolumeLetter(line[2]);
}

std::vector<std::u16string> WizardVolumeLines() {
  std::vector<std::u16string> lines;
  ForEachRow([&](const volumes::VolumeEntry& row) {
    // WizardStep finds the chosen volume by comparing this exact text, so both have to use
    // listLine unchanged.
    if (MayBecomeSystemVolume(row)) lines.push_back(row.listLine);
  });
  if (lines.empty()) lines.push_back(os::Utf8ToUtf16(kNoBootVolumeLine));
  return lines;
}

// Moves through pages 0 to 3 and returns the page now shown; an unchanged number means the step
// was refused. Going back works from pages 1 and 2 only.
int WizardStep(int direction) {
  TW_TRACE(204);
  MenuEditor& e = g_editor;
  if (direction < 0) {
    if (e.page == 1 || e.page == 2) --e.page;
    return e.page;
  }
  if (e.page == 0) {
    e.page = 1;
  } else if (e.page == 1) {
    volumes::VolumeEntry* chosen = nullptr;
    ForEachRow([&](volumes::VolumeEntry& row) {
      if (chosen == nullptr && MayBecomeSystemVolume(row) && row.listLine == e.chosenLine) chosen = &row;
    });
    // No row carries the chosen text, as when nothing was picked, so the wizard stays where it is.
    if (chosen == nullptr) return e.page;
    if ((chosen->flags & volumes::kVolUnformatted) || chosen->fileSystemCode == volumes::kFsNone) {
      core::ShowMessageFmt("TWYNDOR:  Error", os::MB_ICONERROR, "%s",
                           "The disk volume you chose needs to be formatted\nbefore its use including the setting up "
                           "of the\nBoot Configuration Data.\n\nPlease select another volume, or format the\nvolume "
                           "you chose using the Disk Management Tool\n(in that case, you need to exit once and "
                           "then\nre-launch TWYNDOR after the volume is formatted).\n");
      return e.page;
    }
    // Letter, root and store path come before the filling: both fillers read the letter, and the
    // loader also reads the path.
    e.letter = chosen->driveLetter;
    e.root = RootOf(*chosen);
    e.storePath = os::Utf16ToUtf8(e.root) + "\\Boot\\BCD";
    if (e.method == FillMethod::Standard) BuildStandardMenu();
    if (e.method == FillMethod::LoadStore) LoadBcdIntoEditBox();
    // The page advances even if the filler found nothing. The box then shows the explanation, and
    // saveable keeps page 3 out of reach.
    e.page = 2;
  } else if (e.page == 2 && e.saveable) {
    e.page = 3;
    core::ResetToolProgress();
  }
  return e.page;
}

int BuildStandardMenu() {
  TW_TRACE(205);
  MenuEditor& e = g_editor;
  std::vector<std::string> lines;
  int defaultLine = 0;
  ForEachRow([&](const volumes::VolumeEntry& row) {
    if (!OffersWindows(row)) return;
    char text[256];
    std::snprintf(text, sizeof text, "%-15s %-28s %s", core::kWindowsProducts[row.windowsVersionCode].name,
                  ("(" + os::AnsiText(row.label) + ")").c_str(), row.sizeText.c_str());
    if (row.driveLetter == e.letter) defaultLine = static_cast<int>(lines.size());
    lines.push_back(MenuLine(false, row.driveLetter, text));
  });
  e.menu = BcdMenu{};
  e.timeoutText = "10";
  // With changed set and loadedTimeout at -1, SaveEditedMenu does not ask whether an unchanged
  // menu should be written.
  e.loadedTimeout = -1;
  e.changed = true;
  if (lines.empty()) {
    ShowExplanation(kNoStandardMenu);
    return 0;
  }
  MarkDefault(lines[static_cast<size_t>(defaultLine)], true);
  e.lines = lines;
  e.saveable = true;
  e.selected = 0;
  return static_cast<int>(lines.size());
}

int LoadBcdIntoEditBox() {
  TW_TRACE(206);
  MenuEditor& e = g_editor;
  // The previous load is wiped first, so a return with an explanation leaves no old entries or
  // timeout behind.
  e.menu = BcdMenu{};
  e.timeoutText.clear();
  e.loadedTimeout = -1;
  e.changed = false;
  const volumes::VolumeEntry* chosen = RowOfLetter(e.letter);
  if (chosen == nullptr || !Exists(e.storePath)) {
    ShowExplanation(kNoLoadedMenu);
    return 0;
  }
  const bool systemVolume = (chosen->flags & volumes::kVolSystemVolume) != 0;
  // The system volume's store is listed as the one bcdedit uses by default; another volume's store
  // has to be named by its path.
  std::string listing = BcdeditListing(systemVolume ? "/enum /v" : "/store " + e.storePath + " /enum /v");
  // The running system's store may refuse a listing while in use; an
  // export of it lists. Another volume's store that cannot be listed is
  // that volume's problem: listing the system store in its place would
  // show (and save there) a menu that is not the volume's.
  if (Unusable(listing) && systemVolume) {
    const std::string archive = os::Utf16ToUtf8(core::Process().archiveFolder);
    // The printed output of the export is of no interest; whether it worked shows in the listing
    // of the exported file.
    BcdeditListing("/export " + archive + "\\" + kExportFile);
    os::system().Sleep(1000);
    listing = BcdeditListing("/store " + archive + "\\" + kExportFile + " /enum /v");
  }
  if (Unusable(listing)) {
    ShowExplanation(kNoLoadedMenu);
    return 0;
  }
  ReadBcdListing(listing, e.menu);
  std::vector<std::string> lines;
  int defaultLine = -1;
  for (size_t i = 0; i < e.menu.entries.size(); ++i) {
    const MenuEntry& entry = e.menu.entries[i];
    if (RowOfLetter(entry.letter) == nullptr) continue;
    const bool isDefault = static_cast<int>(i) == e.menu.defaultIndex;
    if (isDefault) defaultLine = static_cast<int>(lines.size());
    // The save reads the description back from this line, so whatever is cut here is also missing
    // from the new store.
    lines.push_back(MenuLine(isDefault, entry.letter, entry.description.substr(0, kShownDescription)));
  }
  e.loadedTimeout = e.menu.timeout;
  // Without a timeout in the store the field stays empty, and ReadTimeout turns that into 10 when
  // saving.
  if (e.menu.timeout >= 0) e.timeoutText = std::to_string(static_cast<unsigned>(e.menu.timeout));
  if (lines.empty()) {
    ShowExplanation(kNoLoadedMenu);
    return 0;
  }
  // The default entry may be one the box does not offer.
  if (defaultLine < 0) MarkDefault(lines[0], true);
  e.lines = lines;
  e.saveable = true;
  e.selected = 0;
  return static_cast<int>(lines.size());
}

void RemoveMenuLine() {
  TW_TRACE(207);
  MenuEditor& e = g_editor;
  if (!e.saveable || !Selected(e)) return;
  const size_t at = static_cast<size_t>(e.selected);
  const bool wasDefault = IsDefaultLine(e.lines[at]);
  e.lines.erase(e.lines.begin() + static_cast<std::ptrdiff_t>(at));
  e.changed = true;
  if (e.lines.empty()) {
    e.saveable = false;
    e.selected = -1;
    return;
  }
  // The selection stays at the same position, which is now the following line, or moves to the new
  // last one. A removed default hands its mark to that line, so the menu keeps a default.
  e.selected = static_cast<int>(std::min(at, e.lines.size() - 1));
  if (wasDefault) MarkDefault(e.lines[static_cast<size_t>(e.selected)], true);
}

void SetDefaultMenuLine() {
  TW_TRACE(208);
  MenuEditor& e = g_editor;
  if (!e.saveable || !Selected(e)) return;
  // All marks are cleared first so that exactly one line ends up as the default.
  for (std::string& line : e.lines) MarkDefault(line, false);
  MarkDefault(e.lines[static_cast<size_t>(e.selected)], true);
  e.changed = true;
}

void MoveMenuLine(int direction) {
  TW_TRACE(209);
  MenuEditor& e = g_editor;
  if (!e.saveable || !Selected(e)) return;
  const int other = e.selected + (direction < 0 ? -1 : 1);
  if (other < 0 || static_cast<size_t>(other) >= e.lines.size()) return;
  // The whole text is swapped, mark included, so the default stays with its entry. At either end
  // the move is ignored; it does not wrap around.
  std::swap(e.lines[static_cast<size_t>(e.selected)], e.lines[static_cast<size_t>(other)]);
  e.selected = other;
  e.changed = true;
}

bool EditMenuLineText(const std::string& text) {
  TW_TRACE(210);
  MenuEditor& e = g_editor;
  if (!e.saveable || !Selected(e) || e.lines[static_cast<size_t>(e.selected)].size() <= 8) return false;
  std::string& line = e.lines[static_cast<size_t>(e.selected)];
  // The small dialog edits the description; the mark and letter stay.
  const std::string edited = line.substr(0, kDescriptionAt) + text;
  // Confirming the same text does not count as a change, which keeps the question in
  // SaveEditedMenu meaningful.
  if (edited != line) {
    line = edited;
    e.changed = true;
  }
  return true;
}

std::string SelectedLineDescription() {
  const MenuEditor& e = g_editor;
  if (!e.saveable || !Selected(e)) return {};
  const std::string& line = e.lines[static_cast<size_t>(e.selected)];
  return line.size() > kDescriptionAt ? line.substr(kDescriptionAt) : std::string();
}

// Returns 1 when the volume is gone or no line is usable, 2 when the user declines, and otherwise
// the failure bits of WriteBootMenu, where 0 means none. FinishToolRun is called on every way out.
int SaveEditedMenu() {
  TW_TRACE(211);
  MenuEditor& e = g_editor;
  volumes::VolumeEntry* chosen = RowOfLetter(e.letter);
  if (chosen == nullptr) {
    core::ShowMessageFmt("TWYNDOR:  Error", os::MB_ICONERROR, "%s",
                         "The flash drive cannot be located.        \n\n(Error #5123).\n");
    core::FinishToolRun();
    return 1;
  }
  const SavedMenu menu = ReadEditBox(e);
  if (menu.records.empty()) {
    // An empty store would boot nothing: it is not written.
    core::ShowErrorText("The BCD Edit Box holds no line that names a volume of this computer.      \n");
    core::FinishToolRun();
    return 1;
  }
  const int timeout = ReadTimeout(e.timeoutText);
  // Asks only if neither the lines nor the timeout differ from what was loaded; a new timeout
  // alone is reason enough to save.
  if (!e.changed && timeout == e.loadedTimeout &&
      core::AskYesNo(core::Process().mainWindow,
                     "The contents of the BCD Edit Box have not been    \nchanged after it was loaded from the "
                     "disk.\n\nDo you still wish to overwrite the BCD file?",
                     "TWYNDOR:  Save BCD", os::MB_ICONQUESTION) != os::IDYES) {
    core::FinishToolRun();
    return 2;
  }
  SetJobSides(*menu.windows, *chosen);
  // Has to be noted before anything is written, since the wait below recognizes the new store by a
  // different time.
  const os::FileTime before = LastWriteTime(e.storePath);
  WriteBootRecord(*menu.windows, *chosen, menu.loaderKind);
  if (core::ZeroSignatureCase(*chosen)) core::OfferDiskSignature(*chosen);
  const int failures = WriteEditedStore(menu, *chosen);
  // A store that was there before has had no box of its own for the
  // failed build.
  if ((failures & 2) && Exists(e.storePath))
    core::ShowErrorText("The operation to update the \\Boot\\BCD file failed.      \n");
  // Waits only when a boot manager store was due and bit 2 reports no failure; otherwise the file
  // time might not change and the loop would run to its limit. A set completion flag ends it
  // early.
  if ((menu.loaderKind & kLoaderBootManager) && (failures & 2) == 0) {
    for (uint32_t i = 0; i < kStoreWaitSteps && !core::Tool().completion && LastWriteTime(e.storePath) == before;
         ++i)
      os::system().Sleep(10);
  }
  core::FinishToolRun();
  return failures;
}

bool StartSaveMenuThread(int tool) {
  // Set before the thread exists, so the running save finds it in place, and taken back if the
  // thread cannot be created.
  core::Tool().marker = tool;
  os::Handle thread = 0;
  if (os::system().CreateThread(core::GuardedThread<SaveMenuThread, core::TrapType::Tool>, nullptr, thread, nullptr) !=
      os::ERROR_SUCCESS) {
    core::Tool().marker = 0;
    return false;
  }
  // Closing the handle does not stop the thread; it only gives up a reference that nobody here
  // waits on.
  os::system().CloseHandle(thread);
  return true;
}

}  // namespace tw::boot
