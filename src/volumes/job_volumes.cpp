// Source and target: validation, the Boot and System Volume questions, the
// default choice and the folders the user names.
#include <cstdio>

#include "core/job_options.h"
#include "core/process_state.h"
#include "core/runtime.h"
#include "core/trace.h"
#include "core/windows_version.h"
#include "platform/platform.h"
#include "volumes/volume_table.h"

namespace tw::volumes {

namespace {

// Both sides share this one record, and in its arrays index 0 is the source and index 1 the
// target. The folder entries live here and not in the volume table, so a row pointer to one of
// them stays valid across a rescan, while a pointer to a table row has to be found again by
// signature and offset.
struct SideState {
  JobSides sides;
  std::array<VolumeEntry, 2> folders{};
  JobVolumeHooks hooks;
  // Where a chosen volume is found again after a rescan.
  std::array<uint32_t, 2> signature{};
  std::array<uint64_t, 2> offset{};
};

// The state is built on the first call and lives to the end of the process, so references handed
// out by Sides, FolderEntry and Hooks stay valid.
SideState& State() {
  static SideState state;
  return state;
}

constexpr char16_t kWarningTitle[] = u"TWYNDOR:  Warning";

// Any answer but Yes counts as No, including a box that could not be shown.
bool Ask(const char16_t* text) {
  return core::AskYesNo(core::Process().mainWindow, text, kWarningTitle, os::MB_YESNO | os::MB_ICONERROR) ==
         os::IDYES;
}

// The profiles folder of the running system moved to root ("D:",
// "Volume{guid}", "D:\\data\\"); empty when it is not known.
std::u16string ProfilesUnder(std::u16string root) {
  const std::u16string& profiles = core::Process().profilesFolder;
  // The profiles folder must start with a drive letter and a colon, because exactly those two
  // characters are exchanged for the new root: "C:\\Users" under "D:\\data\\" becomes
  // "D:\\data\\Users". The closing backslashes of root go first, so the join does not double them.
  if (profiles.size() < 3 || profiles[1] != u':' || root.empty()) return std::u16string();
  while (!root.empty() && root.back() == u'\\') root.pop_back();
  return root + profiles.substr(2);
}

// Copies the facts by value, so they outlast the row they came from. The profiles folder is not
// part of the row; the validators fill it in afterwards.
JobVolumeFacts FactsOf(const VolumeEntry& row) {
  JobVolumeFacts f;
  f.diskNumber = row.diskNumber;
  f.partitionNumber = row.partitionNumber;
  f.diskSignature = row.diskSignature;
  f.startingOffset = row.startingOffset;
  f.fileSystemCode = row.fileSystemCode;
  f.partitionType = row.partitionType;
  f.windowsVersionCode = row.windowsVersionCode;
  f.guid = row.guid;
  f.driveLetter = row.driveLetter;
  return f;
}

// Steps 2 and 3 of either side; empty when the row passes.
std::u16string CheckRow(const VolumeEntry* row, char givenLetter, const std::u16string& givenLabel,
                        const char16_t* invalid, const char16_t* wrongLabel) {
  // A row the scan did not query has no facts to rely on, so it is refused like a missing one.
  // This test also guards the dereferences below and in the validators, which use the row freely
  // once CheckRow has returned an empty text.
  if (row == nullptr || !(row->flags & kVolQueried)) return invalid;
  const core::JobOptions& o = core::Options();
  // The label is compared only in an unattended start, and only while the chosen row still has the
  // letter that was given with it. With no label given, or another letter chosen, there is nothing
  // to hold the row against and it passes.
  if (o.startNow && givenLetter != 0 && givenLetter == row->driveLetter && !givenLabel.empty() &&
      !os::EqualsIgnoringAsciiCase(givenLabel, row->label))
    return wrongLabel;
  return std::u16string();
}

// A side's root as the walk names its folder, with one closing backslash:
// "C:\\", "D:\\data\\", "\\\\?\\Volume{...}\\".
std::u16string FolderForm(std::u16string root) {
  while (!root.empty() && root.back() == u'\\') root.pop_back();
  // A bare volume name is no path by itself; with the prefix "Volume{guid}" becomes
  // "\\\\?\\Volume{guid}\\", which the file calls accept.
  if (root.starts_with(u"Volume{")) root = u"\\\\?\\" + root;
  return root + u'\\';
}

// Whether the walk can list the folder. An empty volume root lists nothing
// at all, not even "." and "..": that is a folder like any other.
bool Listable(const std::u16string& folder) {
  os::Handle find = 0;
  os::FindData entry;
  const uint32_t error = os::files().FindFirstFile((folder + u'*').c_str(), find, entry);
  // The first hit is proof enough; the search handle is closed here because nothing else holds it.
  if (error == os::ERROR_SUCCESS) {
    os::files().FindClose(find);
    return true;
  }
  uint32_t attributes = 0;
  // Only "file not found" gets the second look: the folder may exist and just be empty. Other
  // errors, such as a missing path or denied access, make the folder not listable at once.
  return error == os::ERROR_FILE_NOT_FOUND &&
         os::files().GetFileAttributes(folder.c_str(), attributes) == os::ERROR_SUCCESS &&
         (attributes & os::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// inner lies below outer (both in FolderForm), letter case ignored.
bool Inside(const std::u16string& inner, const std::u16string& outer) {
  // The longer-than test keeps a folder from lying inside itself. The closing backslash of
  // FolderForm keeps neighbours apart: "D:\\data2\\" is not inside "D:\\data\\", since the eighth
  // character is "2" and not a backslash.
  return inner.size() > outer.size() &&
         os::EqualsIgnoringAsciiCase(std::u16string_view(inner).substr(0, outer.size()), outer);
}

// A refusal that ends the check: its code is the job's result as well, so
// that the run ends with the code its log gives.
bool Refuse(uint32_t code, const std::u16string& text) {
  core::Process().jobResult = code;
  core::ReportError(true, code, text.c_str());
  return false;
}

// Raises ASCII letters only; other characters pass through unchanged.
std::u16string Upper(std::u16string text) {
  for (char16_t& c : text) c = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
  return text;
}

}  // namespace

JobSides& Sides() {
  return State().sides;
}
VolumeEntry& FolderEntry(int side) {
  // Any side other than 0 means the target, so the index cannot leave the array.
  return State().folders[side ? 1 : 0];
}
JobVolumeHooks& Hooks() {
  return State().hooks;
}

// Rows, roots and facts go together with the folder entries, so no row pointer in the sides is
// left aimed at a cleared entry. The hooks are kept, as they belong to the program and not to one
// job.
void ResetJobSides() {
  SideState& s = State();
  s.sides = JobSides{};
  s.folders = {};
  s.signature = {};
  s.offset = {};
}

// Returns the refusal text, or an empty text when the source passes. The facts are written after
// the last check, so a refused source leaves the earlier facts in place. A selected letter of '\\'
// skips the checks and leaves the facts untouched.
std::u16string ValidateSource() {
  TW_TRACE(51);
  JobSides& sides = Sides();
  if (core::Selection().sourceLetter == '\\') return std::u16string();
  const core::JobOptions& o = core::Options();
  std::u16string refusal = CheckRow(sides.sourceRow, o.sourceGivenLetter, o.sourceLabel,
                                    u"Invalid Source Volume selected.", u"The Source Volume Label is not as specified.");
  if (!refusal.empty()) return refusal;
  // A folder that is not there (a typo, a name the code page could not
  // carry) would look like an empty source, and the clean-up would empty
  // the target to match it.
  const std::u16string folder = FolderForm(sides.sourceRoot);
  if (!Listable(folder))
    return (sides.sourceRow->flags & kVolFolder ? u"The source folder " : u"The source volume ") + folder +
           u" does not exist or cannot be listed.";
  const VolumeEntry& row = *sides.sourceRow;
  sides.source = FactsOf(row);
  sides.source.profilesFolder = ProfilesUnder(sides.sourceRoot);
  sides.exchangeLetter = row.driveLetter;
  // For a clone of another system the letter comes from the marker's system root: "E:\\Windows"
  // gives 'E', whatever letter the row has now. The test against 0x80 keeps the cast to char from
  // losing bits.
  if (o.nonSystemClone && !sides.markerSystemRoot.empty() && sides.markerSystemRoot[0] < 0x80)
    sides.exchangeLetter = static_cast<char>(sides.markerSystemRoot[0]);
  // Recorded only for a source that passed; RefindJobVolumes looks the volume up by this pair.
  State().signature[0] = row.diskSignature;
  State().offset[0] = row.startingOffset;
  return std::u16string();
}

// Works like ValidateSource, but a target folder need not exist yet: it is refused only when its
// path is already taken by a file. A letter of '\\' passes at once with 'C' as the job letter.
std::u16string ValidateTarget() {
  TW_TRACE(52);
  JobSides& sides = Sides();
  if (core::Selection().targetLetter == '\\') {
    sides.targetJobLetter = 'C';
    return std::u16string();
  }
  const core::JobOptions& o = core::Options();
  std::u16string refusal = CheckRow(sides.targetRow, o.targetGivenLetter, o.targetLabel,
                                    u"Invalid Target Volume selected.", u"The Target Volume Label is not as specified.");
  if (!refusal.empty()) return refusal;
  if (sides.targetRow->flags & kVolFolder) {
    std::u16string path = FolderForm(sides.targetRoot);
    // The closing backslash has to go, as the query is to name a possible file and a path ending
    // in one names a folder.
    path.pop_back();
    uint32_t attributes = 0;
    if (os::files().GetFileAttributes(path.c_str(), attributes) == os::ERROR_SUCCESS &&
        (attributes & os::FILE_ATTRIBUTE_DIRECTORY) == 0)
      return u"The target " + path + u" is a file, not a folder.";
  }
  const VolumeEntry& row = *sides.targetRow;
  sides.target = FactsOf(row);
  sides.target.profilesFolder = ProfilesUnder(sides.targetRoot);
  // A volume without a letter of its own gets 'C', so the job letter is never 0 or a backslash
  // here.
  sides.targetJobLetter = row.driveLetter == 0 || row.driveLetter == '\\' ? 'C' : row.driveLetter;
  State().signature[1] = row.diskSignature;
  State().offset[1] = row.startingOffset;
  return std::u16string();
}

// Call this after a rescan and after a validation that recorded the signatures and offsets. Table
// rows are looked up anew, and the validators then run to renew the facts from the new rows; their
// refusal texts are not used here. Folder sides are skipped because their entries are not in the
// table.
void RefindJobVolumes() {
  JobSides& sides = Sides();
  SideState& s = State();
  if (sides.sourceRow && !(sides.sourceRow->flags & kVolFolder)) {
    sides.sourceRow = &FindVolumeBySignatureAndOffset(s.signature[0], s.offset[0]);
    ValidateSource();
  }
  if (sides.targetRow && !(sides.targetRow->flags & kVolFolder)) {
    sides.targetRow = &FindVolumeBySignatureAndOffset(s.signature[1], s.offset[1]);
    ValidateTarget();
  }
}

// Brings the table up to date, takes over the selections, checks each side and then the pair, and
// last asks the questions that need a person. With forStart 0 the questions are left out and only
// the checks run. False means refused or answered No.
bool ValidateJob(int forStart) {
  TW_TRACE(53);
  JobSides& sides = Sides();
  core::JobOptions& o = core::Options();
  // Cleared first, so that each early return below leaves the job not startable.
  sides.startable = false;
  if (Hooks().readDialogSettings) Hooks().readDialogSettings();
  // Gives a scan that may be under way up to 100 short pauses to finish; if the table is still not
  // current, a scan is run from here. The selections are read after that, against the fresh table.
  for (int i = 0; i < 100 && !TableCurrent(); ++i) core::ShortPause(2300, i);
  if (!TableCurrent()) ShowScanAndScan(1);
  if (Hooks().readSelections) Hooks().readSelections();

  // The target comes first, so when both sides are bad the job ends with 42 and not 41.
  if (std::u16string refusal = ValidateTarget(); !refusal.empty()) return Refuse(42, refusal);
  if (std::u16string refusal = ValidateSource(); !refusal.empty()) return Refuse(41, refusal);
  if (sides.pageCopies && !sides.sourceRoot.empty()) {
    // The list gives a folder back without its closing backslash, the
    // command line with it: the two are compared in one form.
    const std::u16string source = FolderForm(sides.sourceRoot), target = FolderForm(sides.targetRoot);
    if (os::EqualsIgnoringAsciiCase(source, target))
      return Refuse(42, u"The source and the target must be different.");
    // One inside the other, a job would copy into itself until the volume
    // is full, or clean its own source away.
    if (Inside(target, source))
      return Refuse(42, u"The target " + target + u" lies inside the source " + source + u".");
    if (Inside(source, target))
      return Refuse(42, u"The source " + source + u" lies inside the target " + target + u".");
  }

  const VolumeTable& t = Volumes();
  const bool sourceIsFolder = sides.sourceRow && (sides.sourceRow->flags & kVolFolder);
  const bool targetIsFolder = sides.targetRow && (sides.targetRow->flags & kVolFolder);
  const char bootLetter = t.bootVolume ? t.bootVolume->driveLetter : 0;
  // A folder never counts as the running system, even when it lies on the boot volume.
  sides.notRunningSystem = sourceIsFolder || sides.source.driveLetter != bootLetter;

  if (!sourceIsFolder && sides.sourceRow && !(sides.sourceRow->flags & kVolBootVolume) && !o.nonSystemClone &&
      forStart) {
    // Under /start the command line named the source: that is the Yes.
    if (!o.startNow &&
        !Ask(u"The source volume you chose is not the \"Boot Volume\"     \nwhere the current Windows folder "
             u"resides.\n\nDo you want to continue ?"))
      return false;
    // Kept in the job options, so the question is not put again on the next call.
    o.nonSystemClone = 1;
  }
  if (forStart) {
    const core::OperationMode mode = core::Options().operationMode;
    const bool copiesVolume = mode == core::OperationMode::FullVolume ||
                              mode == core::OperationMode::IncrementalVolume ||
                              mode == core::OperationMode::KeyFolders;
    // Asked only for the modes that copy a volume, and not for a folder on the boot volume, which
    // does not replace the running system.
    const bool targetIsBootVolume = sides.targetRow && (sides.targetRow->flags & kVolBootVolume) &&
                                    !o.nonSystemClone && !targetIsFolder && copiesVolume;
    // Unattended, nobody can confirm overwriting the running system: a No.
    if (targetIsBootVolume && o.startNow)
      return Refuse(42, u"The target volume is the \"Boot Volume\" where the current Windows folder resides.");
    if (targetIsBootVolume &&
        !Ask(u"The target volume you chose is the \"Boot Volume\"          \nwhere the current Windows folder "
             u"resides.\n\nUnder normal circumstances, such an operation\nis carried out only as a restore "
             u"operation\nfrom tha backup volume.  With TWYNDOR\nit is likely an operator error.\n\nDo you still "
             u"want to continue ?"))
      return false;
    if (sides.unusualUserProfile && !o.startNow &&
        !Ask(u"An unusual USERPROFILE setting was detected.\n\nWhen the USERPROFILE is not set to a non-system     "
             u"  \nvolume, the system registry transfer may fail.\n\nDo you want to continue anyway ?"))
      return false;
  }
  sides.startable = true;
  return true;
}

// True means that the System Volume is still unknown and the user has been told. False covers the
// rest: a Windows before 6.0, a volume already known, or one that LocateSystemVolume has just
// found.
bool EnsureSystemVolume() {
  TW_TRACE(54);
  VolumeTable& t = Volumes();
  if (core::Windows().versionWord < core::VersionWord(6, 0, 0) || t.systemVolume) return false;
  LocateSystemVolume();
  if (t.systemVolume) return false;
  core::ShowMessageFmt(
      u"TWYNDOR:  Warning", os::MB_ICONERROR,
      u"TWYNDOR could not determine which volume was the true        \n\"System Volume\" (where the \\Boot\\BCD "
      u"file resides).\n\nThis is a very rare situation, but it occurs now and then.\n\nDue to this problem, some "
      u"Boot-related function may not\nwork as designed.  (We have not found a fully safe method\nto determine the "
      u"seemingly simple thing.)\n");
  return true;
}

// The volume needs a fitting Windows version code and both loader files in its root, as files and
// not as folders of that name.
bool IsNt5SystemVolume(const VolumeEntry& row) {
  TW_TRACE(55);
  if (!(row.flags & kVolQueried)) return false;
  // The 5.x rows of the product table: Windows 2000 up to XP x64.
  if (row.windowsVersionCode < 5 || row.windowsVersionCode > 12) return false;
  // A row without a letter from A to Z is reached through its volume GUID, so volumes that are not
  // mounted under a letter can be tested too. Neither form ends in a backslash, since the file
  // names bring their own.
  std::u16string root = row.driveLetter >= 'A' && row.driveLetter <= 'Z'
                            ? std::u16string(1, row.driveLetter) + u":"
                            : u"\\\\?\\Volume{" + os::Utf8ToUtf16(GuidText(row.guid)) + u"}";
  for (const char16_t* name : {u"\\ntldr", u"\\BOOT.INI"}) {
    uint32_t attributes = 0;
    if (os::files().GetFileAttributes((root + name).c_str(), attributes) != os::ERROR_SUCCESS ||
        (attributes & os::FILE_ATTRIBUTE_DIRECTORY))
      return false;
  }
  return true;
}

// The first fitting volume on the reference row's disk wins. A volume already found is kept, so a
// new search needs nt5SystemVolume cleared first, as ResetJobSides does.
void FindNt5SystemVolume() {
  TW_TRACE(56);
  JobSides& sides = Sides();
  const VolumeEntry* reference = sides.referenceRow;
  if (sides.nt5SystemVolume || reference == nullptr || !(reference->flags & kVolQueried)) return;
  VolumeTable& t = Volumes();
  for (int i = 0; i < t.slotCount; ++i) {
    VolumeEntry& row = *t.slots[i];
    // The disk number is compared first, which spares the file queries for volumes on other disks.
    if (row.diskNumber == reference->diskNumber && IsNt5SystemVolume(row)) {
      sides.nt5SystemVolume = &row;
      sides.nt5SystemLetter = row.driveLetter;
      return;
    }
  }
}

// Fills in only what is not chosen yet: a row set earlier stays, and a folder selection overrides
// either. It also collects the list texts and hands the result to the dialog hook.
DefaultChoice ChooseDefaultVolumes() {
  TW_TRACE(57);
  DefaultChoice choice;
  VolumeTable& t = Volumes();
  JobSides& sides = Sides();
  int source = -1, target = -1;
  for (int i = 0; i < kSlotCount && i < t.slotCount; ++i) {
    const VolumeEntry& row = *t.slots[i];
    if (!(row.flags & kVolSelectable) || (row.flags & kVolNumericSlot)) continue;
    choice.listTexts.push_back(row.listLine);
    // The boot volume becomes the source, else the first selectable one; the target is the first
    // that differs from it. With C, D and E and C as boot volume, C sets both to 2, D moves the
    // target to 3 and E changes nothing. With D as boot volume, C is the target. A single volume
    // ends up as both.
    if (source < 0 || (row.flags & kVolBootVolume)) source = i;
    if (target < 0 || target == source) target = i;
  }
  const core::JobSelection& selection = core::Selection();
  if (!sides.sourceRow && source >= 0) {
    sides.sourceRow = t.slots[source];
    sides.sourceRoot = std::u16string(1, ShownLetter(source)) + u":";
  }
  if (!sides.targetRow && target >= 0) {
    sides.targetRow = t.slots[target];
    sides.targetRoot = std::u16string(1, ShownLetter(target)) + u":";
  }
  if (selection.sourceFolderKind) sides.sourceRow = &FolderEntry(0);
  if (selection.targetFolderKind) sides.targetRow = &FolderEntry(1);
  if (sides.sourceRow) choice.sourceText = sides.sourceRow->listLine;
  if (sides.targetRow) choice.targetText = sides.targetRow->listLine;
  if (Hooks().showDefaultChoice) Hooks().showDefaultChoice(choice);
  return choice;
}

// Replaces path by its network name and returns 32; returns 0 with path unchanged when there is no
// such name, as for a local drive.
int ToUniversalName(std::u16string& path, VolumeEntry* entry, int side) {
  TW_TRACE(58);
  std::u16string unc;
  if (os::files().WNetGetUniversalName(path.c_str(), unc) != os::ERROR_SUCCESS || !unc.starts_with(u"\\\\"))
    return 0;
  path = unc;
  if (entry) {
    // The search starts behind the two leading backslashes: in "\\\\server\\share" it stops at 8,
    // and the 6 characters from 2 on give the label "SERVER". Longer names are cut to 16
    // characters.
    const size_t end = unc.find(u'\\', 2);
    entry->label = Upper(unc.substr(2, end == std::u16string::npos ? std::u16string::npos : end - 2)).substr(0, 16);
    entry->flags |= kVolNetworkFolder;
  }
  // No drive has '@' as its letter, so CheckRow no longer compares the label given for the former
  // drive letter.
  if (side == 0) core::Options().sourceGivenLetter = '@';
  return 32;
}

// Returns 0 when the folder is accepted and 1 when it is refused. The kind it stores is 0 for a
// whole drive, 1 for a folder on a lettered path and 3 for a network share. Unless a whole drive
// was named, the side's row and root then point at the folder entry.
int ApplyFolderSpec(int side, const std::u16string& given) {
  TW_TRACE(59);
  core::JobSelection& selection = core::Selection();
  std::u16string& folderPath = side == 0 ? selection.sourceFolderPath : selection.targetFolderPath;
  int& kind = side == 0 ? selection.sourceFolderKind : selection.targetFolderKind;
  const char16_t* invalidLong = side == 0
                                    ? u"Invalid Source Folder specified.          \n\n( %s )\n\nThe input will be ignored."
                                    : u"Invalid Target Volder specified.          \n\n( %s )\n=nThe input will be ignored.";
  std::u16string path = given;
  if (path.empty() || path.back() != u'\\') path += u'\\';
  // Besides the message, a refusal takes back the unattended start, so the job does not run by
  // itself with a folder that was ignored.
  const auto reject = [&](const char16_t* format) {
    core::ShowMessageFmt(core::kErrorTitleW, os::MB_ICONERROR, format, path.c_str());
    if (Hooks().showFolderWording) Hooks().showFolderWording(side, false);
    core::Options().startNow = 0;
    return 1;
  };
  // The search starts at 1 so that the leading pair of a network path passes, while a doubled
  // backslash further on, as in "D:\\\\data", is refused.
  if (path.find(u"\\\\", 1) != std::u16string::npos) return reject(invalidLong);
  std::u16string full;
  if (os::files().GetFullPathName(path.c_str(), full) != os::ERROR_SUCCESS || full.size() > 260)
    return reject(invalidLong);
  VolumeEntry& entry = FolderEntry(side);
  // Kept before the entry is overwritten, because the list is asked below to remove the line by
  // this text.
  const std::u16string oldText = entry.listLine;
  const uint32_t network = ToUniversalName(full, &entry, side) ? kVolNetworkFolder : 0;
  folderPath = full;
  // A bare drive root such as "D:\\" is a volume and not a folder, so the folder entry and the
  // side's row are left alone here.
  if (full.size() == 3 && full[1] == u':' && full[2] == u'\\') {
    kind = 0;
    if (Hooks().showFolderWording) Hooks().showFolderWording(side, false);
    return 0;
  }
  if (full.starts_with(u"\\\\")) {
    // Both a server and a share name must be there and not be empty. In "\\\\srv\\share\\" the
    // server ends at 5 and the share at 11; in "\\\\srv\\" no share end is found and the folder is
    // refused.
    const size_t serverEnd = full.find(u'\\', 2);
    const size_t shareEnd = serverEnd == std::u16string::npos ? serverEnd : full.find(u'\\', serverEnd + 1);
    if (serverEnd == std::u16string::npos || serverEnd == 2 || shareEnd == std::u16string::npos ||
        shareEnd == serverEnd + 1) {
      // The path was stored above before this check, so it has to be taken out again.
      folderPath.clear();
      return reject(side == 0 ? u"Invalid Source Folder specified.          "
                              : u"Invalid Target Volder specified.          ");
    }
    kind = 3;
    full = full.substr(0, shareEnd + 1);
    folderPath = full;
  } else {
    kind = 1;
  }
  // The folder's volume row supplies the entry's facts.
  VolumeEntry filled{};
  if (kind == 1) {
    const char16_t c = full[0] >= u'a' && full[0] <= u'z' ? static_cast<char16_t>(full[0] - 32) : full[0];
    // The first 26 slots go by letter, so 'D' reads slot 3. The row is copied, which keeps the
    // entry independent of later changes to the table.
    if (c >= u'A' && c <= u'Z') filled = *Volumes().slots[c - u'A'];
    filled.driveLetter = static_cast<char>(c);
  } else {
    filled.label = entry.label;
    const size_t end = full.find(u'\\', 2);
    filled.driveLetter = 0;
    filled.label = Upper(full.substr(2, end - 2)).substr(0, 16);
  }
  // The side's former folder line goes before the new one is added, so the list does not keep
  // both.
  if (!oldText.empty() && Hooks().removeListText) Hooks().removeListText(oldText);
  entry = filled;
  entry.listLine = u" [FOLDER] " + full;
  // The flags are set afresh, not added to the copied ones: a folder on the boot volume must not
  // pass for the boot volume itself. kVolQueried lets it through CheckRow, and kVolFolder keeps
  // RefindJobVolumes from looking it up in the table.
  entry.flags = kVolQueried | kVolFolder | network | (kind == 3 ? kVolNetworkFolder : 0);
  if (Hooks().showFolderWording) Hooks().showFolderWording(side, true);
  if (Hooks().addListText) Hooks().addListText(side, entry.listLine);
  (side == 0 ? Sides().sourceRow : Sides().targetRow) = &entry;
  (side == 0 ? Sides().sourceRoot : Sides().targetRoot) = full;
  return 0;
}

}  // namespace tw::volumes
