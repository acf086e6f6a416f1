// Make Bootable: the dialog's decisions, the confirmation and the worker
// that writes the chosen items through the boot writers.
#include "flow/make_bootable.h"

#include "boot/bcd_store.h"
#include "boot/boot_files.h"
#include "boot/boot_ini.h"
#include "boot/boot_menu.h"
#include "boot/boot_sectors.h"
#include "clone/job_log.h"
#include "clone/links.h"
#include "core/job_options.h"
#include "core/process_state.h"
#include "core/runtime.h"
#include "core/tool_progress.h"
#include "core/trace.h"
#include "core/windows_version.h"
#include "flow/job_flow.h"
#include "platform/platform.h"
#include "volumes/volume_table.h"

namespace tw::core {

namespace {

using boot::kBootItemEarlierWindows;
using boot::kBootItemMbr;
using boot::kBootItemMenu;
using boot::kBootItemSector;

MakeBootableState g_state;

constexpr uint8_t kGptPartitionType = 0xEE;
// The worker's own steps on the bar, and its waits.
constexpr int kItemProgress = 100;
constexpr uint32_t kSettleMs = 5000;
constexpr uint32_t kWatchStepMs = 10;
constexpr uint32_t kWatchSteps = 60000;

constexpr char16_t kCautionTitle[] = u"TWYNDOR:  Caution!";
constexpr char16_t kWarningTitle[] = u"TWYNDOR:  Warning";
constexpr char16_t kNoItemText[] = u"None of the three items is selected.           ";
constexpr char16_t kExternalDiskText[] =
    u"The target volume you selected is in an external disk.\n\nPlease note that Windows cannot boot the system "
    u"into an\nexternal volume because that is how Microsoft designed it.       \n(You may initiate a boot "
    u"process from an external storage\nbut ultimately, the \"Windows folder\" must be on a disk\nthat is "
    u"attached to the computer as an internal drive.)\n\nYou can still make it bootable by attaching the disk "
    u"as\nan internal disk.\n";
constexpr char16_t kGptDiskText[] =
    u"The target volume you selected is in a GPT disk.\n\nTWYNDOR does not guarantee that the volume become "
    u"self-bootable.       \n";
constexpr char16_t kDynamicDiskText[] =
    u"The target volume you selected is in a Dynamic disk.\n\nTWYNDOR does not guarantee that the volume become "
    u"self-bootable.       \n";
constexpr char16_t kNoWindowsText[] =
    u"The Windows system data seems missing in the target volume.  \nThe \"Make Bootable\" operation should be "
    u"carried out only\nafter a volume clone operation is completed at least once.\n\nDo you still wish to "
    u"continue this operation?";
constexpr char16_t kSelectBcdText[] = u"You need to select the \\Boot\\BCD checkbox.";
constexpr char16_t kSelectBootIniText[] = u"You need to select the BOOT.INI checkbox.";
constexpr char16_t kBcdItem[] = u"the Boot Configuration Data (\\Boot\\BCD)";
constexpr char16_t kBootIniItem[] = u"the BOOT.INI file in the root folder";
constexpr char16_t kBcdExplanation[] =
    u"   1)  The Master Boot Record (MBR) is properly initialized.\n   2)  The Boot Sector is properly "
    u"initialized.\n   3)  The \\Boot\\BCD file has a correct entry for the Target Volume.";
constexpr char16_t kBootIniExplanation[] =
    u"   1)  The Master Boot Record (MBR) is properly initialized.\n   2)  The Boot Sector is properly "
    u"initialized.\n   3)  The BOOT.INI file has a correct entry for the Target Volume.";

std::u16string TrimRoot(std::u16string root) {
  while (root.size() > 2 && root.back() == u'\\') root.pop_back();
  return root;
}

const volumes::VolumeEntry* TargetRow() {
  return volumes::Sides().targetRow;
}

std::u16string TargetRoot() {
  return TrimRoot(volumes::Sides().targetRoot);
}

// A folder, or a network drive: no disk of its own to write sectors on.
bool TargetHasNoSectors(const volumes::VolumeEntry* row) {
  return row == nullptr || (row->flags & (volumes::kVolFolder | volumes::kVolNetworkFolder)) != 0;
}

// The Windows on the target: its scanned edition, else what its root shows.
int TargetProduct() {
  const volumes::VolumeEntry* row = TargetRow();
  if (row != nullptr && row->windowsVersionCode != kProductUnknown) return row->windowsVersionCode;
  return DetectWindowsOnVolume(TargetRoot());
}

bool TargetBootManagerGeneration() {
  return ProductGeneration(TargetProduct()) >= 60;
}

// An NT-loader Windows on the target's disk offers its entry in the menu.
bool EarlierWindowsOnTargetDisk() {
  const volumes::VolumeEntry* target = TargetRow();
  if (TargetHasNoSectors(target)) return false;
  const volumes::VolumeTable& t = volumes::Volumes();
  for (int i = 0; i < t.slotCount; ++i) {
    const volumes::VolumeEntry* row = t.slots[i];
    if (row != nullptr && row->diskNumber == target->diskNumber && volumes::IsNt5SystemVolume(*row)) return true;
  }
  return false;
}

MakeBootableView ViewFor(uint32_t bootControl) {
  const uint32_t allowed = boot::BootJob().allowedItems;
  const volumes::VolumeEntry* row = TargetRow();
  const bool bcd = TargetBootManagerGeneration();
  MakeBootableView v;
  v.checked.menu = (bootControl & kBootItemMenu) != 0;
  v.checked.sector = (bootControl & kBootItemSector) != 0;
  v.checked.mbr = (bootControl & kBootItemMbr) != 0 && (allowed & kBootItemMbr) != 0;
  v.checked.earlierWindows = (bootControl & kBootItemEarlierWindows) != 0;
  v.mbrEnabled = (allowed & kBootItemMbr) != 0 && !TargetHasNoSectors(row);
  v.sectorEnabled = !TargetHasNoSectors(row);
  v.earlierEnabled = v.checked.menu;
  v.earlierShown = EarlierWindowsOnTargetDisk();
  v.menuBoxText = bcd ? u"Write \\Boot\\BCD" : u"Write BOOT.INI";
  v.bcText = std::u16string(1, static_cast<char16_t>(u'0' + (bootControl & allowed & 7)));
  v.explanation = bcd ? kBcdExplanation : kBootIniExplanation;
  return v;
}

const char16_t* Mark(bool on) {
  return on ? u"X" : u" ";
}

std::u16string ConfirmationText(uint32_t bootControl, bool onlyMenu) {
  const uint32_t allowed = boot::BootJob().allowedItems;
  const bool mbr = !onlyMenu && (bootControl & kBootItemMbr) && (allowed & kBootItemMbr);
  const bool sector = !onlyMenu && (bootControl & kBootItemSector);
  const bool menu = (bootControl & kBootItemMenu) != 0;
  std::u16string text = u"The Target Volume:\n\n    (";
  text += SideListText(1);
  text += u")\n\nis going to be initialized with respect to\nthe following key object(s):\n\n  [";
  text += Mark(mbr);
  text += u"]  1: the Master Boot Record (MBR)\n  [";
  text += Mark(sector);
  text += u"]  2: the Boot Sector of the volume\n  [";
  text += Mark(menu);
  text += u"]  3: ";
  text += TargetBootManagerGeneration() ? kBcdItem : kBootIniItem;
  text += u"\n\nPlease make sure that the proper target volume is selected.        \n\nDo you want to continue ?";
  return text;
}

void Caution(const char16_t* text) {
  ShowMessageFmt(kCautionTitle, os::MB_ICONINFORMATION, u"%s", text);
}

bool FileTimeOf(const std::u16string& path, os::FileTime& written) {
  os::FindData data;
  os::Handle find = os::INVALID_HANDLE_VALUE;
  if (os::files().FindFirstFile(path.c_str(), find, data) != os::ERROR_SUCCESS) return false;
  os::files().FindClose(find);
  written = data.ftLastWriteTime;
  return true;
}

void AddProgress(int amount) {
  core::ToolProgress& tool = core::Tool();
  if (tool.progress.fetch_add(amount) + amount >= core::kToolProgressEnd) tool.completion = true;
}

void Finish() {
  core::ToolProgress& tool = core::Tool();
  tool.progress = core::kToolProgressEnd;
  tool.completion = true;
}

// The page's source, kept while the target stands in for it.
struct SourceSide {
  volumes::VolumeEntry* row = nullptr;
  std::u16string root;
  volumes::JobVolumeFacts facts;
};

// The target as the job's source too: the boot writers read the source's
// facts (its edition names the new entry, the MBR keeps its slot active).
SourceSide TargetAsSource() {
  volumes::JobSides& sides = volumes::Sides();
  SourceSide page{sides.sourceRow, sides.sourceRoot, sides.source};
  sides.sourceRow = sides.targetRow;
  sides.sourceRoot = sides.targetRoot;
  sides.source = sides.target;
  PrepareJobVolumes();
  return page;
}

// The main page's choice again, for whatever runs next.
void RestoreSource(const SourceSide& page) {
  volumes::JobSides& sides = volumes::Sides();
  sides.sourceRow = page.row;
  sides.sourceRoot = page.root;
  sides.source = page.facts;
  PrepareJobVolumes();
}

// The boot-record writers' record: the chosen items and the target's rows.
void PrepareBootSectorJob() {
  boot::BootSectorJob& job = boot::BootJob();
  const volumes::JobSides& sides = volumes::Sides();
  job.loaderKind = Flow().loaderKind;
  job.xpFlashMode = false;
  job.bootControl = Options().bootControl;
  job.targetGeneration = ProductGeneration(TargetProduct());
  if (sides.sourceRow != nullptr) job.source = *sides.sourceRow;
  if (sides.targetRow != nullptr) job.target = *sides.targetRow;
  job.targetRoot = TargetRoot();
  job.advancesToolProgress = true;
}

// The running system's INI records the last job; the target's first boot
// reads its copy.
void CopyIniToTarget() {
  const ProcessState& p = Process();
  const std::u16string& folder = p.windowsFolder;
  const std::u16string tail = folder.size() > 2 && folder[1] == u':' ? folder.substr(2) : folder;
  const std::u16string targetFolder = TargetRoot() + tail;
  uint32_t attributes = 0;
  if (os::files().GetFileAttributes(targetFolder.c_str(), attributes) != os::ERROR_SUCCESS ||
      !(attributes & os::FILE_ATTRIBUTE_DIRECTORY))
    return;
  clone::CopyIfDifferent(targetFolder + u"\\twyndor.ini", folder + u"\\twyndor.ini", false, true);
}

void NoteFailure(uint32_t item, const char* what) {
  g_state.failedItems |= item;
  clone::WriteDebugLine("Make Bootable: %s not written\n", what);
}

// Outside a job no log is open: a disk that refused a write would
// otherwise go unnoticed behind the finished bar.
void ShowFailedItems(bool bcd) {
  const uint32_t failed = g_state.failedItems;
  if (failed == 0) return;
  std::u16string text = u"Make Bootable could not write:\n\n";
  if (failed & kBootItemMbr) text += u"    the Master Boot Record (MBR)\n";
  if (failed & kBootItemSector) text += u"    the Boot Sector of the volume\n";
  // WriteBootMenu's bits: 1 BOOT.INI, 2 \Boot\BCD, 4 no true bootmgr beside it.
  if (g_state.menuFailures & 3) {
    text += u"    ";
    text += bcd ? kBcdItem : kBootIniItem;
    text += u"\n";
  }
  if (g_state.menuFailures & 4)
    text += u"    the boot manager (bootmgr): copy it from a Windows installation\n";
  ShowErrorText(text.c_str());
}

}  // namespace

MakeBootableState& MakeBootable() {
  return g_state;
}

uint32_t AllowedBootItems(uint8_t partitionType) {
  if (partitionType == kGptPartitionType || partitionType == 0) return boot::kAllBootItems & ~kBootItemMbr;
  return boot::kAllBootItems;
}

uint32_t BootControlFromBoxes(const MakeBootableBoxes& boxes) {
  uint32_t bits = (boxes.menu ? kBootItemMenu : 0) | (boxes.sector ? kBootItemSector : 0) |
                  (boxes.mbr ? kBootItemMbr : 0);
  if (boxes.menu && boxes.earlierWindows) bits |= kBootItemEarlierWindows;
  return bits;
}

bool CheckMakeBootableTarget() {
  volumes::JobSides& sides = volumes::Sides();
  // The Boot Up page copies nothing: its target may well be the source.
  const bool copies = sides.pageCopies;
  sides.pageCopies = false;
  const bool valid = volumes::ValidateJob(0);
  sides.pageCopies = copies;
  return valid && sides.targetRow != nullptr;
}

MakeBootableView InitMakeBootableDialog() {
  TW_TRACE(222);
  const volumes::VolumeEntry* row = TargetRow();
  boot::BootJob().allowedItems = AllowedBootItems(row != nullptr ? row->partitionType : 0);
  core::ResetToolProgress();
  g_state.failedItems = 0;
  g_state.menuFailures = 0;
  return ViewFor(Options().bootControl);
}

MakeBootableView MakeBootableBoxesChanged(const MakeBootableBoxes& boxes) {
  Options().bootControl = BootControlFromBoxes(boxes);
  MakeBootableView view = ViewFor(Options().bootControl);
  // A box the user unticked stays as it is, even where the value drops it.
  view.checked = boxes;
  return view;
}

int ConfirmMakeBootable(const MakeBootableBoxes& boxes) {
  TW_TRACE(223);
  g_state.startTime = LocalNow();
  const volumes::VolumeEntry* row = TargetRow();
  if (row == nullptr) return 1;
  boot::BcdTargets().storePathA = "\\\\?\\" + os::Utf16ToUtf8(TargetRoot()) + "\\Boot\\BCD";
  const uint32_t bootControl = BootControlFromBoxes(boxes);
  Options().bootControl = bootControl;

  if (bootControl == 0) {
    ShowErrorText(kNoItemText);
    return 1;
  }
  if (row->flags & volumes::kVolNetworkFolder) {
    Caution(kExternalDiskText);
  } else if (row->partitionType == kGptPartitionType) {
    Caution(kGptDiskText);
  } else if (row->partitionNumber == 0 && !(row->flags & volumes::kVolFolder)) {
    Caution(kDynamicDiskText);
  }
  if ((bootControl & (kBootItemMenu | kBootItemSector)) && row->windowsVersionCode == kProductUnknown &&
      DetectWindowsOnVolume(TargetRoot()) == kProductUnknown &&
      AskYesNo(Process().mainWindow, kNoWindowsText, kWarningTitle, os::MB_ICONWARNING) != os::IDYES) {
    return 1;
  }
  const bool onlyMenu = TargetHasNoSectors(row);
  if (onlyMenu && !(bootControl & kBootItemMenu)) {
    ShowErrorText(TargetBootManagerGeneration() ? kSelectBcdText : kSelectBootIniText);
    return 1;
  }
  const std::u16string text = ConfirmationText(bootControl, onlyMenu);
  return AskYesNo(Process().mainWindow, text.c_str(), kLastChanceTitle, os::MB_ICONWARNING) == os::IDYES ? 0 : 1;
}

bool StartMakeBootableWorker(int tool) {
  g_state.confirmedTime = LocalNow();
  core::Tool().marker = tool;
  os::Handle thread = 0;
  if (os::system().CreateThread(GuardedThread<MakeBootableWorker, TrapType::Tool>, nullptr, thread, nullptr) !=
      os::ERROR_SUCCESS) {
    core::Tool().marker = 0;
    return false;
  }
  os::system().CloseHandle(thread);
  return true;
}

uint32_t MakeBootableWorker(void*) {
  TW_TRACE(224);
  MakeBootableState& s = g_state;
  ProcessState& p = Process();
  // 1.
  const std::u16string root = TargetRoot();
  const bool bcd = TargetBootManagerGeneration();
  s.watchedFile = root + (bcd ? u"\\Boot\\BCD" : u"\\BOOT.INI");
  s.watchedBefore = 0;
  FileTimeOf(s.watchedFile, s.watchedBefore);
  clone::WriteDebugLine("Dst Volume:%s\n", clone::LogUtf8(SideListText(1)).c_str());
  // 2. and 3.
  const SourceSide page = TargetAsSource();
  Flow().loaderKind = bcd ? boot::kLoaderBootManager : boot::kLoaderNt;
  StoreFlag(p.busy, 1);
  // 4.
  boot::BootIniTargets().targetRoot = root;
  boot::DetectLegacyBootFiles();
  os::system().Sleep(100);
  const os::FileTime now = os::system().GetSystemTimeAsFileTime();
  s.reference = s.watchedBefore > now ? s.watchedBefore : now;
  // 5. In this order, each item whatever became of the one before.
  const uint32_t bootControl = Options().bootControl;
  PrepareBootMenuInputs();
  PrepareBootSectorJob();
  if (bootControl & kBootItemMenu) {
    s.menuFailures = boot::WriteBootMenu(1);
    if (s.menuFailures != 0) NoteFailure(kBootItemMenu, "boot menu");
    AddProgress(kItemProgress);
  }
  if ((bootControl & kBootItemMbr) && (boot::BootJob().allowedItems & kBootItemMbr)) {
    if (boot::WriteTargetMbr() != 0) NoteFailure(kBootItemMbr, "MBR");
    AddProgress(kItemProgress);
  }
  if (bootControl & kBootItemSector) {
    if (boot::WriteVolumeBootRecord() != 0) NoteFailure(kBootItemSector, "boot sector");
    boot::WriteBootSectorFiles();
    AddProgress(kItemProgress);
  }
  // 6.
  CopyIniToTarget();
  // 7.
  if (!bcd) Finish();
  // 8.
  os::system().Sleep(kSettleMs);
  // The writer has waited for the store's script already: a menu it could
  // not write will not appear later, and the wait would only hold the bar.
  if ((bootControl & kBootItemMenu) && (s.menuFailures & 3) == 0) {
    for (uint32_t i = 0; i < kWatchSteps && !core::Tool().completion; ++i) {
      os::FileTime written = 0;
      if (FileTimeOf(s.watchedFile, written) && written > s.reference) break;
      os::system().Sleep(kWatchStepMs);
    }
  }
  // 9. The dialog's timer relabels Cancel and stops.
  Finish();
  ShowFailedItems(bcd);
  RestoreSource(page);
  StoreFlag(p.busy, 0);
  core::Tool().marker = core::kToolThreadDone;
  os::ui().MessageBeep(os::MB_OK);
  return 1;
}

void PrepareBootMenuInputs() {
  const volumes::JobSides& sides = volumes::Sides();
  const JobFlowState& f = Flow();
  boot::BootMenuInputs& in = boot::BootMenuTargets();
  in = boot::BootMenuInputs{};
  in.loaderKind = f.loaderKind;
  in.targetRoot = TrimRoot(sides.targetRoot);
  const volumes::VolumeEntry* target = sides.targetRow;
  const volumes::VolumeEntry* source = sides.sourceRow;
  // The letter boot entries name: "C" for a folder, a volume without a
  // letter and a network drive.
  in.targetBootLetter = TargetHasNoSectors(target) || target->driveLetter < 'A' || target->driveLetter > 'Z'
                            ? 'C'
                            : target->driveLetter;
  in.sourceIsFolder = SideIsFolder(0);
  in.targetIsFolder = SideIsFolder(1);
  // The target holds the copy: its own Windows decides, else the source's.
  int product = DetectWindowsOnVolume(in.targetRoot);
  if (product == kProductUnknown) product = f.sourceProduct;
  in.targetProduct = product;
  in.targetGeneration = product == kProductUnknown ? 0 : ProductGeneration(product);
  in.targetDisk = sides.target.diskNumber;
  in.targetPartition = sides.target.partitionNumber;
  in.targetSignature = sides.target.diskSignature;
  in.targetFirstSector = sides.target.startingOffset / 512;
  // The new loader's menu text: the source's edition, label and size.
  const int sourceProduct = f.sourceProduct > 0 && f.sourceProduct < kWindowsProductCount ? f.sourceProduct : 0;
  in.description = boot::EntryDescription(kWindowsProducts[sourceProduct].name,
                                          source != nullptr ? source->label : u"",
                                          source != nullptr ? source->sizeText : "");
  in.earlierWindowsEntry = (Options().bootControl & kBootItemEarlierWindows) != 0;
  PrepareBootFiles(in);
}

void PrepareBootFiles(const boot::BootMenuInputs& in) {
  boot::ResetBootFiles();
  boot::BootFilesState& files = boot::BootFiles();
  files.targetRoot = in.targetRoot;
  files.targetWindowsVersion = in.targetGeneration;
  files.loaderKind = in.loaderKind;
  files.xpFlashMode = in.xpFlashMode;
  files.sourceSystem = Flow().sourceProduct != kProductUnknown;
  const volumes::VolumeEntry* source = volumes::Sides().sourceRow;
  files.sourceLetter = source != nullptr ? source->driveLetter : 0;
}

}  // namespace tw::core
