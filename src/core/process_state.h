// Process-wide state of a run that the start-up code owns and every part of
// the program reads: folders, title, exit code and job result, the
// thread-control flags, the main window and the instance mutex.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/types.h"

namespace tw::core {

struct ProcessState {
  // ArchiveLocation or "<Windows folder>\\twyndor.arc"; at most 527 characters.
  std::u16string archiveFolder;
  // Product name, "64" and version; also what FindWindow looks for.
  std::string programTitle;

  // The process exit code set by ReportError, and the job result set by the
  // job stages (0 when the job succeeded or nothing failed).
  uint32_t exitCode = 0;
  uint32_t jobResult = 0;

  // Thread-control flags, 0 or 1, shared without locks: each has one writer
  // role. Read and write them with LoadFlag / StoreFlag.
  int32_t busy = 0;             // a job or tool runs (it sets it; the dump clears it)
  int32_t pause = 0;            // interface thread: an abort question is open
  int32_t questionPending = 0;  // interface thread: WM_CLOSE is ignored meanwhile
  int32_t stop = 0;             // interface thread: job loops stop at their next check
  int32_t jobRunning = 0;       // the clone job and the registry restore job
  int32_t jobRan = 0;           // the pre-start confirmation, or a resumed step

  os::Hwnd mainWindow = 0;
  os::Handle instanceMutex = 0;

  // When the job ended, or its first error; 0 while unset. Kept here until
  // the job log takes it over with the rest of the job's statistics.
  os::FileTime jobEndTime = 0;
};

ProcessState& Process();
// Back to the start of a run, for tests that run two jobs in one process.
void ResetProcessState();

// Relaxed atomic access: a flag is a plain int in the record (the copy pass
// hands &stop to CopyFileEx as its cancel word) but threads must not race
// on it.
inline int32_t LoadFlag(const int32_t& flag) {
  return std::atomic_ref<int32_t>(const_cast<int32_t&>(flag)).load(std::memory_order_relaxed);
}
inline void StoreFlag(int32_t& flag, int32_t value) {
  std::atomic_ref<int32_t>(flag).store(value, std::memory_order_relaxed);
}

}  // namespace tw::core
