#include "clone/clean_pass.h"

#include "clone/job_log.h"
#include "clone/metadata.h"
#include "clone/progress.h"
#include "core/process_state.h"
#include "core/trace.h"
#include "platform/platform.h"

namespace tw::clone {

namespace {

constexpr uint32_t kLiftMask = os::FILE_ATTRIBUTE_READONLY | os::FILE_ATTRIBUTE_HIDDEN | os::FILE_ATTRIBUTE_SYSTEM;

bool Stopped() { return core::LoadFlag(core::Process().stop) != 0; }

void WaitWhilePaused() {
  while (core::LoadFlag(core::Process().pause) != 0 && !Stopped()) os::system().Sleep(10);
}

void ShowText(int control, std::u16string_view text) {
  const std::u16string t(text.substr(0, std::min<size_t>(text.size(), 259)));
  os::ui().SetDlgItemText(core::Process().mainWindow, control, t.c_str());
}

bool NameIs(std::u16string_view name, std::u16string_view wanted) { return os::EqualsIgnoringAsciiCase(name, wanted); }

bool IsDots(const std::u16string& name) { return name == u"." || name == u".."; }

std::string Shown(std::u16string_view path) { return LogUtf8(DisplayForm(path)); }

bool IsRootPath(std::u16string_view api) {
  const std::u16string shown = DisplayForm(api);
  return shown.size() == 2 && shown[1] == u':';
}

// The source folder's entry; a volume root has none.
bool ReadSourceFolder(const std::u16string& path, os::FindData& entry) {
  if (IsRootPath(path)) return false;
  return FindEntry(path, entry) == 0;
}

// Puts back the last-access time the look-ups in the source folder moved.
void RestoreSourceAccess(const std::u16string& path, const os::FindData& entry) {
  SetEntryTimes(path, entry.dwFileAttributes, std::nullopt, entry.ftLastAccessTime, std::nullopt);
}

// The protection mode of a target subfolder in CleanTree, by its place.
ProtectMode ChildMode(ProtectMode parent, int depth, std::u16string_view name) {
  if (parent == ProtectMode::RecycleBin) return ProtectMode::RecycleBin;
  const CopyJob& job = Walk().job;
  if (depth != 0 || !job.volumeJob) return ProtectMode::None;
  if (IsRecycleFolderName(name)) return ProtectMode::RecycleBin;
  if (job.backup2 && job.systemClone) {
    if (NameIs(name, u"CMDCONS")) return ProtectMode::CmdCons;
    if (NameIs(name, u"WINDOWSIMAGEBACKUP")) return ProtectMode::ImageBackup;
    if (job.skipReserve && NameIs(name, u"$RESERVE")) return ProtectMode::Reserve;
  }
  return ProtectMode::None;
}

// The rule for one target file of a folder in modes 0 to 2: true keeps it.
// sourceMatches tells whether the source has an entry that counts as the same.
bool KeepTargetFile(ProtectMode mode, const std::u16string& targetPath, const os::FindData& entry,
                    bool sourceMatches, uint32_t& keptInRow) {
  if (mode == ProtectMode::SystemTop && IsNeverCopiedRootName(entry.cFileName)) {
    WriteDebugLine("Skip Del    %s\n", Shown(targetPath).c_str());
    return true;
  }
  if (sourceMatches) {
    if (++keptInRow == 10) ShowText(kDeleteFileControl, u"");
    return true;
  }
  if (IsProtectedTargetName(mode, entry.cFileName)) {
    WriteDebugLine("Skip Del    %s\n", Shown(targetPath).c_str());
    return true;
  }
  return false;
}

// A target folder that would not go: counted, and named in the log with
// its error.
void NoteFolderNotRemoved(const std::u16string& path, const os::FindData& entry, const char* key,
                          uint32_t error) {
  WriteDebugLine("RmDir Fail  %s\n", Shown(path).c_str());
  WriteListingLine(kLogRecord, path, entry, kMarkFailed, key,
                   FormatTemp("  ### Remove Dir Failed (errnum:%d) ###", static_cast<int>(error)));
  ++Statistics().deleteFailedFolders;
}

int CleanTreeLevel(std::u16string& source, std::u16string& target, ProtectMode mode, int depth);

}  // namespace

int DeletePlainFile(std::u16string_view path) {
  if (!MayWrite(path, WriteKind::Content)) return 1;
  const std::u16string p(path);
  os::files().SetFileAttributes(p.c_str(), os::FILE_ATTRIBUTE_NORMAL);
  return os::files().DeleteFile(p.c_str()) == os::ERROR_SUCCESS ? 0 : 1;
}

int DeletePlainFileA(const std::string& path) {
  std::u16string wide;
  if (os::system().MultiByteToWideChar(os::CP_ACP, path, wide) != os::ERROR_SUCCESS) return 1;
  return DeletePlainFile(wide);
}

int DeleteTargetFile(std::u16string_view path, size_t displayOffset, const os::FindData& entry, const char* key) {
  TW_TRACE(80);
  (void)displayOffset;
  JobStatistics& st = Statistics();
  const std::u16string p(path);
  uint32_t error = os::ERROR_ACCESS_DENIED;
  if (MayWrite(p, WriteKind::Content)) {
    if (entry.dwFileAttributes & kLiftMask) os::files().SetFileAttributes(p.c_str(), os::FILE_ATTRIBUTE_NORMAL);
    error = os::files().DeleteFile(p.c_str());
  }
  if (error == os::ERROR_SUCCESS) {
    WriteDebugLine("Delete File %s\n", Shown(p).c_str());
    WriteListingLine(kLogDeleted, p, entry, kMarkNone, key);
    ++st.deletedFiles;
    st.deletedBytes += entry.nFileSize;
    return 0;
  }
  WriteDebugLine("Delete fail %s\n", Shown(p).c_str());
  WriteListingLine(kLogRecord, p, entry, kMarkFailed, key,
                   FormatTemp("  ### Delete Failed (errnum:%d) ###", static_cast<int>(error)));
  st.deleteFailedBytes += entry.nFileSize;
  ++st.deleteFailedFiles;
  return 1;
}

int DeleteTree(std::u16string& path, size_t displayOffset) {
  TW_TRACE(81);
  const size_t length = path.size();
  if (!path.empty() && path.back() == u':') path += u'\\';
  if (!MayWrite(path, WriteKind::Content)) {
    path.resize(length);
    return 1;
  }
  os::files().SetFileAttributes(path.c_str(), 0);
  if (os::files().RemoveDirectory(path.c_str()) == os::ERROR_SUCCESS) {
    ++Statistics().deletedFolders;
    path.resize(length);
    return 0;
  }
  const uint32_t attributes = EntryAttributes(path);
  // A link that would not go is never entered: what it points at may be the
  // source, or lie outside the job altogether.
  if (attributes == os::INVALID_FILE_ATTRIBUTES || !(attributes & os::FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & os::FILE_ATTRIBUTE_REPARSE_POINT)) {
    path.resize(length);
    return 1;
  }
  os::files().SetFileAttributes(path.c_str(), os::FILE_ATTRIBUTE_DIRECTORY);
  if (path.back() != u'\\') path += u'\\';
  const size_t base = path.size();
  ShowText(kCurrentFolderControl, std::u16string_view(path).substr(std::min(displayOffset, path.size())));
  path += u'*';
  os::Handle find = 0;
  os::FindData entry;
  const uint32_t e = os::files().FindFirstFile(path.c_str(), find, entry);
  path.resize(base);
  if (e == os::ERROR_SUCCESS) {
    do {
      WaitWhilePaused();
      if (Stopped()) break;
      if (IsDots(entry.cFileName)) continue;
      path += entry.cFileName;
      if (entry.dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY) {
        DeleteTree(path, displayOffset);
      } else {
        IdleThrottle(IdleKind::AfterCopy);
        ShowText(kDeleteFileControl, entry.cFileName);
        DeleteTargetFile(path, displayOffset, entry, kKeyDeleteAlways);
      }
      path.resize(base);
    } while (os::files().FindNextFile(find, entry) == os::ERROR_SUCCESS);
    os::files().FindClose(find);
  }
  ShowText(kDeleteFileControl, u"");
  path.resize(length);
  // A volume root stays; any other folder counts only when it went.
  if (path.empty() || path.back() == u':') return 0;
  const uint32_t error = os::files().RemoveDirectory(path.c_str());
  if (error == os::ERROR_SUCCESS) {
    ++Statistics().deletedFolders;
  } else {
    os::FindData folder;
    FindEntry(path, folder);
    NoteFolderNotRemoved(path, folder, kKeyDeleteAlways, error);
  }
  return 0;
}

int DeleteTreeA(const std::string& path, size_t displayOffset) {
  std::u16string wide;
  if (os::system().MultiByteToWideChar(os::CP_ACP, path, wide) != os::ERROR_SUCCESS) return 1;
  if (MayWrite(wide, WriteKind::Content) && os::files().RemoveDirectory(wide.c_str()) == os::ERROR_SUCCESS) {
    ++Statistics().deletedFolders;
    return 0;
  }
  return DeleteTree(wide, displayOffset);
}

std::u16string KeptKey(std::u16string_view name) {
  std::u16string key(name);
  for (char16_t& c : key) c = os::AsciiLower(c);
  return key;
}

int CleanFolder(const os::FindData* callerSourceFolder) { return CleanFolder(callerSourceFolder, nullptr); }

int CleanFolder(const os::FindData* callerSourceFolder, const ListedAttributes* sourceKinds) {
  TW_TRACE(82);
  WalkState& w = Walk();
  JobStatistics& st = Statistics();
  const ProtectMode savedProtect = w.protect;
  if (Stopped()) {
    SetFirstError(33, u"TWYNDOR operation aborted by user");
    return -1;
  }
  os::FindData sourceFolder;
  const bool sourceRead = callerSourceFolder == nullptr && ReadSourceFolder(w.source, sourceFolder);
  const size_t sourceTail = w.source.size();
  const size_t targetTail = w.target.size();
  w.source += u'\\';
  w.target += u'\\';
  {
    const std::u16string shown = DisplayForm(w.target);
    ShowText(kCurrentFolderControl, shown.size() >= 2 ? std::u16string_view(shown).substr(2) : u"");
  }
  const size_t sourceBase = w.source.size();
  const size_t targetBase = w.target.size();
  w.target += u'*';
  os::Handle find = 0;
  os::FindData entry;
  const uint32_t e = os::files().FindFirstFile(w.target.c_str(), find, entry);
  w.target.resize(targetBase);
  int result = 0;
  const bool testOnly = w.job.hyperTest && w.wouldSkip;
  uint32_t keptInRow = 0;
  if (e == os::ERROR_SUCCESS) {
    do {
      WaitWhilePaused();
      if (Stopped()) break;
      IdleThrottle(IdleKind::PerEntry);
      if (IsDots(entry.cFileName)) continue;
      w.source.resize(sourceBase);
      w.target.resize(targetBase);
      w.source += entry.cFileName;
      w.target += entry.cFileName;
      // Only the kind of the source entry matters: its attributes suffice.
      uint32_t sourceAttributes = os::INVALID_FILE_ATTRIBUTES;
      const auto listed = sourceKinds != nullptr ? sourceKinds->find(KeptKey(entry.cFileName)) : ListedAttributes::const_iterator{};
      if (sourceKinds != nullptr && listed != sourceKinds->end()) sourceAttributes = listed->second;
      else sourceAttributes = EntryAttributes(w.source);
      const bool sameKind = sourceAttributes != os::INVALID_FILE_ATTRIBUTES &&
                            (sourceAttributes & kKindMask) == (entry.dwFileAttributes & kKindMask);

      if (!(entry.dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY)) {
        const bool unconditional = static_cast<int>(w.protect) >= static_cast<int>(ProtectMode::RecycleBin);
        if (!unconditional && KeepTargetFile(w.protect, w.target, entry, sameKind, keptInRow)) continue;
        keptInRow = 0;
        IdleThrottle(IdleKind::AfterCopy);
        ShowText(kDeleteFileControl, entry.cFileName);
        result = 1;
        if (w.wouldSkip) {
          WriteListingLine(kLogRecord, w.target, entry, kMarkNone, kKeyHyperTest,
                           "     <<<<< Del Fil <<<<< HyperSync would skip this.");
          ++st.hyperMissed;
        }
        if (testOnly) {
          st.deletedBytes += entry.nFileSize;
          ++st.deletedFiles;
        } else {
          DeleteTargetFile(w.target, 4, entry, unconditional ? kKeyDeleteAlways : kKeyDeleteExtra);
        }
        continue;
      }

      if (w.job.cleanupSwitch && w.depth == 0 && w.job.volumeJob) continue;
      const bool top = w.depth == 0 && w.job.volumeJob;
      if (top && (NameIs(entry.cFileName, u"WINDOWSIMAGEBACKUP") ||
                  (w.job.skipReserve && NameIs(entry.cFileName, u"$RESERVE")))) {
        WriteDebugLine("Skip Del    %s\\\n", Shown(w.target).c_str());
        continue;
      }
      if ((top && IsRecycleFolderName(entry.cFileName) && w.job.hyperSync) || !sameKind) {
        if (w.wouldSkip) {
          WriteListingLine(kLogRecord, w.target, entry, kMarkNone, kKeyHyperTest,
                           "     <<<<< Del Dir <<<<< HyperSync would skip this.");
          ++st.hyperMissed;
        }
        // DeleteTree counts the folders it removes; the test mode counts the
        // one it leaves as if it had gone.
        if (testOnly) ++st.deletedFolders;
        else DeleteTree(w.target, 4);
        result = 1;
        continue;
      }
    } while (os::files().FindNextFile(find, entry) == os::ERROR_SUCCESS);
    os::files().FindClose(find);
  }
  ShowText(kDeleteFileControl, u"");
  w.source.resize(sourceTail);
  w.target.resize(targetTail);
  if (sourceRead) RestoreSourceAccess(w.source, sourceFolder);
  w.protect = savedProtect;
  return result;
}

namespace {

int CleanTreeLevel(std::u16string& source, std::u16string& target, ProtectMode mode, int depth) {
  os::FindData sourceFolder;
  const bool sourceRead = ReadSourceFolder(source, sourceFolder);
  const size_t sourceTail = source.size();
  const size_t targetTail = target.size();
  source += u'\\';
  target += u'\\';
  const size_t sourceBase = source.size();
  const size_t targetBase = target.size();
  int result = 0;
  const bool unconditional = static_cast<int>(mode) >= static_cast<int>(ProtectMode::RecycleBin);

  for (int pass = 0; pass < 2 && !Stopped(); ++pass) {
    // The files' pass leaves its last name in the tails.
    source.resize(sourceBase);
    target.resize(targetBase);
    target += u'*';
    os::Handle find = 0;
    os::FindData entry;
    const uint32_t e = os::files().FindFirstFile(target.c_str(), find, entry);
    target.resize(targetBase);
    if (e != os::ERROR_SUCCESS) continue;
    uint32_t keptInRow = 0;
    do {
      if (Stopped()) break;
      if (IsDots(entry.cFileName)) continue;
      const bool isFolder = (entry.dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY) != 0;
      if (isFolder != (pass == 1)) continue;
      IdleThrottle(IdleKind::PerEntry);
      source.resize(sourceBase);
      target.resize(targetBase);
      source += entry.cFileName;
      target += entry.cFileName;
      if (!isFolder) {
        if (!unconditional) {
          const uint32_t a = EntryAttributes(source);
          const bool sourceFile = a != os::INVALID_FILE_ATTRIBUTES && !(a & os::FILE_ATTRIBUTE_DIRECTORY);
          if (KeepTargetFile(mode, target, entry, sourceFile, keptInRow)) continue;
        }
        keptInRow = 0;
        IdleThrottle(IdleKind::AfterCopy);
        ShowText(kDeleteFileControl, entry.cFileName);
        DeleteTargetFile(target, 4, entry, unconditional ? kKeyDeleteAlways : kKeyDeleteExtra);
        result = 1;
        continue;
      }
      // Target links are the copy pass's to re-create; looking through one
      // could reach the source.
      if (entry.dwFileAttributes & os::FILE_ATTRIBUTE_REPARSE_POINT) continue;
      if (CleanTreeLevel(source, target, ChildMode(mode, depth, entry.cFileName), depth + 1) == 1) result = 1;
    } while (os::files().FindNextFile(find, entry) == os::ERROR_SUCCESS);
    os::files().FindClose(find);
  }
  ShowText(kDeleteFileControl, u"");
  source.resize(sourceTail);
  target.resize(targetTail);

  if (sourceRead) {
    RestoreSourceAccess(source, sourceFolder);
  } else if (depth > 0 && target.size() > Walk().job.targetRoot.size()) {
    os::FindData entry;
    FindEntry(target, entry);
    uint32_t error = os::ERROR_ACCESS_DENIED;
    if (MayWrite(target, WriteKind::Content)) {
      os::files().SetFileAttributes(target.c_str(), os::FILE_ATTRIBUTE_NORMAL);
      error = os::files().RemoveDirectory(target.c_str());
    }
    if (error == os::ERROR_SUCCESS) {
      WriteDebugLine("Remove Dir  %s\n", Shown(target).c_str());
      WriteListingLine(kLogDeleted, target, entry, kMarkNone, kKeyRemoveExtra);
      ++Statistics().deletedFolders;
      result = 1;
    } else {
      NoteFolderNotRemoved(target, entry, kKeyRemoveExtra, error);
    }
  }
  return result;
}

}  // namespace

int CleanTree() {
  TW_TRACE(83);
  const CopyJob& job = Walk().job;
  std::u16string source = job.sourceRoot;
  std::u16string target = job.targetRoot;
  source.reserve(32768);
  target.reserve(32768);
  const ProtectMode top =
      job.backup2 && job.systemClone && job.volumeJob ? ProtectMode::SystemTop : ProtectMode::None;
  return CleanTreeLevel(source, target, top, 0);
}

}  // namespace tw::clone
