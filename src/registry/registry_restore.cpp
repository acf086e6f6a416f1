#include "registry/registry_restore.h"

#include <cstdarg>
#include <cstring>
#include <vector>

#include "clone/copy_pass.h"
#include "clone/job_log.h"
#include "clone/metadata.h"
#include "clone/progress.h"
#include "core/ini_file.h"
#include "core/job_options.h"
#include "core/process_state.h"
#include "core/runtime.h"
#include "core/startup.h"
#include "core/trace.h"
#include "core/windows_version.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "registry/drive_letters.h"
#include "registry/restore_points.h"
#include "volumes/volume_table.h"

namespace tw::registry {

namespace {

using os::EqualsIgnoringAsciiCase;

RestoreJobState g_job;
RestoreHooks g_hooks;

constexpr int kCancelButton = 2;
constexpr int kProgressTitle = 2506;
constexpr int kRestoreOperationIndex = 5;
constexpr uint32_t kJobAborted = 33;
constexpr uint32_t kDiskFailed = 36;
constexpr uint32_t kDiskFull = 44;

constexpr char16_t kLongPrefix[] = u"\\\\?\\";
constexpr char16_t kHivelistKey[] = u"SYSTEM\\CurrentControlSet\\Control\\hivelist";
constexpr char16_t kMachinePrefix[] = u"\\REGISTRY\\MACHINE\\";
constexpr char16_t kUserPrefix[] = u"\\REGISTRY\\USER\\";
constexpr char16_t kDevicePrefix[] = u"\\Device\\Harddisk";
constexpr uint32_t kHivelistDataBytes = 520;
constexpr size_t kVolumePathStart = 23;

constexpr char16_t kIniFailureText[] = u"Problem in the TWYNDOR.INI file at the restore point";
constexpr char16_t kConfirmText[] =
    u"TWYNDOR is about to perform a registry restore operation.\n\n"
    u"Source volume = %s       \nTarget  volume = %s       \n\n"
    u"Restore Point = %s       \n\n"
    u"Please make sure that the proper target volume is selected.\n\n"
    u"The system registry files in the target volume will be restored.             \n\n"
    u"Do you want to continue ?";
constexpr char16_t kReplacedStatus[] =
    u"The system registry files in the Target Volume\n"
    u"were replaced with the archived files for the\n"
    u"restore point.\n";
constexpr char16_t kDoneText[] = u"TWYNDOR finished a system registry restoration.          \n\n";
constexpr char16_t kDoneLiveText[] =
    u"TWYNDOR finished a system registry restoration.          \n\n"
    u"The restored system registry will take effect\n"
    u"after a system reboot.  You should reboot now.\n";

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

std::u16string Format(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::u16string text = core::FormatWideText(2048, format, args);
  va_end(args);
  return text;
}

bool StopRequested() { return core::LoadFlag(core::Process().stop) != 0; }

std::string Utf8(std::u16string_view text) { return clone::LogUtf8(text); }

char Letter(const volumes::VolumeEntry* row) {
  const char c = row != nullptr ? row->driveLetter : 0;
  return c >= 'A' && c <= 'Z' ? c : 0;
}

uint32_t Attributes(const std::u16string& path) {
  uint32_t attributes = 0;
  return os::files().GetFileAttributes(path.c_str(), attributes) == os::ERROR_SUCCESS ? attributes
                                                                                       : os::INVALID_FILE_ATTRIBUTES;
}

bool IsFolder(const std::u16string& path) {
  const uint32_t a = Attributes(path);
  return a != os::INVALID_FILE_ATTRIBUTES && (a & os::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsFile(const std::u16string& path) {
  const uint32_t a = Attributes(path);
  return a != os::INVALID_FILE_ATTRIBUTES && (a & os::FILE_ATTRIBUTE_DIRECTORY) == 0;
}

void SetText(int control, const char16_t* text) {
  os::ui().SetDlgItemText(core::Process().mainWindow, control, text);
}

void Status(const char16_t* text) {
  if (LetterHooks().setStatusLine != nullptr) LetterHooks().setStatusLine(text);
}

uint32_t CopyProgress(uint64_t, uint64_t, uint64_t, uint64_t, uint32_t, uint32_t, void*) {
  clone::IdleThrottle(clone::IdleKind::DuringCopy);
  return os::PROGRESS_CONTINUE;
}

uint32_t CopyFlags() {
  return core::Windows().xpRange != 0 ? os::COPY_FILE_ALLOW_DECRYPTED_DESTINATION : 0;
}

uint32_t CopyFile(const std::u16string& from, const std::u16string& to) {
  return os::files().CopyFileEx(from.c_str(), to.c_str(), CopyProgress, nullptr, nullptr, CopyFlags());
}

// A fresh temporary name in the running system's archive folder; empty
// when none can be made. The call creates the file.
std::u16string TemporaryFile() {
  std::u16string name;
  if (os::files().GetTempFileName(core::Process().archiveFolder.c_str(), u"tmp", 0, name) != os::ERROR_SUCCESS)
    return {};
  return name;
}

// The point's INI read with its volume facts; false when it is missing,
// corrupt or names no job.
bool ReadPointIni() {
  const std::u16string path = g_job.pointFolder + u"\\twyndor.ini";
  if (!IsFile(path)) return false;
  if (core::ReadIniFile(path.c_str(), true) != 0) return false;
  const uint32_t both = core::kIniSourceFound | core::kIniDestinationFound;
  return (core::Ini().status & both) == both && (core::Ini().status & core::kIniErrorBits) == 0;
}

void WaitWhilePaused() {
  core::ProcessState& p = core::Process();
  while (core::LoadFlag(p.pause) != 0 && core::LoadFlag(p.stop) == 0) os::system().Sleep(10);
}

bool FatalCopyError(uint32_t error) {
  switch (error) {
    case 8: case 15: case 21: case 26: case 27: case 29: case 30: case 31: case 34: case 39: case 108: case 112:
      return true;
    default:
      return false;
  }
}

void StopForFatal(uint32_t error) {
  const bool full = error == 8 || error == os::ERROR_HANDLE_DISK_FULL || error == os::ERROR_DISK_FULL;
  core::ShowMessageFmt(u"TWYNDOR Fatal Error", os::MB_OK | os::MB_ICONHAND, u"Error #%d(%s)       ",
                       static_cast<int>(error), full ? u"Out of disk space" : u"Failure in disk access");
  if (error == os::ERROR_DISK_FULL || error == os::ERROR_HANDLE_DISK_FULL)
    clone::SetFirstError(kDiskFull, u"Target disk full");
  else
    clone::SetFirstError(kDiskFailed, u"Disk operation failed");
  core::StoreFlag(core::Process().stop, 1);
}

bool IsSystemHiveName(std::u16string_view name) {
  return EqualsIgnoringAsciiCase(name, u"SYSTEM");
}

// One file of the point onto the target: 0 restored, else the error.
uint32_t RestoreFile(const os::FindData& entry, const std::u16string& source, const std::u16string& target) {
  os::files().SetFileAttributes(target.c_str(), os::FILE_ATTRIBUTE_NORMAL);
  // The SYSTEM hive gets the target's letters in a copy: the point itself
  // is only ever read.
  std::u16string from = source;
  std::u16string temporary;
  if (IsSystemHiveName(entry.cFileName)) {
    temporary = TemporaryFile();
    if (temporary.empty()) return os::ERROR_PATH_NOT_FOUND;
    if (const uint32_t e = CopyFile(source, temporary); e != os::ERROR_SUCCESS) {
      os::files().DeleteFile(temporary.c_str());
      return e;
    }
    AdjustDriveLetters(temporary);
    from = temporary;
  }
  uint32_t e = CopyFile(from, target);
  bool replaced = false;
  if (e == os::ERROR_SHARING_VIOLATION && g_job.live &&
      ReplaceLiveHive(from, target.substr(g_job.targetTop)) != 0) {
    e = os::ERROR_SUCCESS;
    replaced = true;
  }
  if (!temporary.empty()) os::files().DeleteFile(temporary.c_str());
  if (e != os::ERROR_SUCCESS) return e;
  if (replaced) {
    ++g_job.replacedHives;
  } else {
    clone::SetEntryMetadata(target, entry.dwFileAttributes, entry.ftCreationTime, entry.ftLastAccessTime,
                            entry.ftLastWriteTime);
  }
  return os::ERROR_SUCCESS;
}

// -1 when the job stops, 1 when the file was not restored, else 0.
int RestoreEntryFile(const os::FindData& entry) {
  const std::u16string source = g_job.sourcePath + u"\\" + entry.cFileName;
  const std::u16string target = g_job.targetPath + u"\\" + entry.cFileName;
  clone::JobStatistics& s = clone::Statistics();
  ++s.srcFiles;
  s.srcBytes += entry.nFileSize;
  s.doneSpace += clone::RoundedSpace(entry.nFileSize);
  clone::UpdateProgressBar();
  SetText(clone::kCurrentFileControl, entry.cFileName.c_str());

  const uint32_t e = RestoreFile(entry, source, target);
  if (e == os::ERROR_SUCCESS) {
    ++s.copiedFiles;
    s.copiedBytes += entry.nFileSize;
    ++g_job.restoredFiles;
    clone::WriteDebugLine("RestoreFile %s\n", Utf8(clone::DisplayForm(target)).c_str());
    clone::WriteListingLine(clone::kLogCopied, target, entry, clone::kMarkNone, "rst-x");
    return 0;
  }
  ++s.failedFiles;
  s.failedBytes += entry.nFileSize;
  ++g_job.failedFiles;
  clone::WriteListingLine(clone::kLogRecord, target, entry, clone::kMarkFailed, "rst-x",
                          clone::FormatTemp("  ### Copy Failed (errnum:%d) ###", static_cast<int>(e)));
  if (FatalCopyError(e)) {
    StopForFatal(e);
    return -1;
  }
  return 1;
}

// Which key a hivelist value names.
bool HiveKeyOf(std::u16string_view name, os::HKey& root, std::u16string& keyName) {
  if (StartsWithNoCase(name, kMachinePrefix)) {
    root = os::HKEY_LOCAL_MACHINE;
    keyName = name.substr(std::char_traits<char16_t>::length(kMachinePrefix));
  } else if (StartsWithNoCase(name, kUserPrefix)) {
    root = os::HKEY_USERS;
    keyName = name.substr(std::char_traits<char16_t>::length(kUserPrefix));
  } else {
    return false;
  }
  return !keyName.empty();
}

// The running hive whose file is at relativePath of its volume.
bool FindLiveHive(const std::u16string& relativePath, os::HKey& root, std::u16string& keyName) {
  os::HKey list = 0;
  if (os::registry().RegOpenKeyEx(os::HKEY_LOCAL_MACHINE, kHivelistKey, 0, os::KEY_QUERY_VALUE, list) !=
      os::ERROR_SUCCESS)
    return false;
  std::vector<uint8_t> data(kHivelistDataBytes);
  bool found = false;
  for (uint32_t index = 0; !found; ++index) {
    std::u16string name;
    uint32_t type = 0, size = kHivelistDataBytes;
    const uint32_t e = os::registry().RegEnumValue(list, index, name, &type, data.data(), &size);
    if (e == os::ERROR_NO_MORE_ITEMS) break;
    if (e != os::ERROR_SUCCESS || size < 30) continue;
    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), data.data(), text.size() * 2);
    if (const size_t end = text.find(u'\0'); end != std::u16string::npos) text.resize(end);
    if (!StartsWithNoCase(text, kDevicePrefix) || text.size() <= kVolumePathStart) continue;
    const size_t slash = text.find(u'\\', kVolumePathStart);
    if (slash == std::u16string::npos) continue;
    if (!EqualsIgnoringAsciiCase(std::u16string_view(text).substr(slash), relativePath)) continue;
    found = HiveKeyOf(name, root, keyName);
  }
  os::registry().RegCloseKey(list);
  return found;
}

// Steps 5 to 7 of the job: the target's INI, the status and the last box.
void FinishRestore() {
  Status(u"Updating the TWYNDOR.INI file.");
  core::IniVolume& t = core::Ini().target;
  const volumes::VolumeEntry* row = g_job.target;
  if (row != nullptr) {
    t.diskNumber = row->diskNumber;
    t.partitionNumber = row->partitionNumber;
    t.diskSignature = row->diskSignature;
    t.byteOffset = row->startingOffset;
    t.guid = core::VolumeGuid{};
    core::ParseVolumeGuid(volumes::GuidText(row->guid).c_str(), t.guid);
  }
  const std::u16string& windows = core::Process().windowsFolder;
  const std::u16string tail = windows.size() > 2 && windows[1] == u':' ? windows.substr(2) : windows;
  const std::u16string iniPath = std::u16string{static_cast<char16_t>(g_job.targetLetter), u':'} + tail +
                                 u"\\twyndor.ini";
  if (!core::WriteIniCopy(iniPath, 5))
    clone::WriteDebugLine("Failed to create file: %s\n", Utf8(iniPath).c_str());
  Status(kReplacedStatus);
  SetText(kCancelButton, u"Exit");
  if (core::Options().startNow == 0) {
    core::ShowMessageFmt(kRestoreDoneTitle, os::MB_ICONINFORMATION, u"%s",
                         g_job.live && g_job.replacedHives != 0 ? kDoneLiveText : kDoneText);
  }
}

// What the walk will count as done space: every file below the top, in
// whole units, and a unit for each folder.
uint64_t PointSpace(const std::u16string& folder, bool top) {
  uint64_t space = clone::kSpaceUnit;
  os::Handle find = 0;
  os::FindData entry;
  if (os::files().FindFirstFile((folder + u"\\*").c_str(), find, entry) != os::ERROR_SUCCESS) return space;
  do {
    if ((entry.dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY) != 0) {
      if (entry.cFileName != u"." && entry.cFileName != u"..") space += PointSpace(folder + u"\\" + entry.cFileName, false);
    } else if (!top) {
      space += clone::RoundedSpace(entry.nFileSize);
    }
  } while (os::files().FindNextFile(find, entry) == os::ERROR_SUCCESS);
  os::files().FindClose(find);
  return space;
}

uint32_t RestoreThread(void*) {
  RunRegistryRestore();
  return 1;
}

}  // namespace

RestoreJobState& RestoreJob() { return g_job; }

void ResetRestoreJob() { g_job = RestoreJobState{}; }

void SetRestoreHooks(const RestoreHooks& hooks) { g_hooks = hooks; }

int ConfirmRegistryRestore(const RestoreRequest& request) {
  TW_TRACE(135);
  ResetRestoreJob();
  const std::vector<RestorePointEntry>& list = RestorePoints().list;
  // 1.
  if (request.pointIndex < 0 || static_cast<size_t>(request.pointIndex) >= list.size() ||
      Letter(request.source) == 0 || Letter(request.target) == 0) {
    core::ShowMessageFmt(kRestoreIniErrorTitle, os::MB_ICONERROR, u"%s", kRestoreIniErrorText);
    return 0;
  }
  // 2.
  const RestorePointEntry& point = list[static_cast<size_t>(request.pointIndex)];
  const std::u16string text =
      Format(kConfirmText, request.source->listLine.c_str(), request.target->listLine.c_str(), point.display.c_str());
  if (core::AskYesNo(core::Process().mainWindow, text.c_str(), kRestoreConfirmTitle, os::MB_ICONINFORMATION) !=
      os::IDYES)
    return 0;
  // 3.
  g_job.pointFolder = point.path;
  g_job.pointDisplay = point.display;
  g_job.sourceLetter = Letter(request.source);
  g_job.targetLetter = Letter(request.target);
  g_job.sourceLine = request.source->listLine;
  g_job.targetLine = request.target->listLine;
  g_job.target = request.target;
  g_job.sourcePath = kLongPrefix + point.path;
  g_job.targetPath = kLongPrefix + std::u16string{static_cast<char16_t>(g_job.targetLetter), u':'};
  // What the log's command line names: the target and the point's folder.
  core::Selection().targetLetter = g_job.targetLetter;
  core::Selection().restorePointPath = point.path.size() > 2 && point.path[1] == u':' ? point.path.substr(2) : point.path;
  return 1;
}

uint32_t RunRegistryRestore() {
  TW_TRACE(136);
  core::ProcessState& p = core::Process();
  core::StoreFlag(p.jobRunning, 1);
  core::StoreFlag(p.busy, 1);
  core::StoreFlag(p.jobRan, 1);
  clone::ResetStatistics();
  clone::SetJobStartTime(core::LocalNow());
  clone::OpenJobOutputs();

  bool done = false;
  if (g_job.pointFolder.empty() || !ReadPointIni()) {
    // 1.
    core::ShowMessageFmt(kRestoreIniErrorTitle, os::MB_ICONERROR, u"%s", kRestoreIniErrorText);
    clone::SetFirstError(kJobAborted, kIniFailureText);
  } else {
    // 2.
    core::Options().operationMode = core::OperationMode::RegistryRestore;
    if (LetterHooks().progressTitle != nullptr) SetText(kProgressTitle, LetterHooks().progressTitle(kRestoreOperationIndex));
    clone::WriteDebugLine("Src Volume:%s\n", Utf8(g_job.sourceLine).c_str());
    clone::WriteDebugLine("Dst Volume:%s\n", Utf8(g_job.targetLine).c_str());
    clone::SetProgressPage(0, true);
    clone::SetJobSize(PointSpace(g_job.sourcePath, true));
    if (g_hooks.startTimer != nullptr) g_hooks.startTimer();
    // 3.
    const volumes::VolumeEntry* boot = volumes::Volumes().bootVolume;
    const char bootLetter = boot != nullptr && Letter(boot) != 0 ? Letter(boot) : p.windowsDrive;
    g_job.live = g_job.targetLetter == bootLetter;
    volumes::Sides().exchangeLetter = g_job.sourceLetter;
    volumes::Sides().targetJobLetter = g_job.targetLetter;
    // 4.
    g_job.sourceTop = g_job.sourcePath.size();
    g_job.targetTop = g_job.targetPath.size();
    g_job.depth = 0;
    const int walked = RestoreTree(u"", u"");
    if (g_hooks.stopTimer != nullptr) g_hooks.stopTimer();
    if (walked >= 0 && !StopRequested() && g_job.failedFiles == 0) {
      FinishRestore();
      done = true;
    } else if (walked >= 0 && !StopRequested()) {
      // Files the copy could not write leave the target with a mix of two
      // registries: not a restore to report as done.
      clone::SetFirstError(kDiskFailed, u"Registry restore incomplete");
    }
  }
  clone::CloseJobOutputs();
  core::StoreFlag(p.busy, 0);
  core::StoreFlag(p.jobRunning, 0);
  if (done) core::PostCloseMainWindow();
  return p.exitCode;
}

int RestoreTree(const std::u16string& sourceTail, const std::u16string& targetTail) {
  TW_TRACE(137);
  // 1.
  if (StopRequested()) {
    clone::SetFirstError(kJobAborted, u"TWYNDOR operation aborted by user");
    return -1;
  }
  const size_t sourceLength = g_job.sourcePath.size();
  const size_t targetLength = g_job.targetPath.size();
  g_job.sourcePath += sourceTail;
  g_job.targetPath += targetTail;
  ++g_job.depth;
  auto cutBack = [&] {
    g_job.sourcePath.resize(sourceLength);
    g_job.targetPath.resize(targetLength);
    --g_job.depth;
  };
  // 2.
  if (!IsFolder(g_job.sourcePath)) {
    cutBack();
    return 1;
  }
  const bool top = g_job.depth == 1;
  if (!top && !IsFolder(g_job.targetPath)) os::files().CreateDirectory(g_job.targetPath.c_str());

  // 3.
  int result = 0;
  os::Handle find = 0;
  os::FindData entry;
  const std::u16string pattern = g_job.sourcePath + u"\\*";
  if (os::files().FindFirstFile(pattern.c_str(), find, entry) != os::ERROR_SUCCESS) {
    cutBack();
    return 1;
  }
  do {
    WaitWhilePaused();
    if (StopRequested()) {
      clone::SetFirstError(kJobAborted, u"TWYNDOR operation aborted by user");
      result = -1;
      break;
    }
    clone::IdleThrottle(clone::IdleKind::PerEntry);
    const std::u16string& name = entry.cFileName;
    if ((entry.dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY) != 0) {
      // 5.
      if (name == u"." || name == u"..") continue;
      const int r = RestoreTree(u"\\" + name, u"\\" + name);
      if (r < 0) {
        result = -1;
        break;
      }
      if (r == 1) result = 1;
      continue;
    }
    // 4. The INI beside the point's tree stays in the archive.
    if (top) continue;
    const int r = RestoreEntryFile(entry);
    if (r < 0) {
      result = -1;
      break;
    }
    if (r == 1) result = 1;
  } while (os::files().FindNextFile(find, entry) == os::ERROR_SUCCESS);
  // 6.
  os::files().FindClose(find);
  cutBack();
  clone::Statistics().doneSpace += clone::kSpaceUnit;
  clone::UpdateProgressBar();
  return result;
}

int ReplaceLiveHive(const std::u16string& file, const std::u16string& relativePath) {
  TW_TRACE(138);
  if (!core::Optional().regReplaceKeyW) return 0;
  os::HKey root = 0;
  std::u16string keyName;
  if (!FindLiveHive(relativePath, root, keyName)) return 0;
  // Windows makes the new file itself the hive at the next start: it gets a
  // copy, so that the restore point keeps its own.
  const std::u16string fresh = TemporaryFile();
  if (fresh.empty()) return 0;
  if (CopyFile(file, fresh) != os::ERROR_SUCCESS) {
    os::files().DeleteFile(fresh.c_str());
    return 0;
  }
  const std::u16string old = TemporaryFile();
  if (old.empty()) {
    os::files().DeleteFile(fresh.c_str());
    return 0;
  }
  os::files().DeleteFile(old.c_str());
  const uint32_t e = os::registry().RegReplaceKey(root, keyName.c_str(), fresh.c_str(), old.c_str());
  os::files().DeleteFile(old.c_str());
  if (e != os::ERROR_SUCCESS) {
    os::files().DeleteFile(fresh.c_str());
    clone::WriteDebugLine("RegReplaceKey %s failed (error %u)\n", Utf8(keyName).c_str(), e);
    return 0;
  }
  clone::WriteDebugLine("RegReplaceKey %s <- %s\n", Utf8(keyName).c_str(), Utf8(fresh).c_str());
  return 1;
}

bool StartRegistryRestoreThread() {
  os::Handle thread = 0;
  if (os::system().CreateThread(core::GuardedThread<RestoreThread, core::TrapType::RestoreOrDiag>, nullptr,
                                thread, nullptr) != os::ERROR_SUCCESS)
    return false;
  os::system().CloseHandle(thread);
  return true;
}

}  // namespace tw::registry
