#include "clone/copy_pass.h"

#include <algorithm>
#include <array>

#include "clone/clean_pass.h"
#include "clone/hypersync.h"
#include "clone/job_log.h"
#include "clone/links.h"
#include "clone/metadata.h"
#include "clone/progress.h"
#include "core/process_state.h"
#include "core/runtime.h"
#include "core/trace.h"
#include "platform/platform.h"
#include "volumes/volume_table.h"

namespace tw::clone {

namespace {

constexpr size_t kPathCapacity = 32768;

bool (*g_liveHiveQuery)(std::u16string_view) = nullptr;

bool NameIs(std::u16string_view name, std::u16string_view wanted) { return os::EqualsIgnoringAsciiCase(name, wanted); }

bool NameStarts(std::u16string_view name, std::u16string_view prefix) {
  return name.size() >= prefix.size() && os::EqualsIgnoringAsciiCase(name.substr(0, prefix.size()), prefix);
}

bool Stopped() { return core::LoadFlag(core::Process().stop) != 0; }

void WaitWhilePaused() {
  while (core::LoadFlag(core::Process().pause) != 0 && !Stopped()) os::system().Sleep(10);
}

void ShowText(int control, std::u16string_view text) {
  const std::u16string t(text.substr(0, std::min<size_t>(text.size(), 259)));
  os::ui().SetDlgItemText(core::Process().mainWindow, control, t.c_str());
}

os::FileTime LocalNowTime() {
  os::FileTime local = 0;
  os::system().FileTimeToLocalFileTime(os::system().GetSystemTimeAsFileTime(), local);
  return local;
}

uint32_t CopyProgress(uint64_t, uint64_t, uint64_t, uint64_t, uint32_t, uint32_t, void*) {
  IdleThrottle(IdleKind::DuringCopy);
  return os::PROGRESS_CONTINUE;
}

// The display path without its first two characters (the drive letter and
// colon): what the current-folder control shows.
std::u16string FolderText(std::u16string_view api) {
  std::u16string shown = DisplayForm(api);
  return shown.size() >= 2 ? shown.substr(2) : std::u16string{};
}

bool IsVolumeRootPath(std::u16string_view api) {
  const std::u16string shown = DisplayForm(api);
  return shown.size() == 2 && shown[1] == u':';
}

// The folder's own entry; a volume root has only its attributes.
bool ReadFolderEntry(std::u16string& path, os::FindData& entry) {
  if (!IsVolumeRootPath(path)) return FindEntry(path, entry) == 0;
  FindEntry(std::u16string_view{}, entry);  // the defaults
  path += u'\\';
  uint32_t attributes = 0;
  const bool found = os::files().GetFileAttributes(path.c_str(), attributes) == os::ERROR_SUCCESS;
  path.pop_back();
  entry.dwFileAttributes = found ? attributes : os::INVALID_FILE_ATTRIBUTES;
  return false;
}

bool FatalCopyError(uint32_t error) {
  switch (error) {
    case 8: case 15: case 21: case 26: case 27: case 29: case 30: case 31: case 34: case 39: case 108: case 112:
      return true;
    default:
      return false;
  }
}

constexpr char kDiskErrorQuestion[] =
    "This type of error has not been reported to Halvoss before.       \n"
    "It is strongly recommended that you terminate the program now.\n\n"
    "However, the problem is usually a minor one that would not\n"
    "cause any long-lasting damage to your data.  We just want\n"
    "to be on the safe side.  If your target volume is only for a backup\n"
    "and you have another full backup of the same data elsewhere,\n"
    "you may choose to continue this operation at your own risk.\n\n"
    "The best way for now is to report this incident to Halvoss\n"
    "with full details and ask for advice.\n\n"
    "Do you want to continue, now?\n";

// A fatal copy error ends the pass: the box, the stop flag, and (first
// error only) the exit code with its question.
void HandleFatal(uint32_t error) {
  const bool full = error == 8 || error == os::ERROR_HANDLE_DISK_FULL || error == os::ERROR_DISK_FULL;
  core::ShowMessageFmt("TWYNDOR Fatal Error", os::MB_OK | os::MB_ICONHAND, "Error #%d(%s)       ", static_cast<int>(error),
                       full ? "Out of disk space" : "Failure in disk access");
  core::StoreFlag(core::Process().stop, 1);
  if (core::Process().exitCode != 0) return;
  if (error == os::ERROR_DISK_FULL || error == os::ERROR_HANDLE_DISK_FULL) {
    SetFirstError(44, u"Target disk full");
    Walk().jobFailed = true;
    return;
  }
  SetFirstError(36, u"Disk operation failed");
  if (core::AskYesNo(core::Process().mainWindow, kDiskErrorQuestion, "TWYNDOR:  Disk Access Error",
                     os::MB_YESNO | os::MB_ICONHAND) != os::IDYES)
    Walk().jobFailed = true;
}

// The executor's copy: the one place file data reaches the target.
uint32_t CopyToTarget(const std::u16string& source, const std::u16string& target) {
  if (!MayWrite(target, WriteKind::Content)) return os::ERROR_ACCESS_DENIED;
  return os::files().CopyFileEx(source.c_str(), target.c_str(), CopyProgress, nullptr, nullptr,
                                Walk().job.copyFlags);
}

void SetStepTitle(const char* text) {
  const std::string t(text);
  const std::u16string wide(t.begin(), t.end());
  os::ui().SetDlgItemText(core::Process().mainWindow, kStepTitleControl, wide.c_str());
}

// Per-folder record of one CopyFolder call.
struct FolderRecord {
  os::FindData source;
  os::FindData target;
  bool sourceRead = false;
  uint32_t desiredCompression = 0;
  uint64_t space = 0;
  uint32_t consecutiveIntact = 0;
  bool firstFile = true;
  int result = 0;
  // Kept while the walk leaves the target in step (no subfolder, no
  // exclusion, no failed copy, nothing cleaned up).
  uint32_t cleanBit = kCleanBit;
};

// Whether the entry already has what SetEntryMetadata would write: then
// the write would change nothing and is left out.
bool EntryHolds(const os::FindData& entry, uint32_t attributes, os::FileTime creation, os::FileTime lastAccess,
                os::FileTime lastWrite) {
  return entry.dwFileAttributes == attributes && entry.ftCreationTime == creation &&
         entry.ftLastAccessTime == lastAccess && entry.ftLastWriteTime == lastWrite;
}

void CountSkippedFile(uint64_t size, bool advancesProgress, uint64_t& space) {
  JobStatistics& st = Statistics();
  const uint64_t rounded = RoundedSpace(size);
  st.skippedBytes += size;
  st.skippedSpace += rounded;
  space += rounded;
  ++st.skippedFiles;
  ++st.statSkippedFiles;
  if (advancesProgress) st.doneSpace += rounded;
}

void CopyFile(FolderRecord& folder, const os::FindData& entry);
void EnterSubfolder(FolderRecord& folder, const os::FindData& entry);

}  // namespace

// ---- Entries. ---------------------------------------------------------------

int FindEntry(std::u16string_view path, os::FindData& entry) {
  TW_TRACE(84);
  entry = os::FindData{};
  entry.ftCreationTime = entry.ftLastAccessTime = entry.ftLastWriteTime = kDefaultEntryTime;
  if (path.empty()) return 1;
  const std::u16string p(path);
  os::Handle find = 0;
  os::FindData found;
  if (os::files().FindFirstFile(p.c_str(), find, found) != os::ERROR_SUCCESS) return 1;
  os::files().FindClose(find);
  entry = std::move(found);
  return 0;
}

uint32_t EntryAttributes(std::u16string_view path) {
  TW_TRACE(85);
  const std::u16string p(path);
  uint32_t attributes = os::INVALID_FILE_ATTRIBUTES;
  if (os::files().GetFileAttributes(p.c_str(), attributes) != os::ERROR_SUCCESS) return os::INVALID_FILE_ATTRIBUTES;
  return attributes;
}

size_t DisplayOffset(std::u16string_view api) {
  if (api.starts_with(u"\\\\?\\UNC\\")) return 8;
  if (api.starts_with(u"\\\\?\\")) return 4;
  return 0;
}

std::u16string ApiForm(std::u16string_view path) {
  if (path.starts_with(u"\\\\?\\")) return std::u16string(path);
  if (path.starts_with(u"\\\\")) return u"\\\\?\\UNC" + std::u16string(path.substr(1));
  return u"\\\\?\\" + std::u16string(path);
}

// ---- Names. ---------------------------------------------------------------------

bool IsNeverCopiedRootName(std::u16string_view name) {
  static constexpr std::array<std::u16string_view, 8> kNames = {
      u"PAGEFILE.SYS", u"HIBERFIL.SYS", u"WIN386.SWP", u"BOOT.INI", u"NTLDR", u"NTDETECT.COM", u"BOOTMGR",
      u"BOOTSECT.BAK"};
  for (const auto n : kNames) {
    if (NameIs(name, n)) return true;
  }
  return NameStarts(name, u"TWYNDOR.") || NameStarts(name, u"TWBTS0") || NameStarts(name, u"TWMBR0");
}

bool IsRecycleFolderName(std::u16string_view name) {
  return NameIs(name, u"$RECYCLE.BIN") || NameIs(name, u"RECYCLED") || NameIs(name, u"RECYCLER");
}

bool IsProtectedTargetName(ProtectMode mode, std::u16string_view name) {
  if (mode == ProtectMode::SystemTop) return NameIs(name, u"BOOT.INI") || NameIs(name, u"BOOTSECT.DOS");
  if (mode == ProtectMode::CmdCons) return NameIs(name, u"BOOTSECT.DAT");
  return false;
}

// ---- Decision. ------------------------------------------------------------------

const char* ActionKey(FileAction action) {
  switch (action) {
    case FileAction::CopyAlways: return kKeyCopyAlways;
    case FileAction::CopyNew: return kKeyCopyNew;
    case FileAction::OverwriteSize: return kKeyOverwriteSize;
    case FileAction::OverwriteAttributes: return kKeyOverwriteAttributes;
    case FileAction::OverwriteTime: return kKeyOverwriteTime;
    case FileAction::OverwriteLinks: return kKeyOverwriteLinks;
    case FileAction::Intact: return kKeySkipIntact;
  }
  return kKeySkipIntact;
}

FileAction DecideFile(const os::FindData& source, const os::FindData* target, const DecisionFacts& facts) {
  if (target == nullptr) return FileAction::CopyNew;
  if (facts.fullBackup) return FileAction::CopyAlways;
  if (source.nFileSize != target->nFileSize) return FileAction::OverwriteSize;
  if ((source.dwFileAttributes & ~kIgnoredAttributes) != (target->dwFileAttributes & ~kIgnoredAttributes))
    return FileAction::OverwriteAttributes;
  const uint64_t a = source.ftLastWriteTime;
  const uint64_t b = target->ftLastWriteTime;
  if ((a > b ? a - b : b - a) > kTimeTolerance) return FileAction::OverwriteTime;
  if (facts.compareLinks && facts.sourceLinks != facts.targetLinks) return FileAction::OverwriteLinks;
  return FileAction::Intact;
}

bool IntactTimesUnset(const os::FindData& source, const os::FindData& target, uint16_t targetFileSystem) {
  const uint64_t a = source.ftCreationTime;
  const uint64_t b = target.ftCreationTime;
  const uint64_t tolerance = targetFileSystem == volumes::kFsNtfs ? 0 : kCreationTolerance;
  return (a > b ? a - b : b - a) > tolerance;
}

bool ExcludedFile(std::u16string_view name, const ExclusionFacts& facts) {
  if (facts.inTopBootFolder && facts.depth == 1 && NameIs(name, u"BCD")) return true;
  if ((facts.depth == 0 && facts.volumeJob) || facts.mode == ProtectMode::SystemTop)
    return IsNeverCopiedRootName(name);
  return false;
}

bool ExcludedFolder(std::u16string_view name, const FolderExclusionFacts& facts) {
  if (!facts.volumeJob) return false;
  if (facts.depth == 0) {
    return IsRecycleFolderName(name) || NameIs(name, u"WINDOWSIMAGEBACKUP") ||
           (facts.skipReserve && NameIs(name, u"$RESERVE"));
  }
  if (facts.depth == 1 && facts.copyExclusion) {
    if (facts.parentClass == TopClass::Windows) return !name.empty() && name[0] == u'$';
    if (facts.parentClass == TopClass::Profiles) return true;
  }
  return false;
}

// ---- Seams. ------------------------------------------------------------------------

bool IsLiveHive(std::u16string_view sourcePath) { return g_liveHiveQuery != nullptr && g_liveHiveQuery(sourcePath); }

void SetLiveHiveQuery(bool (*query)(std::u16string_view)) { g_liveHiveQuery = query; }

// ---- Walk. ---------------------------------------------------------------------------

WalkState& Walk() {
  static WalkState state;
  return state;
}

void BeginCopyJob(const CopyJob& job) {
  WalkState& w = Walk();
  w = WalkState{};
  w.job = job;
  w.source.reserve(kPathCapacity);
  w.target.reserve(kPathCapacity);
  w.source = job.sourceRoot;
  w.target = job.targetRoot;
  w.targetRootLength = job.targetRoot.size();
  w.cleanPending = job.incremental;
  w.protect = job.backup2 && job.systemClone && job.volumeJob ? ProtectMode::SystemTop : ProtectMode::None;
  SetWriteRoots(job.sourceRoot, job.targetRoot);
}

void EndCopyJob() {
  ClearWriteRoots();
}

int MakeFolderPath(std::u16string& path, bool create, size_t start) {
  TW_TRACE(86);
  if (create) {
    const uint32_t a = EntryAttributes(path);
    if (a != os::INVALID_FILE_ATTRIBUTES) {
      if (a & os::FILE_ATTRIBUTE_DIRECTORY) return 0;
      WriteDebugLine("Mkdir  fail %s   ### file with same name ###\n", LogUtf8(DisplayForm(path)).c_str());
      WriteMissingLine(kLogRecord, path, kMarkFailed, kKeyCopyNew,
                       FormatTemp("  ### Mkdir Failed (errnum:%d) ###", static_cast<int>(os::ERROR_ALREADY_EXISTS)));
      return -1;
    }
  }
  const size_t slash = path.rfind(u'\\');
  if (slash == std::u16string::npos || slash < start) return 0;
  const std::u16string tail = path.substr(slash);
  path.resize(slash);
  if (EntryAttributes(path) == os::INVALID_FILE_ATTRIBUTES) MakeFolderPath(path, true, start);
  path += tail;
  const uint32_t error =
      MayWrite(path, WriteKind::Content) ? os::files().CreateDirectory(path.c_str()) : os::ERROR_ACCESS_DENIED;
  if (error == os::ERROR_SUCCESS) {
    WriteDebugLine("Mkdir       %s\n", LogUtf8(DisplayForm(path)).c_str());
    return 1;
  }
  WriteDebugLine("Mkdir  fail %s\n", LogUtf8(DisplayForm(path)).c_str());
  WriteMissingLine(kLogRecord, path, kMarkFailed, kKeyCopyNew,
                   FormatTemp("  ### Mkdir Failed (errnum:%d) ###", static_cast<int>(error)));
  ++Statistics().failedFolders;
  return -1;
}

int CopyFolder(uint64_t& subtreeSpace, uint32_t parentTargetAttributes, const os::FindData* sourceEntry) {
  TW_TRACE(87);
  WalkState& w = Walk();
  subtreeSpace = 0;
  if (Stopped()) {
    SetFirstError(33, u"TWYNDOR operation aborted by user");
    return -1;
  }
  const bool savedWouldSkip = w.wouldSkip;
  const bool savedGivenUp = ShortNames().givenUp;
  ShortNames().attempts = 0;
  ShortNames().failures = 0;
  const auto restore = [&] {
    w.wouldSkip = savedWouldSkip;
    ShortNames().givenUp = savedGivenUp;
  };

  FolderRecord folder;
  if (sourceEntry != nullptr && !IsVolumeRootPath(w.source)) {
    folder.source = *sourceEntry;
    folder.sourceRead = true;
  } else {
    folder.sourceRead = ReadFolderEntry(w.source, folder.source);
  }
  const bool atTop = w.target.size() <= w.targetRootLength;
  // folder.target holds the target's entry as it is now (a volume root has
  // only its attributes).
  bool targetKnown = ReadFolderEntry(w.target, folder.target);
  if (!targetKnown && !IsVolumeRootPath(w.target)) folder.target.dwFileAttributes = os::INVALID_FILE_ATTRIBUTES;
  folder.desiredCompression =
      DesiredCompression(static_cast<CompressionMode>(w.job.compression), folder.source.dwFileAttributes,
                         folder.target.dwFileAttributes, parentTargetAttributes);

  bool intact = false;
  if (folder.sourceRead && !atTop) intact = FolderIntact(folder.source, folder.target);
  const bool walk = !(w.job.hyperSync && intact);
  if (!w.job.hyperSync && intact) w.wouldSkip = true;

  if (folder.target.dwFileAttributes == os::INVALID_FILE_ATTRIBUTES) {
    if (MakeFolderPath(w.target, true, 4) == 1) {
      IdleThrottle(IdleKind::AfterCopy);
      if (FindEntry(w.target, folder.target) == 0 && (folder.target.dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY))
        AlignShortName(w.target, folder.source.cAlternateFileName, folder.target.cAlternateFileName);
    }
    targetKnown = false;
  }
  if (folder.target.dwFileAttributes != os::INVALID_FILE_ATTRIBUTES &&
      (folder.target.dwFileAttributes & os::FILE_ATTRIBUTE_COMPRESSED) != folder.desiredCompression) {
    SetFolderCompression(w.target, os::FILE_ATTRIBUTE_DIRECTORY | folder.desiredCompression);
    targetKnown = false;
  }

  const uint32_t folderAttributes =
      (folder.source.dwFileAttributes & ~os::FILE_ATTRIBUTE_COMPRESSED) | folder.desiredCompression;
  if (!atTop && folder.sourceRead) {
    // A folder not finished yet gets a last access of "now", so that an
    // interrupted run (a full one too) never leaves an intact-looking pair.
    const os::FileTime access = !intact ? os::system().GetSystemTimeAsFileTime()
                                        : folder.source.ftLastAccessTime + kTargetAccessOffset;
    if (!targetKnown ||
        !EntryHolds(folder.target, folderAttributes, folder.source.ftCreationTime, access, folder.source.ftLastWriteTime))
      SetEntryMetadata(w.target, folderAttributes, folder.source.ftCreationTime, access, folder.source.ftLastWriteTime);
  }

  const bool topBootOfSystemClone = w.depth == 1 && w.topClass == TopClass::Boot && w.job.systemClone;
  // Before a clean-up the source folder is listed once, up front: the
  // clean-up learns the kinds of its entries from the listing instead of a
  // look-up per target entry, and the copy below walks the same listing.
  std::vector<os::FindData> listing;
  bool prelisted = false;
  uint32_t listError = os::ERROR_SUCCESS;
  if (w.cleanPending && walk && !topBootOfSystemClone) {
    ListedAttributes kinds;
    if (!Stopped()) {
      prelisted = true;
      w.source += u"\\*";
      os::Handle find = 0;
      os::FindData entry;
      listError = os::files().FindFirstFile(w.source.c_str(), find, entry);
      w.source.resize(w.source.size() - 2);
      if (listError == os::ERROR_SUCCESS) {
        do listing.push_back(entry);
        while (os::files().FindNextFile(find, entry) == os::ERROR_SUCCESS);
        os::files().FindClose(find);
        for (const os::FindData& e : listing) kinds.emplace(KeptKey(e.cFileName), e.dwFileAttributes);
      }
    }
    // A source folder that cannot be listed says nothing about what the
    // target may keep: no clean-up then. An empty volume root lists nothing
    // at all and is no such folder.
    const bool unlisted = prelisted && listError != os::ERROR_SUCCESS &&
                          !(listError == os::ERROR_FILE_NOT_FOUND && IsVolumeRootPath(w.source));
    if (unlisted) {
      WriteDebugLine("List   fail %s   ### no clean-up ###\n", LogUtf8(DisplayForm(w.source)).c_str());
      folder.cleanBit = 0;
    }
    // With the source entry read, the exit below puts its times back.
    const int cleaned =
        unlisted ? 0
                 : CleanFolder(folder.sourceRead ? &folder.source : nullptr,
                               prelisted && listError == os::ERROR_SUCCESS ? &kinds : nullptr);
    if (cleaned < 0) {
      restore();
      return -1;
    }
    if (cleaned == 1) {
      folder.result = 1;
      folder.cleanBit = 0;
    }
  }

  ++Statistics().srcFolders;
  const size_t sourceTail = w.source.size();
  const size_t targetTail = w.target.size();
  w.source += u'\\';
  w.target += u'\\';
  ShowText(kCurrentFolderControl, FolderText(w.source));

  if (!walk) {
    WriteDebugLine("Intact Dir  %s\n", LogUtf8(DisplayForm(w.source)).c_str());
    WriteListingLine(kLogSkipped, w.source, folder.source, kMarkNone, kKeySkipHyper);
    // The mark holds the space of the whole subtree, this folder's own unit
    // included, so the exit below adds none.
    JobStatistics& st = Statistics();
    folder.space = RoundedSpace(DecodeFolderSize(static_cast<uint32_t>(folder.source.ftLastAccessTime & 0xFFFF)));
    st.srcBytes += folder.space;
    st.skippedBytes += folder.space;
    st.doneSpace += folder.space;
    st.hyperSpace += folder.space;
    ++st.skippedFolders;
    ++st.hyperFolders;
  } else {
    // false ends the listing.
    const auto visit = [&](const os::FindData& entry) {
      WaitWhilePaused();
      if (Stopped()) return false;
      IdleThrottle(IdleKind::PerEntry);
      if (entry.dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY) EnterSubfolder(folder, entry);
      else CopyFile(folder, entry);
      return folder.result >= 0;
    };
    ++Statistics().listedFolders;
    if (prelisted) {
      for (const os::FindData& entry : listing) {
        if (!visit(entry)) break;
      }
    } else {
      w.source += u'*';
      os::Handle find = 0;
      os::FindData entry;
      uint32_t e = os::files().FindFirstFile(w.source.c_str(), find, entry);
      w.source.pop_back();
      if (e == os::ERROR_SUCCESS) {
        do {
          if (!visit(entry)) break;
        } while (os::files().FindNextFile(find, entry) == os::ERROR_SUCCESS);
        os::files().FindClose(find);
      }
    }
  }

  // Folder exit.
  w.source.resize(sourceTail);
  w.target.resize(targetTail);
  if (walk) {
    folder.space += kSpaceUnit;
    Statistics().doneSpace += kSpaceUnit;
  }
  UpdateProgressBar();
  CheckMilestone(DisplayForm(w.source));
  if (walk && folder.sourceRead) {
    // A folder whose listing a stop cut short is not clean, and its target
    // keeps a last access of "now", so it never looks intact to a later run.
    const bool finished = !Stopped();
    uint64_t coded = folder.space;
    StoreMarker(folder.source, EncodeFolderSize(coded) | (finished ? folder.cleanBit : 0));
    const os::FileTime marker = folder.source.ftLastAccessTime;
    if (!atTop) {
      // The listing may have moved the target's times (its last access, its
      // last write when entries came or went): read them again.
      const os::FileTime access = finished ? marker + kTargetAccessOffset : os::system().GetSystemTimeAsFileTime();
      os::FindData now;
      if (FindEntry(w.target, now) != 0 ||
          !EntryHolds(now, folderAttributes, folder.source.ftCreationTime, access, folder.source.ftLastWriteTime))
        SetEntryMetadata(w.target, folderAttributes, folder.source.ftCreationTime, access, folder.source.ftLastWriteTime);
    }
    os::FindData now;
    if (FindEntry(w.source, now) != 0 || !EntryHolds(now, folder.source.dwFileAttributes, folder.source.ftCreationTime,
                                                     marker, folder.source.ftLastWriteTime))
      SetEntryTimes(w.source, folder.source.dwFileAttributes, folder.source.ftCreationTime, marker,
                    folder.source.ftLastWriteTime);
  }
  subtreeSpace = folder.space;
  restore();
  return folder.result;
}

namespace {

void CopyFile(FolderRecord& folder, const os::FindData& entry) {
  WalkState& w = Walk();
  JobStatistics& st = Statistics();
  const size_t sourceTail = w.source.size();
  const size_t targetTail = w.target.size();
  w.source += entry.cFileName;
  w.target += entry.cFileName;
  const auto done = [&] {
    w.source.resize(sourceTail);
    w.target.resize(targetTail);
  };

  // A target folder read or created on entry is there.
  if (folder.firstFile && folder.target.dwFileAttributes != os::INVALID_FILE_ATTRIBUTES &&
      (folder.target.dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY))
    folder.firstFile = false;
  if (folder.firstFile) {
    folder.firstFile = false;
    std::u16string parent = w.target.substr(0, targetTail - 1);
    if (EntryAttributes(parent) == os::INVALID_FILE_ATTRIBUTES) MakeFolderPath(parent, true, 4);
  }
  const uint64_t size = entry.nFileSize;
  const uint64_t rounded = RoundedSpace(size);
  st.srcBytes += size;
  ++st.srcFiles;
  if (size > kBigFileSize) SetBigFileStart(LocalNowTime());
  UpdateProgressBar();
  CheckMilestone(DisplayForm(w.source));

  const ExclusionFacts exclusion{w.job.volumeJob, w.depth, w.protect, w.topClass == TopClass::Boot};
  if (ExcludedFile(entry.cFileName, exclusion)) {
    WriteDebugLine("Skip Copy   %s\n", LogUtf8(DisplayForm(w.source)).c_str());
    WriteListingLine(kLogSkipped, w.source, entry, kMarkNone, kKeySkipAlways);
    CountSkippedFile(size, false, folder.space);
    folder.cleanBit = 0;
    SetBigFileStart(0);
    done();
    return;
  }

  // The target as it is now: an earlier entry of this listing may have
  // written the same name in another case, or linked another name to it.
  os::FindData target;
  const bool targetExists = FindEntry(w.target, target) == 0;
  DecisionFacts facts;
  facts.fullBackup = w.job.fullBackup;
  facts.compareLinks = w.job.vistaOrLater && w.inWinsxs && targetExists;
  if (facts.compareLinks) {
    facts.sourceLinks = LinkCount(w.source);
    facts.targetLinks = LinkCount(w.target);
  }
  const FileAction action = DecideFile(entry, targetExists ? &target : nullptr, facts);
  const char* key = ActionKey(action);

  if (action == FileAction::Intact) {
    if (IntactTimesUnset(entry, target, w.job.targetFileSystem) && !IsProtectedTargetName(w.protect, target.cFileName)) {
      WriteDebugLine("Set Times   %s\n", LogUtf8(DisplayForm(w.target)).c_str());
      SetEntryTimes(w.target, target.dwFileAttributes, entry.ftCreationTime, entry.ftLastAccessTime,
                    entry.ftLastWriteTime);
    }
    WriteListingLine(kLogSkipped, w.source, entry, kMarkNone, kKeySkipIntact);
    if (++folder.consecutiveIntact == 10) ShowText(kCurrentFileControl, u"");
    CountSkippedFile(size, true, folder.space);
    SetBigFileStart(0);
    done();
    return;
  }
  if (targetExists && IsProtectedTargetName(w.protect, target.cFileName)) {
    WriteDebugLine("Skip Copy   %s\n", LogUtf8(DisplayForm(w.source)).c_str());
    WriteListingLine(kLogSkipped, w.source, entry, kMarkNone, kKeySkipAlways);
    CountSkippedFile(size, false, folder.space);
    SetBigFileStart(0);
    done();
    return;
  }
  if (w.wouldSkip) {
    if (targetExists)
      WriteListingLine(kLogRecord, w.target, target, kMarkNone, kKeyHyperTest,
                       "     <<<<< Overwrt <<<<< HyperSync would skip this.");
    else
      WriteListingLine(kLogRecord, w.target, entry, kMarkNone, kKeyHyperTest,
                       "     <<<<< Created <<<<< HyperSync would skip this.");
    ++st.hyperMissed;
  }

  ShowText(kCurrentFileControl, entry.cFileName);
  // The test mode only counts what a skip would miss: the target keeps its
  // data, attributes and times, so a later job still sees the change.
  const bool testOnly = w.job.hyperTest && w.wouldSkip;
  if (targetExists && !testOnly && MayWrite(w.target, WriteKind::Content))
    os::files().SetFileAttributes(w.target.c_str(), os::FILE_ATTRIBUTE_NORMAL);

  uint32_t error = os::ERROR_SUCCESS;
  if (!testOnly) {
    // Inside winsxs the copy keeps the source's set of hard links.
    error = w.job.vistaOrLater && w.inWinsxs ? LinkAwareCopy(CopyToTarget) : CopyToTarget(w.source, w.target);
    if ((error == os::ERROR_DISK_FULL || error == os::ERROR_HANDLE_DISK_FULL) && w.cleanPending) {
      w.cleanPending = false;
      SetStepTitle(" Step 1  ( Incremental backup from source to target )  Cleaning up the target ... ");
      CleanTree();
      SetStepTitle(" Step 1  ( Incremental backup from source to target )  Copying files ... ");
      error = CopyToTarget(w.source, w.target);
    }
  }

  if (error != os::ERROR_SUCCESS) {
    folder.cleanBit = 0;
    st.failedBytes += size;
    ++st.failedFiles;
    if (FatalCopyError(error)) {
      HandleFatal(error);
      folder.result = -1;
    }
    ++st.statFailedFiles;
    SetBigFileStart(0);
    st.doneSpace += rounded;
    st.failedSpace += rounded;
    folder.space += rounded;
    // The registry transfer copies a live hive itself, unless the job fails
    // first; every other failure is named in the log, a fatal one too.
    if (!w.jobFailed && IsLiveHive(w.source)) {
      --st.failedFiles;
      --st.srcFiles;
      st.srcBytes -= size;
      st.failedBytes -= size;
    } else {
      WriteListingLine(kLogRecord, w.source, entry, kMarkFailed, key,
                       FormatTemp("  ### Copy Failed (errnum:%d) ###", static_cast<int>(error)));
    }
    ShowText(kCurrentFileControl, u"");
    IdleThrottle(IdleKind::AfterCopy);
    done();
    return;
  }

  st.copiedBytes += size;
  st.doneSpace += rounded;
  st.copiedSpace += rounded;
  folder.space += rounded;
  ++st.copiedFiles;
  ++st.statCopiedFiles;
  SetBigFileStart(0);
  os::FindData copied;
  if (!testOnly && FindEntry(w.target, copied) == 0) {
    // The copy gave the target attributes already, most often the ones
    // wanted; they hold unless the short name is changed first.
    const bool nameKept = entry.cAlternateFileName.empty() ||
                          os::EqualsIgnoringAsciiCase(entry.cAlternateFileName, copied.cAlternateFileName);
    AlignShortName(w.target, entry.cAlternateFileName, copied.cAlternateFileName);
    SetEntryMetadata(w.target, (entry.dwFileAttributes & ~os::FILE_ATTRIBUTE_COMPRESSED) | folder.desiredCompression,
                     entry.ftCreationTime, entry.ftLastAccessTime, entry.ftLastWriteTime,
                     nameKept ? copied.dwFileAttributes : os::INVALID_FILE_ATTRIBUTES);
  }
  WriteDebugLine("Backup File %s\n", LogUtf8(DisplayForm(w.source)).c_str());
  WriteListingLine(kLogCopied, w.source, entry, kMarkNone, key);
  RestoreAccessTime(w.source, entry);
  folder.consecutiveIntact = 0;
  IdleThrottle(IdleKind::AfterCopy);
  done();
}

TopClass ClassifyTopFolder(std::u16string_view name) {
  const WalkState& w = Walk();
  if (NameIs(name, w.job.windowsFolderName)) return TopClass::Windows;
  if (w.job.vistaOrLater && NameIs(name, u"Boot")) return TopClass::Boot;
  if (NameIs(name, w.job.profilesFolderName)) return TopClass::Profiles;
  return TopClass::Other;
}

void EnterSubfolder(FolderRecord& folder, const os::FindData& entry) {
  WalkState& w = Walk();
  JobStatistics& st = Statistics();
  if (entry.cFileName == u"." || entry.cFileName == u"..") return;
  folder.cleanBit = 0;
  const size_t sourceTail = w.source.size();
  const size_t targetTail = w.target.size();
  w.source += entry.cFileName;
  const auto done = [&] {
    w.source.resize(sourceTail);
    w.target.resize(targetTail);
  };

  if (w.wouldSkip) {
    WriteListingLine(kLogRecord, w.source, entry, kMarkNone, kKeyHyperTest,
                     "     <<<<< Folder  <<<<< HyperSync would skip this.");
    ++st.hyperMissed;
  }
  const TopClass savedClass = w.topClass;
  if (w.depth == 0 && w.job.volumeJob) w.topClass = ClassifyTopFolder(entry.cFileName);
  const FolderExclusionFacts exclusion{w.job.volumeJob, w.depth, w.job.skipReserve, w.job.copyExclusion, w.topClass};
  if (w.job.hyperTest && w.wouldSkip) {
    w.topClass = savedClass;
    done();
    return;
  }
  if (ExcludedFolder(entry.cFileName, exclusion)) {
    w.source += u'\\';
    WriteDebugLine("Skip Dir    %s\n", LogUtf8(DisplayForm(w.source)).c_str());
    WriteListingLine(kLogSkipped, w.source, entry, kMarkNone, kKeySkipAlways);
    ++st.srcFolders;
    ++st.skippedFolders;
    ++st.excludedFolders;
    w.topClass = savedClass;
    done();
    return;
  }
  w.target += entry.cFileName;
  if (entry.dwFileAttributes & os::FILE_ATTRIBUTE_REPARSE_POINT) {
    // Junctions and folder links arrive as links, never followed; other
    // reparse points are left alone.
    CopyLink(entry);
    w.topClass = savedClass;
    done();
    return;
  }
  const ProtectMode savedProtect = w.protect;
  const bool savedWinsxs = w.inWinsxs;
  const bool savedGivenUp = ShortNames().givenUp;
  w.protect = w.job.backup2 && w.job.systemClone && w.job.volumeJob && w.depth == 0 && NameIs(entry.cFileName, u"CMDCONS")
                  ? ProtectMode::CmdCons
                  : ProtectMode::None;
  if (!w.inWinsxs && NameIs(entry.cFileName, u"winsxs")) w.inWinsxs = true;
  ++w.depth;
  uint64_t space = 0;
  const int r = CopyFolder(space, folder.target.dwFileAttributes, &entry);
  --w.depth;
  folder.space += space;
  ++st.enteredFolders;
  w.protect = savedProtect;
  w.inWinsxs = savedWinsxs;
  ShortNames().givenUp = savedGivenUp;
  if (w.depth == 0) w.topClass = savedClass;
  if (r == 1 && folder.result >= 0) folder.result = 1;
  if (r < 0) folder.result = -1;
  done();
}

}  // namespace

}  // namespace tw::clone
