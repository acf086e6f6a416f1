// The clone job driver: turns the operation mode into the trees the copy pass
// walks, sets the job-wide walk state, shows the step title and start time,
// empties the target of a full backup, and runs the copy pass once (or twice
// for the key folders). A second, smaller driver copies the archive folder
// after the registry transfer.
//
// The job flow fills one CopyPhaseRequest from the selection, the volume
// table and the options; the driver reads nothing else of them (it sets the
// options' oneStep field, which the flow reads back).
#pragma once
#include <cstdint>
#include <string>

#include "core/job_options.h"

namespace tw::clone {

// The progress page's message text, hidden while files are copied.
inline constexpr int kMessageTextControl = 2503;

struct CopyPhaseRequest {
  // Roots in display form, no trailing backslash: "D:", "D:\\data",
  // "\\\\server\\share\\data". The driver makes the long-path forms.
  std::u16string sourceRoot;
  std::u16string targetRoot;
  core::OperationMode mode = core::OperationMode::IncrementalVolume;
  // Both sides are whole volumes (not a folder job).
  bool volumeJob = true;
  // The source is the running system volume.
  bool systemClone = false;
  // The target was selected by a drive letter that is the running system's
  // drive (CopyArchiveFolder then does nothing).
  bool targetIsSystemDrive = false;
  // The running system boots through \Boot\BCD (6.0 or later).
  bool vistaOrLater = false;
  // The running Windows folder without its drive part ("\\Windows") and the
  // profiles folder name ("Users").
  std::u16string windowsFolder = u"\\Windows";
  std::u16string profilesFolder = u"Users";

  // Options of the job.
  bool hyperSync = false;      // /hyper (kept only in incremental jobs)
  bool hyperTest = false;      // /hytst
  bool skipReserve = false;    // /reserve
  bool copyExclusion = false;  // /kx
  bool cleanupSwitch = false;  // /xr
  bool demoRun = false;        // /demo: shows the progress bar, copies nothing
  int32_t compression = 0;     // /co
  uint32_t copyFlags = 0;      // CopyFileEx flags

  // File-system codes of the two volumes (VolumeEntry::fileSystemCode), for
  // HyperSync's intact test.
  uint16_t sourceFileSystem = 0;
  uint16_t targetFileSystem = 0;

  // RegSaveKeyExW or RegSaveKeyW was found at start-up: the registry
  // transfer can run in the same run (oneStep).
  bool regSaveKeyAvailable = false;
};

// Runs the copy phase of modes /backup1 to /backup4 (the flow skips it for
// /backup0). 0 ran to its end; 1 stopped: the full backup's target is no
// folder, or a walk returned -1. Sets core::Options().oneStep to 1 when
// regSaveKeyAvailable. The flow decides by JobFailed and the stop flag.
int RunCopyPhase(const CopyPhaseRequest& request);

// Copies <source root>\<Windows folder>\twyndor.arc incrementally onto the
// same path below the target root, whatever the job's mode. The result of
// CopyFolder (-1, 0, 1), or 0 when nothing was done.
int CopyArchiveFolder(const CopyPhaseRequest& request);

}  // namespace tw::clone
