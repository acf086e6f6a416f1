// The job's stages in their order, from the progress page to the
// completion message and the end action.
#include <cstdio>

#include "clone/copy_pass.h"
#include "clone/job_driver.h"
#include "clone/job_log.h"
#include "clone/progress.h"
#include "flow/job_flow.h"
#include "core/ini_file.h"
#include "core/job_options.h"
#include "core/process_state.h"
#include "core/runtime.h"
#include "core/startup.h"
#include "core/trace.h"
#include "core/windows_version.h"
#include "platform/platform.h"
#include "registry/hive_file.h"
#include "volumes/volume_table.h"

namespace tw::core {

namespace {

constexpr uint32_t kBootFileChecks = 3000;
constexpr uint32_t kBootFileCheckMs = 100;
constexpr uint32_t kCountdownSeconds = 60;

constexpr char16_t kFolderFailedText[] =
    u" TWYNDOR failed to create the target folder.        \n\n The process is now aborted.\n";
constexpr char16_t kFatalText[] =
    u" TWYNDOR has encountered fatal error in backup.        \n\n The process is now aborted.\n";
constexpr char16_t kBootableParagraph[] =
    u"\n\n The Target Volume should be bootable without further action.\n"
    u" You should run a bootability test at your earliest convenience.        \n"
    u" If you have problems in booting from the Target Volume,\n\n"
    u"     try   [ Boot Up Settings > Make Bootable ]";
constexpr char16_t kShutdownNote[] =
    u"\n\nSince the \"shutdown\" option was enabled,\n"
    u" the system is going to shutdown automatically.\n\n"
    u" Click  [ Shutdown Now ]  when you are ready.\n\n\n"
    u"( The computer will shutdown in 60 seconds.)";
constexpr char16_t kSleepNote[] =
    u"\n\nSince the \"sleep\" option was enabled,\n"
    u" the system is going to go to sleep automatically.\n\n"
    u" Click  [ GoTo Sleep Now ]  when you are ready.\n\n\n"
    u"( The computer will go to sleep in 60 seconds.)";
constexpr char16_t kRegistryProblemText[] =
    u"Due to a problem TWYNDOR encountered earlier\n"
    u"with a system registry file, the target volume\n"
    u"may or may not boot up the system successfully.\n";

// The default progress timer: a thread that ticks once a second.
std::atomic<bool> g_timerStop{false};
os::Handle g_timerThread = 0;

os::Hwnd Page() {
  return Process().mainWindow;
}

void SetText(int control, const char16_t* text) {
  os::ui().SetDlgItemText(Page(), control, text);
}

bool StopRequested() {
  return LoadFlag(Process().stop) != 0;
}

void ShowPage(int state) {
  TW_TRACE(215);
  if (FlowSeams().showPage != nullptr) FlowSeams().showPage(state);
}

void SetBarRange() {
  os::ui().SendDlgItemMessage(Page(), clone::kProgressBarControl, os::PBM_SETRANGE32, 0, kProgressRange);
}

void SetBarPosition(uint32_t position) {
  os::ui().SendDlgItemMessage(Page(), clone::kProgressBarControl, os::PBM_SETPOS, position, 0);
}

// The tick comes every second; the stop is seen within kTimerStopCheckMs,
// so that the job does not wait most of a tick for its timer to end.
constexpr uint32_t kTimerTickMs = 1000;
constexpr uint32_t kTimerStopCheckMs = 10;

uint32_t ProgressTimerBody(void*) {
  while (!g_timerStop.load()) {
    for (uint32_t waited = 0; waited < kTimerTickMs && !g_timerStop.load(); waited += kTimerStopCheckMs)
      os::system().Sleep(kTimerStopCheckMs);
    if (!g_timerStop.load()) clone::ProgressTick();
  }
  return 0;
}

void StartProgressTimer() {
  if (FlowSeams().startProgressTimer != nullptr) {
    FlowSeams().startProgressTimer();
    return;
  }
  g_timerStop.store(false);
  if (os::system().CreateThread(GuardedThread<ProgressTimerBody, TrapType::CloneJob>, nullptr,
                                g_timerThread, nullptr) != os::ERROR_SUCCESS) {
    g_timerThread = 0;
  }
}

void StopProgressTimer() {
  if (FlowSeams().stopProgressTimer != nullptr) {
    FlowSeams().stopProgressTimer();
    return;
  }
  g_timerStop.store(true);
  if (g_timerThread != 0) {
    os::system().WaitForSingleObject(g_timerThread, 5000);
    os::system().CloseHandle(g_timerThread);
    g_timerThread = 0;
  }
}

// The clone-job thread's body; its result is 1, as for every job thread.
uint32_t CloneJobThread(void*) {
  RunCloneJob();
  return 1;
}

// A side's root without a closing backslash ("D:", "D:\\data").
std::u16string TrimmedRoot(std::u16string root) {
  while (root.size() > 2 && root.back() == u'\\') root.pop_back();
  return root;
}

// The running Windows folder without its drive part ("\\Windows").
std::u16string WindowsFolderTail() {
  const std::u16string& folder = Process().windowsFolder;
  return folder.size() > 2 && folder[1] == u':' ? folder.substr(2) : folder;
}

clone::CopyPhaseRequest CopyRequest() {
  const volumes::JobSides& sides = volumes::Sides();
  const JobOptions& o = Options();
  const ProcessState& p = Process();
  clone::CopyPhaseRequest request;
  request.sourceRoot = TrimmedRoot(sides.sourceRoot);
  request.targetRoot = TrimmedRoot(sides.targetRoot);
  request.mode = o.operationMode;
  request.volumeJob = !SideIsFolder(0) && !SideIsFolder(1);
  request.systemClone = o.nonSystemClone == 0 && !sides.notRunningSystem;
  request.targetIsSystemDrive =
      !SideIsFolder(1) && sides.target.driveLetter != 0 && sides.target.driveLetter == p.windowsDrive;
  request.vistaOrLater = Windows().versionWord >= VersionWord(6, 0, 0);
  request.windowsFolder = WindowsFolderTail();
  if (p.profilesFolder.size() > 3 && p.profilesFolder[1] == u':') {
    request.profilesFolder = p.profilesFolder.substr(3);
  }
  request.hyperSync = o.hyperSync != 0;
  request.hyperTest = o.hyperTest != 0;
  request.skipReserve = o.skipReserve != 0;
  request.copyExclusion = o.copyExclusion != 0;
  request.cleanupSwitch = o.cleanupSwitch != 0;
  request.demoRun = o.demoRun != 0;
  request.compression = o.compression;
  request.copyFlags = Windows().xpRange != 0 ? os::COPY_FILE_ALLOW_DECRYPTED_DESTINATION : 0;
  request.sourceFileSystem = sides.source.fileSystemCode;
  request.targetFileSystem = sides.target.fileSystemCode;
  request.regSaveKeyAvailable = Optional().regSaveKeyExW || Optional().regSaveKeyW;
  return request;
}

uint32_t RunCopyStage() {
  if (FlowSeams().runCopyPhase != nullptr) return FlowSeams().runCopyPhase();
  return static_cast<uint32_t>(clone::RunCopyPhase(CopyRequest()));
}

int CopyArchiveStage() {
  if (FlowSeams().copyArchiveFolder != nullptr) return FlowSeams().copyArchiveFolder();
  return clone::CopyArchiveFolder(CopyRequest());
}

// Step 4: the parent chain, then the folder itself. False when it could
// not be made.
bool CreateTargetFolder() {
  std::u16string path = Selection().targetFolderPath;
  while (path.size() > 3 && path.back() == u'\\') path.pop_back();
  uint32_t attributes = 0;
  if (os::files().GetFileAttributes(path.c_str(), attributes) == os::ERROR_SUCCESS &&
      (attributes & os::FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return true;
  }
  if (path.find(u'\\') == std::u16string::npos) return false;
  if (EnsureFolder(path, false) != 0) return false;
  const uint32_t error = os::files().CreateDirectory(path.c_str());
  return error == os::ERROR_SUCCESS || error == os::ERROR_ALREADY_EXISTS;
}

// A job that ends without its completion. An unattended run has nobody to
// close the window, so it closes itself.
void EndUnfinishedJob(const char16_t* text) {
  ProcessState& p = Process();
  if (p.jobEndTime == 0) p.jobEndTime = LocalNow();
  if (text != nullptr) ShowErrorText(text);
  ShowPage(7);
  StoreFlag(p.busy, 0);
  clone::WriteDebugLine("Job ended before its completion (result %u).\n", p.jobResult);
  if (Options().startNow != 0) PostCloseMainWindow();
}

bool JobFailedOrStopped() {
  return clone::Walk().jobFailed || StopRequested();
}

// The end of a failed or stopped job; the result stays 33.
void EndFailedJob() {
  if (clone::Walk().jobFailed) {
    if (Process().exitCode == 0) ReportError(false, kJobAborted, u"Fatal error in backup.");
    EndUnfinishedJob(kFatalText);
  } else {
    if (Process().exitCode == 0) ReportError(false, kJobAborted, kAbortedByUserText);
    EndUnfinishedJob(nullptr);
  }
}

bool FileExists(const std::u16string& path) {
  uint32_t attributes = 0;
  return os::files().GetFileAttributes(path.c_str(), attributes) == os::ERROR_SUCCESS &&
         (attributes & os::FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The built-in countdown: nobody can press a button, so the 60 seconds run
// out; a close of the program meanwhile keeps the machine on.
int WaitCountdown() {
  for (uint32_t i = 0; i < kCountdownSeconds * 10; ++i) {
    if (StopRequested() || CloseRequested()) return 2;
    os::system().Sleep(100);
  }
  return 0;
}

// The INI of both systems with the step for the target's next start.
void WriteFirstBootIni(int32_t step) {
  const char targetLetter = Ini().target.driveLetter;
  if (step != 0 && targetLetter != 0 && targetLetter == Process().windowsDrive) {
    // The target's copy would land on the running system's own INI and
    // make its next start resume the first boot.
    clone::WriteDebugLine("INI step 5 not written: the target is on the running system's drive.\n");
    return;
  }
  WriteIni(step);
}

}  // namespace

void StartJobTimer() {
  StartProgressTimer();
}

void StopJobTimer() {
  StopProgressTimer();
}

bool StartCloneJobThread() {
  os::Handle thread = 0;
  if (os::system().CreateThread(GuardedThread<CloneJobThread, TrapType::CloneJob>, nullptr, thread,
                                nullptr) != os::ERROR_SUCCESS) {
    return false;
  }
  os::system().CloseHandle(thread);
  return true;
}

int RunCountdown(const char16_t* button, const char16_t* text) {
  const JobFlowSeams& seams = FlowSeams();
  return seams.countdownDialog != nullptr ? seams.countdownDialog(button, text) : WaitCountdown();
}

void SetStatusLine(const char16_t* text) {
  TW_TRACE(216);
  SetText(kStatusLineControl, text);
  // The line takes the place of the three controls that share it.
  for (const int control : kStatusLineNeighbours) os::ui().ShowDlgItem(Page(), control, os::SW_HIDE);
  os::ui().ShowDlgItem(Page(), kStatusLineControl, os::SW_SHOWNORMAL);
}

void ProgressStep(uint32_t milliseconds) {
  TW_TRACE(217);
  if (!Flow().toolOwnsBar) {
    os::ui().SendDlgItemMessage(Page(), clone::kProgressBarControl, os::PBM_STEPIT, 0, 0);
  }
  os::system().Sleep(milliseconds);
}

void ProgressSet(uint32_t position, uint32_t milliseconds) {
  TW_TRACE(218);
  SetBarRange();
  SetBarPosition(position);
  os::system().Sleep(milliseconds);
}

void PrepareJobVolumes() {
  TW_TRACE(219);
  JobFlowState& f = Flow();
  const volumes::JobSides& sides = volumes::Sides();
  // Outside a job (a resumed step) the INI keeps the records it read.
  if (sides.sourceRow == nullptr || sides.targetRow == nullptr) return;
  const ProcessState& p = Process();
  f.source = sides.source;
  f.target = sides.target;
  f.sourceLength = sides.sourceRow->partitionLength;
  f.targetLength = sides.targetRow->partitionLength;
  f.sourceProduct = sides.source.windowsVersionCode;
  f.targetProduct = sides.target.windowsVersionCode;
  if (f.targetProduct == 0) f.targetProduct = DetectWindowsOnVolume(TrimmedRoot(sides.targetRoot));
  f.sourceGeneration = ProductGeneration(f.sourceProduct);
  f.targetGeneration = ProductGeneration(f.targetProduct);
  f.sourceBcd = f.sourceGeneration >= 60;
  f.targetBcd = f.targetGeneration >= 60;
  f.targetProductName = f.targetProduct > 0 && f.targetProduct < kWindowsProductCount
                            ? kWindowsProducts[f.targetProduct].name
                            : "";
  const bool sourceIsBoot = (sides.sourceRow->flags & volumes::kVolBootVolume) != 0;
  if (Options().nonSystemClone == 0 || !sourceIsBoot || sides.markerSystemRoot.empty()) {
    f.sourceWindowsFolder = p.windowsFolder;
  } else {
    f.sourceWindowsFolder = sides.markerSystemRoot;
  }

  const std::u16string tail = WindowsFolderTail();
  const std::u16string profilesTail =
      p.profilesFolder.size() > 2 && p.profilesFolder[1] == u':' ? p.profilesFolder.substr(2)
                                                                 : p.profilesFolder;
  auto record = [&](const volumes::JobVolumeFacts& facts, IniVolume& ini, bool source) {
    ini.diskNumber = facts.diskNumber;
    ini.partitionNumber = facts.partitionNumber;
    ini.diskSignature = facts.diskSignature;
    ini.byteOffset = facts.startingOffset;
    ini.guid = VolumeGuid{};
    ParseVolumeGuid(volumes::GuidText(facts.guid).c_str(), ini.guid);
    const char letter = facts.driveLetter >= 'a' && facts.driveLetter <= 'z'
                            ? static_cast<char>(facts.driveLetter - 32)
                            : facts.driveLetter;
    ini.driveLetter = letter >= 'A' && letter <= 'Z' ? letter : 0;
    const std::u16string drive =
        ini.driveLetter != 0 ? std::u16string{static_cast<char16_t>(ini.driveLetter), u':'} : u"";
    ini.windowsFolder = source ? f.sourceWindowsFolder : drive + tail;
    ini.profilesFolder = drive + profilesTail;
  };
  record(f.source, Ini().source, true);
  record(f.target, Ini().target, false);
}

void PrepareJobVolumesForIni() {
  if (!Flow().volumesPrepared) PrepareJobVolumes();
}

void RunCloneJob() {
  TW_TRACE(220);
  JobFlowState& f = Flow();
  ProcessState& p = Process();
  JobOptions& o = Options();
  const JobFlowSeams& seams = FlowSeams();

  // 1. The progress page with the mode's title; the job owns the bar.
  f.jobStarted = 1;
  ApplyLogOption(true);
  ShowPage(9);
  const int operation = OperationIndex(o.operationMode);
  f.toolOwnsBar = false;
  clone::SetProgressPage(0, true);
  SetText(kProgressTitleControl, ProgressTitle(operation));

  // 2.
  clone::WriteLogLine(clone::kLogRecord, "Source %s:%s\n", SideIsFolder(0) ? "Folder" : "Volume",
                      clone::LogUtf8(SideListText(0)).c_str());
  clone::WriteLogLine(clone::kLogRecord, "Target %s:%s\n", SideIsFolder(1) ? "Folder" : "Volume",
                      clone::LogUtf8(SideListText(1)).c_str());

  // 3.
  PrepareJobVolumes();
  f.volumesPrepared = true;
  StoreFlag(p.busy, 1);

  // 4.
  if (f.createTargetFolder != 0) {
    f.createTargetFolder = 0;
    if (!CreateTargetFolder()) {
      p.jobResult = kJobTargetFolderFailed;
      ReportError(false, kJobTargetFolderFailed, u"TWYNDOR failed to create the target folder.");
      EndUnfinishedJob(kFolderFailedText);
      return;
    }
  }

  // 5.
  if (seams.noteLegacyBootFiles != nullptr) seams.noteLegacyBootFiles();
  if (seams.recordLiveHives != nullptr) seams.recordLiveHives();

  // 6.
  switch (o.operationMode) {
    case OperationMode::FullVolume:
    case OperationMode::IncrementalVolume:
    case OperationMode::KeyFolders:
    case OperationMode::WindowsFolder: {
      clone::EstimateJobSize();
      SetBarRange();
      SetBarPosition(0);
      StartProgressTimer();
      StoreFlag(p.jobRunning, 1);
      RunCopyStage();
      StoreFlag(p.jobRunning, 0);
      StopProgressTimer();
      if (!JobFailedOrStopped() && o.nonSystemClone != 0 &&
          (seams.targetHoldsWindows == nullptr || !seams.targetHoldsWindows())) {
        // No Windows on the target to make bootable or to give a registry.
        f.jobFlags |= kJobFlagNoSystemOnTarget;
        clone::UpdateProgressBar();
        CompleteJob();
        return;
      }
      clone::UpdateProgressBar();
      break;
    }
    case OperationMode::RegistryOnly:
      if (Optional().regSaveKeyExW || Optional().regSaveKeyW) o.oneStep = 1;
      SetBarRange();
      os::ui().SendDlgItemMessage(Page(), clone::kProgressBarControl, os::PBM_SETSTEP, 200, 0);
      SetBarPosition(0);
      break;
    default:
      break;
  }

  // 7. A stopped job is not completed either: it was aborted.
  if (JobFailedOrStopped()) {
    EndFailedJob();
    return;
  }
  os::ui().SetDlgItemText(Page(), clone::kStepTitleControl,
                          u" Step 1  ( making the target volume bootable ) ");

  // 8.
  SetStatusLine(u"The MBR and the boot sector is being written.");
  os::system().Sleep(100);
  if (f.sourceGeneration < 60) {
    SetStatusLine(u"Initializing the BOOT.INI file.");
    f.loaderKind += 1;
  } else {
    SetStatusLine(u"Initializing the Boot\\BCD file.");
    f.loaderKind += 2;
  }

  // 9.
  if (o.nonSystemClone == 0) Windows().fallbackProductIndex = Windows().productIndex;
  if (seams.restorePointStep != nullptr) seams.restorePointStep();

  // 10.
  const std::u16string targetRoot = TrimmedRoot(volumes::Sides().targetRoot);
  f.targetBootFile = f.sourceGeneration < 60 ? targetRoot + u"\\BOOT.INI" : targetRoot + u"\\Boot\\BCD";
  f.bootFileExisted = FileExists(f.targetBootFile);

  // 11. and 12.
  const bool bootMenuWritten = seams.writeBootMenu != nullptr && seams.writeBootMenu(0);
  if (!bootMenuWritten) {
    clone::WriteDebugLine("Boot menu of the target not written: %s\n",
                          clone::LogUtf8(f.targetBootFile).c_str());
  } else if (!f.bootFileExisted) {
    for (uint32_t i = 0; i < kBootFileChecks && !FileExists(f.targetBootFile) && !StopRequested(); ++i) {
      os::system().Sleep(kBootFileCheckMs);
    }
  }
  f.bootMenuReady = bootMenuWritten && FileExists(f.targetBootFile);

  // 13.
  if (o.oneStep != 0) {
    os::system().Sleep(100);
    // Only the registry transfer prepares the first boot (its RunOnce
    // command in the target's registry): without it the INI asks for none.
    const bool transferStage = seams.transferRegistry != nullptr;
    if (transferStage) WriteFirstBootIni(5);
    if (seams.prepareTargetFolders != nullptr) seams.prepareTargetFolders();
    SetStatusLine(u"Initializing the system registry files.");
    ProgressStep(100);
    const int transferred = transferStage ? seams.transferRegistry() : 1;
    f.registryTransferred = transferred == 0;
    if (transferred != 0) {
      o.oneStep = 0;
      clone::WriteDebugLine("Registry transfer not done (%d).\n", transferred);
      // The target's INI must not resume a first boot nothing prepared.
      if (transferStage) WriteFirstBootIni(0);
    }
    CopyArchiveStage();
    ProgressStep(100);
  }

  // 14.
  if (JobFailedOrStopped()) {
    EndFailedJob();
    return;
  }
  ProgressSet(kProgressRange, 100);
  os::system().Sleep(200);
  CompleteJob();
}

void CompleteJob() {
  TW_TRACE(221);
  JobFlowState& f = Flow();
  ProcessState& p = Process();
  JobOptions& o = Options();

  // 1.
  p.jobResult = 0;
  clone::ProgressDone();
  ProgressSet(kProgressRange, 100);
  ShowPage(5);
  StoreFlag(p.busy, 0);

  // 2.
  const bool folderJob = SideIsFolder(0) || SideIsFolder(1);
  const char16_t* word = folderJob ? u"folder" : u"volume";
  if (p.jobEndTime == 0) p.jobEndTime = LocalNow();

  // 3.
  clone::WriteDebugLine("------ End of the session ------------------\n");
  clone::CloseJobOutputs();
  registry::LoadedHive().CloseHive();
  f.logClosed = 1;

  // 4. Self-bootable only when the boot menu is in place and the registry
  // was carried over.
  const bool stagesDone = f.bootMenuReady && f.registryTransferred;
  const bool bootable = !folderJob && f.jobFlags == 0 && stagesDone;
  std::u16string status = u"The ";
  status += word;
  status += u" clone operation is now complete.";
  if (bootable) status += u"\n\nThe target volume should be self-bootable.";
  SetStatusLine(status.c_str());

  // 5.
  std::u16string message = u"TWYNDOR has completed the ";
  message += word;
  message += u" clone operation.          ";
  if (bootable) message += kBootableParagraph;

  // 6.
  os::system().SetThreadExecutionState(os::ES_CONTINUOUS);

  // 7.
  if (o.endActionGiven != 0 && (o.endAction == 1 || o.endAction == 2)) {
    const bool shutdown = o.endAction == 2;
    message += shutdown ? kShutdownNote : kSleepNote;
    const char16_t* button = shutdown ? u"Shutdown Now" : u"Goto Sleep";
    const int answer = RunCountdown(button, message.c_str());
    if (answer != 2) {
      o.stayAwake = 0;
      uint32_t flags = os::EWX_POWEROFF;
      if (!shutdown && Windows().after62 != 0) flags |= os::EWX_HYBRID_SHUTDOWN;
      os::system().ExitWindowsEx(flags, os::SHTDN_REASON_FLAG_PLANNED);
      PostCloseMainWindow();
      return;
    }
  }

  // 8.
  SetText(kCancelButtonControl, u"Exit");
  if (o.startNow == 0) {
    if (f.registryProblem != 0) {
      ShowMessageFmt(kRegistryWarningTitle, os::MB_ICONINFORMATION, u"%s", kRegistryProblemText);
    }
    ShowMessageFmt(kJobDoneTitle, os::MB_ICONINFORMATION, u"%s", message.c_str());
  }
  PostCloseMainWindow();
}

}  // namespace tw::core
