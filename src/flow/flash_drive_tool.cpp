// The Boot Flash Drive tool's worker and its preparation of the drive.
#include "flow/flash_drive_tool.h"

#include <algorithm>
#include <optional>

#include "boot/bcd_store.h"
#include "boot/boot_files.h"
#include "boot/boot_menu.h"
#include "boot/boot_sectors.h"
#include "boot/flash_drive.h"
#include "clone/job_log.h"
#include "core/process_state.h"
#include "core/runtime.h"
#include "core/tool_progress.h"
#include "core/trace.h"
#include "core/windows_version.h"
#include "flow/job_flow.h"
#include "platform/platform.h"

namespace tw::core {

namespace {

using volumes::VolumeEntry;

// Shared state of the tool: the dialog's callbacks, the record FlashTool() hands out by reference,
// and the request StartFlashDriveThread leaves for the new thread. A callback left null is skipped
// by Call.
FlashDialogHooks g_hooks;
FlashToolRun g_run;
FlashDriveRequest g_threadRequest;

constexpr char16_t kErrorTitle[] = u"TWYNDOR:  Error";
constexpr char16_t kWarningTitle[] = u"TWYNDOR:  Warning";
constexpr char16_t kSignatureTitle[] = u"TWYNDOR:  Disk Signature";
constexpr char16_t kNotLocatedText[] = u"The flash drive cannot be located.        \n\n(Error #5123).\n";
constexpr char16_t kInitializeFailedText[] =
    u"The initialization operation\nof the USB flash drive failed.\n\nThe problem may go away if you\nunplug the "
    u"flash drive and start       \nover the operation once more.\n";
constexpr char16_t kUnformattedText[] =
    u"Since the USB flash drive you chose seems\nto require a full initialization before its use,\nTWYNDOR will "
    u"initialized and format the\ndevice before proceeding.\n\nDo you wish to continue with this operation ?      \n";
constexpr char16_t kZeroSignatureText[] =
    u"The the disk signature of the USB flash drive is zero.\n\nIt is strongly suggested that a unique non-zero "
    u"value\nbe assigned to all disks (including USB flash drives).\n\nDo you wish to attach a signature to the "
    u"flash drive, now ?\n";

// The wait for the boot menu after the 5 seconds: 10 ms steps, at most
// the 600 seconds of the dialog's progress.
constexpr int kMenuWaitSteps = 60000;

void Call(void (*hook)()) {
  if (hook != nullptr) hook();
}

void ShowError(const char16_t* text) {
  ShowMessageFmt(kErrorTitle, os::MB_ICONERROR, u"%s", text);
}

bool Ask(const char16_t* text, const char16_t* title) {
  return AskYesNo(Process().mainWindow, text, title, os::MB_ICONWARNING) == os::IDYES;
}

void Beep() {
  os::ui().MessageBeep(os::MB_OK);
}

// Gives "E:" for letter E, without a trailing backslash, so callers append paths that start with
// one. The letter is not checked here; HasLetter does that.
std::u16string RootOf(const VolumeEntry& row) {
  return {static_cast<char16_t>(row.driveLetter), u':'};
}

// A digit from 1 to 9 counts as well as a capital letter; zero or a blank does not.
bool HasLetter(const VolumeEntry& row) {
  return (row.driveLetter >= 'A' && row.driveLetter <= 'Z') || (row.driveLetter >= '1' && row.driveLetter <= '9');
}

// Returns 0 when the file is not found. In the worker's wait a menu file that does not exist yet
// therefore never looks newer than the reference time, and the wait goes on.
os::FileTime LastWrite(const std::u16string& path) {
  os::FindData data;
  os::Handle find = os::INVALID_HANDLE_VALUE;
  if (os::files().FindFirstFile(path.c_str(), find, data) != os::ERROR_SUCCESS) return 0;
  os::files().FindClose(find);
  return data.ftLastWriteTime;
}

std::u16string WatchedFile(const VolumeEntry* flash, bool xp) {
  if (flash == nullptr) return std::u16string();
  return RootOf(*flash) + (xp ? u"\\BOOT.INI" : u"\\Boot\\BCD");
}

// The drive's volume after a step that may have rescanned the table.
VolumeEntry* FlashAfterRescan(VolumeEntry* before, int diskNumber) {
  // The disk number goes into the shared flash-drive state before the lookup, which is called
  // without a disk. If it finds no volume, the caller keeps the row it had.
  boot::FlashDrive().diskNumber = diskNumber;
  VolumeEntry* now = boot::FlashVolume(false);
  return now != nullptr ? now : before;
}

bool IsRemovableUsb(const VolumeEntry& row) {
  return (row.flags & volumes::kVolUsb) && (row.flags & volumes::kVolRemovable);
}


int BuildMbrOf(VolumeEntry& flash) {
  return boot::BuildFlashDriveMbr(flash.diskNumber);
}

// The label seams go to the dialog; the sector writers are Boot Up's own.
void InstallFlashSeams() {
  // The dialog's callbacks are copied here, so this must run after SetFlashDialogHooks and before
  // InitializeFlashDrive. Hooks changed later count only from the next initialisation.
  boot::FlashDriveSeams seams;
  seams.buildFlashDriveMbr = BuildMbrOf;
  seams.assignDiskSignature = boot::AssignDiskSignature;
  seams.askVolumeLabel = g_hooks.askVolumeLabel;
  seams.replaceListLine = g_hooks.replaceListLine;
  boot::SetFlashDriveSeams(seams);
}

// The job's sides for this run: the Windows volume as source, the flash
// drive as target, their facts copied as for a job.
bool SetJobSides(VolumeEntry& source, VolumeEntry& flash) {
  // The sides hold pointers to the rows, not copies, and the worker reads targetRow again after
  // the run. A refusal text from either check is shown and stops the run before PrepareJobVolumes;
  // the target is checked first.
  volumes::JobSides& sides = volumes::Sides();
  sides.sourceRow = &source;
  sides.sourceRoot = os::Utf8ToUtf16(source.driveText);
  sides.targetRow = &flash;
  sides.targetRoot = RootOf(flash);
  std::u16string refusal = volumes::ValidateTarget();
  if (refusal.empty()) refusal = volumes::ValidateSource();
  if (!refusal.empty()) {
    ShowError(refusal.c_str());
    return false;
  }
  PrepareJobVolumes();
  return true;
}

void PrepareBootFiles(const boot::BootMenuInputs& in, const VolumeEntry& source) {
  boot::BootFilesState& files = boot::BootFiles();
  // ResetBootFiles would lose the donor that MakeBootFlashDrive found earlier, so it is held in a
  // local copy across the reset and put back.
  std::optional<VolumeEntry> donor = files.ntLoaderDonor;
  boot::ResetBootFiles();
  files.ntLoaderDonor = donor;
  files.targetRoot = in.targetRoot;
  files.targetWindowsVersion = in.targetGeneration;
  files.loaderKind = in.loaderKind;
  files.xpFlashMode = in.xpFlashMode;
  files.sourceSystem = in.targetProduct != kProductUnknown;
  files.sourceLetter = source.driveLetter;
}

}  // namespace

// True only for a removable USB drive with signature 0 whose sector 0 has been read and carries no
// boot code. The disk number is compared with the table size before it is used to fetch the disk's
// entry.
bool ZeroSignatureCase(const VolumeEntry& flash) {
  if (flash.diskSignature != 0 || !IsRemovableUsb(flash) || flash.diskNumber >= volumes::kDiskCount) return false;
  const volumes::DiskEntry& disk = volumes::Disk(flash.diskNumber);
  return (disk.flags & volumes::kDiskSector0Read) && !(disk.flags & volumes::kDiskBootCode);
}

void OfferDiskSignature(VolumeEntry& flash) {
  if (Ask(kZeroSignatureText, kSignatureTitle)) boot::AssignDiskSignature(flash, 1);
}

void SetFlashDialogHooks(const FlashDialogHooks& hooks) {
  g_hooks = hooks;
}

FlashToolRun& FlashTool() {
  return g_run;
}

// The drive letter is the second character of a list line, so " E" is enough to find volume E, and
// MakeBootFlashDrive builds such two-character lines for its own lookups. Returns the first
// queried row with that letter, or null for a shorter line or no match. The pointer is good only
// until the volume table is read again.
VolumeEntry* FlashVolumeOfLine(const std::u16string& line) {
  if (line.size() < 2) return nullptr;
  const char16_t c = line[1];
  volumes::VolumeTable& t = volumes::Volumes();
  for (int s = 0; s < t.slotCount; ++s) {
    VolumeEntry* row = t.slots[s];
    if (row != nullptr && (row->flags & volumes::kVolQueried) && row->driveLetter == c) return row;
  }
  return nullptr;
}

// Checks the drive, picks the Windows volume, initialises the drive if asked, then writes the boot
// record and the boot menu. False means an early stop, before either writer was called. True means
// the steps were run through; what the two writers returned goes only to the debug log.
bool MakeBootFlashDrive(const FlashDriveRequest& request) {
  TW_TRACE(212);
  const bool xp = boot::IsUniversalXpLine(request.bootLine);
  VolumeEntry* flash = FlashVolumeOfLine(request.flashLine);
  // The letter of the line may since belong to another volume (the drive
  // pulled out, a disk plugged in): only a removable drive is written.
  if (flash == nullptr || !(flash->flags & volumes::kVolRemovable)) {
    ShowError(kNotLocatedText);
    return false;
  }
  const int flashDisk = flash->diskNumber;
  boot::FlashDrive().diskNumber = flashDisk;
  // Decided from the row as it stands before an initialisation, which may replace it; the question
  // itself is asked after the boot record step.
  const bool zeroSignature = ZeroSignatureCase(*flash);

  boot::BcdInputs& bcd = boot::BcdTargets();
  // The menu list is shared and outlives a run, so entries of an earlier run are cleared first.
  bcd.menu.clear();
  bcd.menuDefault = 0;
  // The Windows the drive boots: the chosen line's volume, or for any XP
  // machine the volume that lends the NT loader files.
  std::optional<VolumeEntry> xpDonor;
  VolumeEntry* source = nullptr;
  if (xp) {
    boot::ResetBootFiles();
    xpDonor = boot::FindNtLoaderDonor(flash->driveLetter);
    if (!xpDonor) return false;
    boot::BootFiles().ntLoaderDonor = xpDonor;
    source = FlashVolumeOfLine(std::u16string{u' ', static_cast<char16_t>(xpDonor->driveLetter)});
  } else {
    source = FlashVolumeOfLine(request.bootLine);
  }
  // The flash drive cannot be its own Windows source.
  if (source == nullptr || source == flash) {
    ShowError(kNotLocatedText);
    return false;
  }
  // Kept as a plain value because the source row may be replaced by the initialisation; the row is
  // looked up again by this letter afterwards.
  const char sourceLetter = source->driveLetter;
  int product = source->windowsVersionCode;
  if (xp) product = kProductWindowsXp;
  // The generation decides the loader: 60 and above takes the boot manager, anything lower the NT
  // loader. For an XP line the product was just forced to Windows XP, whatever the donor volume
  // runs.
  const int generation = ProductGeneration(product);
  const int loaderKind = generation >= 60 ? boot::kLoaderBootManager : boot::kLoaderNt;
  if (HasLetter(*source) && !xp) {
    // The description starts at the fourth character: " C Windows" gives "Windows". A line of
    // three characters or fewer gives an empty description.
    const std::u16string description = request.bootLine.size() > 3 ? request.bootLine.substr(3) : u"";
    bcd.menu.push_back({boot::NewGuidText(), sourceLetter, os::Utf16ToUtf8(description)});
  }

  if (request.initialize) {
    InstallFlashSeams();
    if (boot::InitializeFlashDrive(*flash) != 0) {
      ShowError(kInitializeFailedText);
      return false;
    }
    // The initialisation reads the table again: the rows are new.
    flash = FlashAfterRescan(flash, flashDisk);
    boot::AssignDiskSignature(*flash, 0);
    volumes::RefreshVolumeBootSector(*flash);
    source = FlashVolumeOfLine(std::u16string{u' ', static_cast<char16_t>(sourceLetter)});
    if (source == nullptr) {
      ShowError(kNotLocatedText);
      return false;
    }
  }
  if (!SetJobSides(*source, *flash)) return false;
  Flow().loaderKind = loaderKind;
  Flow().targetProduct = product;
  Flow().targetGeneration = generation;

  boot::BootSectorJob& job = boot::BootJob();
  job.loaderKind = loaderKind;
  job.xpFlashMode = xp;
  job.targetGeneration = generation;
  job.source = *source;
  job.target = *flash;
  job.targetRoot = RootOf(*flash);
  // This dialog's bar moves by its timer alone, even after a Make Bootable run.
  job.advancesToolProgress = false;
  // Only a boot sector of the wrong kind is rewritten.
  const uint32_t bootControl = job.bootControl;
  // The job is shared, so its boot control is switched to the menu item for this one call and then
  // restored.
  job.bootControl = boot::kBootItemMenu;
  const int record = boot::WriteVolumeBootRecord();
  job.bootControl = bootControl;
  clone::WriteDebugLine("Flash drive %s: boot record %s\n", flash->driveText.c_str(), record == 0 ? "in place" : "not written");

  if (zeroSignature) OfferDiskSignature(*flash);

  boot::BootMenuInputs& in = boot::BootMenuTargets();
  in = boot::BootMenuInputs{};
  in.loaderKind = loaderKind;
  in.xpFlashMode = xp;
  in.targetRoot = RootOf(*flash);
  in.targetBootLetter = flash->driveLetter;
  in.targetProduct = product;
  in.targetGeneration = generation;
  // BOOT.INI names the donor's partition and is archived under it.
  const VolumeEntry& windows = xp ? *xpDonor : *source;
  in.targetDisk = windows.diskNumber;
  // Partition number 0 is replaced by 1.
  in.targetPartition = windows.partitionNumber != 0 ? windows.partitionNumber : 1;
  in.targetSignature = windows.diskSignature;
  // Bytes to 512-byte sectors: an offset of 1048576 gives sector 2048.
  in.targetFirstSector = windows.startingOffset / 512;
  in.description = bcd.menu.empty() ? std::string() : bcd.menu.front().description;
  PrepareBootFiles(in, *source);
  const int menu = boot::WriteBootMenu(1);
  clone::WriteDebugLine("Flash drive %s: boot menu %s (%d)\n", flash->driveText.c_str(), menu == 0 ? "written" : "failed",
                        menu);
  // With the NT loader alone, completion is set here, so the worker's wait ends right after its
  // first 5 seconds. With the boot manager the wait depends on the menu file's time or on
  // completion being set elsewhere.
  if ((loaderKind & boot::kLoaderNt) && !(loaderKind & boot::kLoaderBootManager)) {
    core::Tool().completion = true;
    core::Tool().progress = core::kToolProgressEnd;
  }
  return true;
}

// Works on a copy of the request because a yes to the formatting question switches initialisation
// on. Both ways out, including a No, beep and call FinishToolRun.
void FlashDriveWorker(const FlashDriveRequest& given) {
  TW_TRACE(213);
  FlashDriveRequest request = given;
  g_run.ranThrough = 0;
  const bool xp = boot::IsUniversalXpLine(request.bootLine);
  const VolumeEntry* flash = FlashVolumeOfLine(request.flashLine);
  if (flash != nullptr && (flash->flags & volumes::kVolUnformatted) && !request.initialize) {
    if (!Ask(kUnformattedText, kWarningTitle)) {
      Beep();
      core::FinishToolRun();
      return;
    }
    request.initialize = true;
    Call(g_hooks.checkInitialize);
  }
  const os::FileTime now = os::system().GetSystemTimeAsFileTime();
  // The later of the old menu's time and the current time. A menu already on the drive with a date
  // in the future would otherwise pass for a freshly written one. It must be taken before the
  // drive is changed.
  const os::FileTime reference = std::max(LastWrite(WatchedFile(flash, xp)), now);
  Call(g_hooks.disableStart);

  StoreFlag(Process().busy, 1);
  const bool ranThrough = MakeBootFlashDrive(request);
  if (ranThrough) {
    g_run.ranThrough = 1;
    // The letter diskpart gave the drive is where its menu now lies.
    const std::u16string watched = WatchedFile(volumes::Sides().targetRow, xp);
    os::system().Sleep(5000);
    for (int i = 0; i < kMenuWaitSteps && !core::Tool().completion && LastWrite(watched) <= reference; ++i)
      os::system().Sleep(10);
    core::Tool().progress = core::kToolProgressEnd;
    Call(g_hooks.cancelReadsExit);
  }
  // Reached after failure as well as success, so the busy flag does not stay set when
  // MakeBootFlashDrive returns false.
  StoreFlag(Process().busy, 0);
  Call(g_hooks.focusCancel);
  Call(g_hooks.disableStart);
  Beep();
  core::FinishToolRun();
}

namespace {

uint32_t FlashDriveThread(void*) {
  FlashDriveWorker(g_threadRequest);
  return 0;
}

}  // namespace

// The request, the cleared progress and the marker must be in place before CreateThread, as the
// worker may start at once. The request lies in one global, so a second start during a run would
// overwrite it. On failure the marker goes back to 0.
bool StartFlashDriveThread(const FlashDriveRequest& request, int tool) {
  g_threadRequest = request;
  core::ResetToolProgress();
  core::Tool().marker = tool;
  os::Handle thread = 0;
  if (os::system().CreateThread(GuardedThread<FlashDriveThread, TrapType::Tool>, nullptr, thread, nullptr) !=
      os::ERROR_SUCCESS) {
    core::Tool().marker = 0;
    return false;
  }
  // Closing the handle does not stop the thread; nobody waits on it here.
  os::system().CloseHandle(thread);
  return true;
}

}  // namespace tw::core
