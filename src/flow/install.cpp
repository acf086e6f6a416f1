// The job flow's state and its registration with start-up.
#include "boot/bcd_listing.h"
#include "boot/bcd_store.h"
#include "boot/boot_files.h"
#include "boot/boot_ini.h"
#include "boot/boot_menu.h"
#include "clone/copy_pass.h"
#include "clone/job_log.h"
#include "clone/progress.h"
#include "flow/job_flow.h"
#include "core/ini_file.h"
#include "core/job_options.h"
#include "core/process_state.h"
#include "core/startup.h"
#include "core/trace.h"
#include "core/windows_version.h"
#include "registry/drive_letters.h"
#include "registry/registry_restore.h"
#include "registry/registry_transfer.h"
#include "registry/restore_points.h"
#include "volumes/diagnostic_report.h"
#include "volumes/job_volumes.h"
#include "volumes/startup_selection.h"
#include "volumes/volume_table.h"

namespace tw::core {

namespace {

JobFlowState g_flow;
JobFlowSeams g_seams;

void DebugNote(const char* text) {
  clone::WriteDebugText(text);
}

// The /ni level as the throttle's start value; the speed controls change it
// later.
void ApplySpeed() {
  clone::SetIdleLevel(Options().idleCycles);
}

// Today's restore point on the source, made before the registry stages
// archive into it.
void RestorePointStep() {
  const volumes::JobSides& sides = volumes::Sides();
  registry::SetRestorePointPlace(sides.sourceRoot, sides.targetRoot, Process().windowsFolder);
  registry::PrepareRestorePoints();
}

// The source's INI, as the job has just written it, into today's restore
// point.
void ArchiveJobIni() {
  const uint32_t error = registry::ArchiveIniFile();
  if (error != 0) clone::WriteDebugLine("INI not archived in the restore point (error %u).\n", error);
}

// The registry stages of the flow.
bool RegistryPreCheck() {
  return registry::CheckFolderSource() == 0;
}

void PrepareTargetFolders() {
  registry::EnsureWow64Folder();
  ArchiveJobIni();
}

void AdvanceTransferProgress() {
  ProgressStep(0);
}

// 0 when the registry was carried over. A failed transfer fails the job
// (its exit code unless an earlier error named the run): a clone whose
// hives were not all saved is not a finished job.
int TransferRegistryStage() {
  const uint32_t result = registry::TransferRegistry();
  if (result == 0) {
    // Without the drive-letter exchange the clone keeps the source's letters.
    if (!registry::Transfer().lettersAdjusted) Flow().jobFlags |= kJobFlagLettersNotAdjusted;
    return 0;
  }
  if (result == registry::kTransferNoMarker) return static_cast<int>(result);
  Flow().registryProblem = 1;
  clone::SetFirstError(kJobAborted, u"Registry transfer failed");
  StoreFlag(Process().stop, 1);
  return static_cast<int>(result);
}

void NoteRegistryProblem() {
  g_flow.registryProblem = 1;
}

// ---- The boot menu of the target. ----

std::u16string RootWithoutSlash(std::u16string root) {
  while (root.size() > 2 && root.back() == u'\\') root.pop_back();
  return root;
}

void NoteLegacyBootFiles() {
  boot::BootIniTargets().targetRoot = RootWithoutSlash(volumes::Sides().targetRoot);
  boot::DetectLegacyBootFiles();
}

// The letter the target's boot entries name: "C" for a folder, a volume
// without a letter and a network drive.
char TargetBootLetter(const volumes::VolumeEntry* row) {
  if (row == nullptr || (row->flags & (volumes::kVolFolder | volumes::kVolNetworkFolder)) != 0) return 'C';
  return row->driveLetter >= 'A' && row->driveLetter <= 'Z' ? row->driveLetter : 'C';
}

// The new loader's menu text: the source's edition, label and size.
std::string SourceDescription(const volumes::VolumeEntry* row) {
  const int product = g_flow.sourceProduct;
  const std::string edition =
      product > 0 && product < kWindowsProductCount ? kWindowsProducts[product].name : kWindowsProducts[0].name;
  return boot::EntryDescription(edition, row != nullptr ? row->label : u"", row != nullptr ? row->sizeText : "");
}

}  // namespace

// The boot files the menu needs beside it (the loaders, \Boot) come from
// the same volume facts.
void PrepareBootFiles(const boot::BootMenuInputs& in) {
  boot::ResetBootFiles();
  boot::BootFilesState& files = boot::BootFiles();
  files.targetRoot = in.targetRoot;
  files.targetWindowsVersion = in.targetGeneration;
  files.loaderKind = in.loaderKind;
  files.xpFlashMode = in.xpFlashMode;
  files.sourceSystem = g_flow.sourceProduct != kProductUnknown;
  const volumes::VolumeEntry* source = volumes::Sides().sourceRow;
  files.sourceLetter = source != nullptr ? source->driveLetter : 0;
}

namespace {

void WriteBuiltInBootFilesStep() {
  boot::WriteBuiltInBootFiles();
}

bool WriteBootMenuStage(int force) {
  const volumes::JobSides& sides = volumes::Sides();
  // A folder is no volume a machine boots: a clone job leaves its target
  // folder as the copy made it (Make Bootable may still be asked for one).
  if (SideIsFolder(1)) {
    clone::WriteDebugLine("No boot menu for a target folder: %s\n", clone::LogUtf8(sides.targetRoot).c_str());
    return false;
  }
  boot::BootMenuInputs& in = boot::BootMenuTargets();
  in = boot::BootMenuInputs{};
  in.loaderKind = g_flow.loaderKind;
  in.targetRoot = RootWithoutSlash(sides.targetRoot);
  in.targetBootLetter = TargetBootLetter(sides.targetRow);
  in.sourceIsFolder = SideIsFolder(0);
  in.targetIsFolder = SideIsFolder(1);
  // The target holds the copy now: its own Windows decides, else the source's.
  int product = DetectWindowsOnVolume(in.targetRoot);
  if (product == kProductUnknown) product = g_flow.sourceProduct;
  in.targetProduct = product;
  in.targetGeneration = product == kProductUnknown ? 0 : ProductGeneration(product);
  in.targetDisk = sides.target.diskNumber;
  in.targetPartition = sides.target.partitionNumber;
  in.targetSignature = sides.target.diskSignature;
  in.targetFirstSector = sides.target.startingOffset / 512;
  in.description = SourceDescription(sides.sourceRow);
  in.earlierWindowsEntry = (Options().bootControl & 8) != 0;
  PrepareBootFiles(in);
  return boot::WriteBootMenu(force) == 0;
}

// The scan's System Volume search.
bool LocateSystemVolumeByStore() {
  return boot::LocateSystemVolume() == 0;
}

// Start-up's scan, with the loader options chosen in the same step.
int ScanVolumesStage() {
  boot::BootIniOptions();
  return volumes::StartupScanVolumes();
}

void ShowVolumeCaptions(const std::u16string& source, const std::u16string& target) {
  if (g_seams.showVolumeCaptions != nullptr) g_seams.showVolumeCaptions(source, target);
}

}  // namespace

JobFlowState& Flow() {
  return g_flow;
}

void ResetJobFlow() {
  g_flow = JobFlowState{};
}

void SetJobFlowSeams(const JobFlowSeams& seams) {
  g_seams = seams;
}

const JobFlowSeams& FlowSeams() {
  return g_seams;
}

void InstallJobFlow() {
  StartupStages stages = Stages();
  stages.scanVolumes = ScanVolumesStage;
  stages.selectVolumes = volumes::StartupSelectVolumes;
  stages.confirmJob = ConfirmJob;
  stages.runCloneJob = RunCloneJob;
  stages.firstBoot = registry::RunFirstBootStep;
  stages.writeDiagnosticReport = volumes::WriteDiagnosticReportStage;
  stages.debugNote = DebugNote;
  stages.applySpeed = ApplySpeed;
  stages.userClose = RequestClose;
  stages.closeMessage = OnCloseMessage;
  stages.queryEndSession = OnQueryEndSession;
  SetStartupStages(stages);
  volumes::Hooks().writeDiagnosticReport = volumes::WriteDiagnosticReportHook;
  volumes::SetBootMenuSummarizer(boot::SummarizeBcdListing);
  SetJobVolumesPreparer(PrepareJobVolumesForIni);

  JobFlowSeams seams = FlowSeams();
  seams.restorePointStep = RestorePointStep;
  seams.registryPreCheck = RegistryPreCheck;
  seams.recordLiveHives = registry::BuildLiveHiveList;
  seams.targetHoldsWindows = registry::TargetHoldsWindows;
  seams.prepareTargetFolders = PrepareTargetFolders;
  seams.transferRegistry = TransferRegistryStage;
  seams.noteLegacyBootFiles = NoteLegacyBootFiles;
  seams.writeBootMenu = WriteBootMenuStage;
  SetJobFlowSeams(seams);
  volumes::SetSystemVolumeLocator(LocateSystemVolumeByStore);
  boot::BootFileSteps bootFiles;
  bootFiles.copyNtLoaderFiles = boot::CopyNtLoaderFiles;
  bootFiles.copyBootManagerFiles = boot::CopyBootManagerFiles;
  bootFiles.writeBuiltInBootFiles = WriteBuiltInBootFilesStep;
  boot::SetBootFileSteps(bootFiles);
  clone::SetLiveHiveQuery(registry::IsLiveHive);

  registry::TransferSeams transfer;
  transfer.advanceProgress = AdvanceTransferProgress;
  transfer.adjustDriveLetters = [](const std::u16string& systemHive) {
    return static_cast<int>(registry::AdjustDriveLetters(systemHive));
  };
  transfer.archiveHiveFile = [](const std::u16string& saved, const std::u16string& relative) {
    registry::ArchiveHiveFile(saved, relative);
  };
  transfer.archiveProfileHive = [](const std::u16string& relative) { registry::ArchiveProfileHive(relative); };
  registry::SetTransferSeams(transfer);

  registry::DriveLetterHooks letters;
  letters.noteRegistryProblem = NoteRegistryProblem;
  letters.setStatusLine = SetStatusLine;
  letters.progressSet = ProgressSet;
  letters.progressTitle = ProgressTitle;
  letters.showVolumeCaptions = ShowVolumeCaptions;
  letters.countdown = RunCountdown;
  registry::SetDriveLetterHooks(letters);

  registry::RestoreHooks restore;
  restore.startTimer = StartJobTimer;
  restore.stopTimer = StopJobTimer;
  registry::SetRestoreHooks(restore);
}

}  // namespace tw::core
