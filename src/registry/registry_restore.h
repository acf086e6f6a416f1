// The registry restore job: the files of a restore point put back onto a
// volume at their paths below its root. The SYSTEM hive goes through a
// temporary copy that gets the target's drive letters; hives the running
// system holds open are handed to Windows to swap in at the next start.
#pragma once
#include <cstdint>
#include <string>

namespace tw::volumes {
struct VolumeEntry;
}

namespace tw::registry {

inline constexpr char16_t kRestoreConfirmTitle[] = u"TWYNDOR:  Last Chance To Stop!";
inline constexpr char16_t kRestoreIniErrorTitle[] = u"TWYNDOR Error!";
inline constexpr char16_t kRestoreDoneTitle[] = u"TWYNDOR System Restore Done!";
inline constexpr char16_t kRestoreIniErrorText[] =
    u"Problem in the TWYNDOR.INI file at the restore point.        \n\n"
    u"The Registry Restore operation cannot continue.\n";

// What the Restore Points dialog hands over when the user asks for the
// restore: the chosen point and the volumes of the main page.
struct RestoreRequest {
  // Into RestorePoints().list; negative when the point's INI could not be read.
  int32_t pointIndex = -1;
  const volumes::VolumeEntry* source = nullptr;  // the volume whose archive holds the point
  const volumes::VolumeEntry* target = nullptr;
};

// The confirmed restore, reset at each confirmation.
struct RestoreJobState {
  std::u16string pointFolder;   // "C:\\Windows\\twyndor.arc\\20260314.xcd"
  std::u16string pointDisplay;
  std::u16string sourcePath;    // "\\\\?\\" and the point's folder, grown by the walk
  std::u16string targetPath;    // "\\\\?\\" and the target root ("\\\\?\\D:")
  size_t sourceTop = 0;         // where the relative part begins in each
  size_t targetTop = 0;
  int depth = 0;
  bool live = false;            // the target is the Boot Volume
  char sourceLetter = 0;
  char targetLetter = 0;
  std::u16string sourceLine;    // list lines of the two volumes
  std::u16string targetLine;
  const volumes::VolumeEntry* target = nullptr;
  uint32_t restoredFiles = 0;
  uint32_t replacedHives = 0;   // scheduled for the next start
  uint32_t failedFiles = 0;
};
RestoreJobState& RestoreJob();
void ResetRestoreJob();

// The dialog's "Restore Target Registry Now": the INI problem box for a
// negative index, else the last-chance question. 1 when the user said Yes
// (the job's paths are then set), else 0.
int ConfirmRegistryRestore(const RestoreRequest& request);

// The job itself; 0 when every file was restored (or scheduled), else the
// job's exit code (33 INI unreadable or stopped, 36 a disk error, 44 a
// full target).
uint32_t RunRegistryRestore();

// Walks the current pair of folders: 0, 1 (a file was not restored) or -1
// (the job stops).
int RestoreTree(const std::u16string& sourceTail, const std::u16string& targetTail);

// After ERROR_SHARING_VIOLATION on a live restore: asks Windows to swap in a
// copy of file (the restore point's file, or the letter-adjusted SYSTEM)
// for the hive at relativePath at the next start. Nonzero when scheduled.
int ReplaceLiveHive(const std::u16string& file, const std::u16string& relativePath);

// Starts RunRegistryRestore on a thread of its own (what the main page does
// when the dialog returned a confirmed restore). False when the thread
// cannot be made.
bool StartRegistryRestoreThread();

// What the job reaches of the job flow; a null member is skipped.
struct RestoreHooks {
  void (*startTimer)() = nullptr;
  void (*stopTimer)() = nullptr;
};
void SetRestoreHooks(const RestoreHooks& hooks);

}  // namespace tw::registry
