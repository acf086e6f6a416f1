// The course of a clone job: the questions before anything is written
// (ConfirmJob), the job's stages in their order (RunCloneJob), the
// completion with its end action (CompleteJob), and the three ways a job is
// aborted (the user, a closed window, Windows shutting down). The flow links
// the core with the volume inventory, the clone engine and the registry
// code; InstallJobFlow plugs it into start-up.
#pragma once
#include <cstdint>
#include <string>

#include "platform/types.h"
#include "volumes/job_volumes.h"

namespace tw::boot {
struct BootMenuInputs;
}

namespace tw::core {

// Job result codes.
inline constexpr uint32_t kJobAborted = 33;         // confirmed, not completed
inline constexpr uint32_t kJobTargetFolderFailed = 1;

// Job flags; any of them keeps the "self-bootable" sentences out of the
// completion messages.
inline constexpr uint32_t kJobFlagDynamicTarget = 2;
inline constexpr uint32_t kJobFlagNonSystemClone = 4;
inline constexpr uint32_t kJobFlagNoSystemOnTarget = 8;
inline constexpr uint32_t kJobFlagLettersNotAdjusted = 16;  // the saved SYSTEM keeps the source's letters

// Controls of the progress page the flow writes to.
inline constexpr int kStatusLineControl = 2501;
inline constexpr int kStatusLineNeighbours[3] = {2504, 2502, 3310};
inline constexpr int kProgressTitleControl = 2506;
inline constexpr int kCancelButtonControl = 2;

// Progress-bar range of the whole job.
inline constexpr uint32_t kProgressRange = 10000;

// Titles of the question boxes (also what tests look for).
inline constexpr char16_t kBewareTitle[] = u"Beware What TWYNDOR Does!";
inline constexpr char16_t kMissingFolderTitle[] = u"TWYNDOR:  Missing Target Folder";
inline constexpr char16_t kDynamicDiskTitle[] = u"TWYNDOR:  Dynamic Disk as Target";
inline constexpr char16_t kVersionTitle[] = u"TWYNDOR Warning";
inline constexpr char16_t kLastChanceTitle[] = u"TWYNDOR:  Last Chance To Stop!";
inline constexpr char16_t kBusyTitle[] = u"TWYNDOR  Operation in progress";
inline constexpr char16_t kJobDoneTitle[] = u"Twyndor: Job Done";
inline constexpr char16_t kRegistryWarningTitle[] = u"Twyndor: Warning";
inline constexpr char16_t kAbortedByUserText[] = u"TWYNDOR operation aborted by user.";

// Job state, process-wide, one job per run.
struct JobFlowState {
  int32_t confirmationDepth = 0;
  uint32_t jobFlags = 0;
  int32_t createTargetFolder = 0;
  int32_t loaderKind = 0;          // 1 BOOT.INI and NT loader, 2 \Boot\BCD, 3 both
  int32_t sourceProduct = 0;
  int32_t targetProduct = 0;
  int32_t sourceGeneration = 0;
  int32_t targetGeneration = 0;
  bool sourceBcd = false;          // generation 60 and above
  bool targetBcd = false;
  std::string targetProductName;   // the product row's 15 characters
  os::FileTime jobStart = 0;       // local time at confirmation
  int32_t registryProblem = 0;     // a hive was not saved correctly
  int32_t logClosed = 0;           // CompleteJob closed the job outputs
  int32_t jobStarted = 0;
  std::u16string modeNote;
  // What PrepareJobVolumes copies from the chosen rows.
  volumes::JobVolumeFacts source;
  volumes::JobVolumeFacts target;
  uint64_t sourceLength = 0;
  uint64_t targetLength = 0;
  std::u16string sourceWindowsFolder;
  // The target's boot file and whether it existed before WriteBootMenu.
  std::u16string targetBootFile;
  bool bootFileExisted = false;
  // What the job's boot and registry stages really did; the completion
  // claims a self-bootable target only when both happened.
  bool bootMenuReady = false;
  bool registryTransferred = false;
  // The last command was a tool that owns the progress bar.
  bool toolOwnsBar = false;
  // PrepareJobVolumes ran for the running job; the INI writes of the job
  // (an abort on the interface thread among them) reuse what it copied.
  bool volumesPrepared = false;
};

JobFlowState& Flow();
void ResetJobFlow();

// Generation code of a product index: below 60 BOOT.INI and the NT loader,
// 60 and above \Boot\BCD and the boot manager. 0 outside the table.
int ProductGeneration(int productIndex);
// The progress title of an operation index 0..5.
const char16_t* ProgressTitle(int operationIndex);
// The note of the operation mode shown in "Last Chance To Stop!".
std::u16string ModeNote();
// The list text of the chosen source (side 0) or target (1).
std::u16string SideListText(int side);
// True when the side is a folder entry.
bool SideIsFolder(int side);

// The pre-start validation and questions; true when the job may start.
bool ConfirmJob();
// The job itself (clone-job thread or, with /start, the worker).
void RunCloneJob();
// The Start button's way: RunCloneJob on a clone-job thread of its own,
// guarded as TrapType::CloneJob. False when the thread cannot be made.
bool StartCloneJobThread();
// The one-second timer that redraws the job's times and estimates, for a
// job that runs outside RunCloneJob (the registry restore).
void StartJobTimer();
void StopJobTimer();
// The completion stage, called by RunCloneJob.
void CompleteJob();
// Copies the chosen rows into the job state and the INI records.
void PrepareJobVolumes();
// What WriteIni runs first: PrepareJobVolumes, unless the running job has
// already copied the rows (they are not rescanned while a job runs).
void PrepareJobVolumesForIni();

// The boot files' record for the volume a boot menu is written on.
void PrepareBootFiles(const boot::BootMenuInputs& in);

// The progress page's one-line status text.
void SetStatusLine(const char16_t* text);
// The 60-second countdown (the seam's dialog, else the built-in wait): 1
// the action button, 2 "Not Now", 0 the time ran out.
int RunCountdown(const char16_t* button, const char16_t* text);
// Adds the bar's step to its position, then sleeps.
void ProgressStep(uint32_t milliseconds);
// Range 0..10000, the position, then sleeps.
void ProgressSet(uint32_t position, uint32_t milliseconds);

// The Cancel button, or the user closing the main window: with a busy job
// the abort question, else the window closes.
void RequestClose();
// The abort question of a busy job; true when the user aborted.
bool AskAbortJob();
// WM_CLOSE: false when ignored (an abort question is open); true when the
// message loop ends.
bool OnCloseMessage();
// WM_QUERYENDSESSION: true lets Windows shut down.
bool OnQueryEndSession();

// Stages of later issues that the flow reaches. A member left null runs the
// built-in behaviour named beside it; none of them claims work it did not do.
struct JobFlowSeams {
  // Registry transfer pre-check of a registry-only job; true to go on.
  // Built in: true (nothing is checked).
  bool (*registryPreCheck)() = nullptr;
  // Notes the legacy boot files present on the target. Built in: nothing.
  void (*noteLegacyBootFiles)() = nullptr;
  // Records the list of live registry hives. Built in: nothing.
  void (*recordLiveHives)() = nullptr;
  // The restore-point step. Built in: nothing.
  void (*restorePointStep)() = nullptr;
  // WriteBootMenu with force; true when it wrote the boot file or started
  // the program that writes it (the flow then waits for the file). Built
  // in: false, nothing written, and the target is not called bootable.
  bool (*writeBootMenu)(int force) = nullptr;
  // The INI copies to the target and the target folder preparation.
  // Built in: nothing.
  void (*prepareTargetFolders)() = nullptr;
  // The registry transfer; 0 when it was done. Built in: 1 (not done), so
  // oneStep turns off, the INI asks for no first boot and the target is
  // not called bootable.
  int (*transferRegistry)() = nullptr;
  // A Windows installation found on the target through its SYSTEM hive.
  // Built in: false (not looked for).
  bool (*targetHoldsWindows)() = nullptr;
  // The copy phase and the archive folder copy. Built in: the job driver.
  uint32_t (*runCopyPhase)() = nullptr;
  int (*copyArchiveFolder)() = nullptr;
  // 60-second countdown: 1 the action button, 2 "Not Now", 0 time ran out.
  // Built in: waits the 60 seconds and gives 0; a close of the program
  // during the wait gives 2, so the machine stays on.
  int (*countdownDialog)(const char16_t* button, const char16_t* text) = nullptr;
  // The window: page states (9 running job, 5 completion, 7 error) and
  // the two volume captions. Built in: nothing.
  void (*showPage)(int state) = nullptr;
  void (*showVolumeCaptions)(const std::u16string& source, const std::u16string& target) = nullptr;
  // The one-second progress timer. Built in: a timer thread.
  void (*startProgressTimer)() = nullptr;
  void (*stopProgressTimer)() = nullptr;
};
void SetJobFlowSeams(const JobFlowSeams& seams);
const JobFlowSeams& FlowSeams();

// Registers the start-up stages, the INI's volume preparer and the close
// paths. Both program entries call it before ProgramMain.
void InstallJobFlow();

}  // namespace tw::core
