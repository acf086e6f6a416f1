#include "clone/job_driver.h"

#include "clone/clean_pass.h"
#include "clone/copy_pass.h"
#include "clone/job_log.h"
#include "clone/progress.h"
#include "core/process_state.h"
#include "core/trace.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace tw::clone {

namespace {

constexpr uint32_t kPbmSetRange32 = 0x0406;  // PBM_SETRANGE32 (WM_USER + 6)

// /demo: one minute of bar steps.
constexpr int kDemoSteps = 600;
constexpr uint32_t kDemoStepMs = 100;
constexpr int64_t kDemoRange = 1400;
constexpr int64_t kDemoFirst = 100;
constexpr int64_t kDemoStep = 2;

constexpr char kTitleFullCleaning[] = " Step 1  ( Full backup from source to target )  Cleaning up the target ... ";
constexpr char kTitleFullCopying[] = " Step 1  ( Full backup from source to target )  Copying files ... ";
constexpr char kTitleIncremental[] = " Step 1  ( Incremental backup from source to target )  Copying files ... ";
constexpr char kTitleKeyFolders[] = " Step 1  ( Incremental backup of essential files )  Copying files ... ";
constexpr char kTitleWindows[] = " Step 1  ( Incremental backup from the Windows folder )  Copying files ... ";

// The depth the last walk of RunCopyPhase started at; the archive walk
// starts there too.
int g_lastDepth = 0;

using core::OperationMode;

bool Stopped() { return core::LoadFlag(core::Process().stop) != 0; }

os::Hwnd Window() { return core::Process().mainWindow; }

void SetTitle(const char* text) {
  const std::string t(text);
  const std::u16string wide(t.begin(), t.end());
  os::ui().SetDlgItemText(Window(), kStepTitleControl, wide.c_str());
}

void ClearCurrentFolder() {
  os::ui().SetDlgItemText(Window(), kCurrentFolderControl, u"");
}

void ShowCopyView() {
  os::ui().ShowDlgItem(Window(), kMessageTextControl, os::SW_HIDE);
  for (const int control : {kCurrentFolderControl, kCurrentFileControl, kDeleteFileControl})
    os::ui().ShowDlgItem(Window(), control, os::SW_SHOWNORMAL);
}

// Display form without a trailing backslash ("D:\\" -> "D:").
std::u16string TrimmedRoot(std::u16string_view root) {
  std::u16string r(root);
  while (r.size() > 2 && r.back() == u'\\') r.pop_back();
  if (r.size() == 3 && r[1] == u':' && r[2] == u'\\') r.pop_back();
  return r;
}

// "\\Windows" from "Windows", "\\Windows\\" or "\\Windows".
std::u16string FolderTail(std::u16string_view folder) {
  std::u16string f(folder);
  while (!f.empty() && f.back() == u'\\') f.pop_back();
  if (f.empty()) return f;
  if (f.front() != u'\\') f.insert(f.begin(), u'\\');
  return f;
}

// Any component of path named winsxs (ASCII case ignored).
bool PathInWinsxs(std::u16string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find(u'\\', start), path.size());
    if (os::EqualsIgnoringAsciiCase(path.substr(start, end - start), u"winsxs")) return true;
    start = end + 1;
  }
  return false;
}

// Length of the volume part of an API path: "\\\\?\\D:", or
// "\\\\?\\UNC\\server\\share" for a network path.
size_t VolumeRootLength(std::u16string_view api) {
  const size_t prefix = DisplayOffset(api);
  if (prefix != 8) return std::min(api.size(), prefix + 2);
  const size_t server = api.find(u'\\', prefix);
  if (server == std::u16string_view::npos) return api.size();
  return std::min(api.find(u'\\', server + 1), api.size());
}

// The attributes of the folder that holds the target's top folder; a volume
// root gives its own. 0 when unreadable, so no compression is inherited.
uint32_t TopParentAttributes(std::u16string_view target) {
  std::u16string parent(target);
  if (parent.size() > VolumeRootLength(parent)) parent.resize(parent.rfind(u'\\'));
  if (parent.size() == VolumeRootLength(parent)) parent += u'\\';
  const uint32_t attributes = EntryAttributes(parent);
  return attributes == os::INVALID_FILE_ATTRIBUTES ? 0 : attributes;
}

bool Incremental(OperationMode mode) { return mode != OperationMode::FullVolume; }

const char* CopyingTitle(OperationMode mode) {
  switch (mode) {
    case OperationMode::FullVolume: return kTitleFullCopying;
    case OperationMode::KeyFolders: return kTitleKeyFolders;
    case OperationMode::WindowsFolder: return kTitleWindows;
    default: return kTitleIncremental;
  }
}

CopyJob MakeCopyJob(const CopyPhaseRequest& request, OperationMode mode) {
  CopyJob job;
  job.sourceRoot = ApiForm(TrimmedRoot(request.sourceRoot));
  job.targetRoot = ApiForm(TrimmedRoot(request.targetRoot));
  job.fullBackup = mode == OperationMode::FullVolume;
  job.incremental = Incremental(mode);
  job.backup2 = mode == OperationMode::IncrementalVolume;
  job.volumeJob = request.volumeJob;
  job.systemClone = request.systemClone;
  job.vistaOrLater = request.vistaOrLater;
  // A full backup copies everything: no folder is ever skipped.
  job.hyperSync = request.hyperSync && job.incremental;
  job.hyperTest = request.hyperTest;
  job.skipReserve = request.skipReserve;
  job.copyExclusion = request.copyExclusion;
  job.cleanupSwitch = request.cleanupSwitch;
  job.compression = request.compression;
  job.copyFlags = request.copyFlags;
  job.sourceFileSystem = request.sourceFileSystem;
  job.targetFileSystem = request.targetFileSystem;
  const std::u16string windows = FolderTail(request.windowsFolder);
  const size_t slash = windows.rfind(u'\\');
  job.windowsFolderName = windows.substr(slash == std::u16string::npos ? 0 : slash + 1);
  job.profilesFolderName = request.profilesFolder;
  job.targetParentAttributes = TopParentAttributes(job.targetRoot);
  return job;
}

// Job-wide facts of the walk that starts at the buffers as they are now.
void SetTopFolder(TopClass topClass) {
  WalkState& w = Walk();
  w.topClass = topClass;
  w.inWinsxs = PathInWinsxs(w.source);
  w.protect = w.job.backup2 && w.job.systemClone && w.job.volumeJob ? ProtectMode::SystemTop : ProtectMode::None;
  w.cleanPending = w.job.incremental;
}

int WalkTop() {
  WalkState& w = Walk();
  g_lastDepth = w.depth;
  uint64_t space = 0;
  return CopyFolder(space, TopParentAttributes(w.target));
}

// The bar runs over a minute and nothing is copied.
int RunDemo() {
  os::ui().SendDlgItemMessage(Window(), kProgressBarControl, os::PBM_SETPOS, 0, 0);
  os::ui().SendDlgItemMessage(Window(), kProgressBarControl, kPbmSetRange32, 0, kDemoRange);
  for (int i = 1; i <= kDemoSteps; ++i) {
    if (Stopped()) return 1;
    os::ui().SendDlgItemMessage(Window(), kProgressBarControl, os::PBM_SETPOS,
                                static_cast<uint64_t>(kDemoFirst + kDemoStep * i), 0);
    os::system().Sleep(kDemoStepMs);
  }
  return 0;
}

}  // namespace

int RunCopyPhase(const CopyPhaseRequest& request) {
  TW_TRACE(91);
  const OperationMode mode = request.mode;
  if (mode != OperationMode::FullVolume && mode != OperationMode::IncrementalVolume &&
      mode != OperationMode::KeyFolders && mode != OperationMode::WindowsFolder)
    return 0;

  SetTitle(mode == OperationMode::FullVolume ? kTitleFullCleaning : CopyingTitle(mode));
  ShowCopyView();
  if (IdleLevel() > 0) os::system().Sleep(1);

  BeginCopyJob(MakeCopyJob(request, mode));
  WalkState& w = Walk();
  w.depth = 0;
  const bool windowsOnly =
      request.volumeJob && (mode == OperationMode::KeyFolders || mode == OperationMode::WindowsFolder);
  const std::u16string windows = FolderTail(request.windowsFolder);
  if (windowsOnly) {
    w.source += windows;
    w.target += windows;
    w.depth = 1;
  }
  SetTopFolder(windowsOnly ? TopClass::Windows : TopClass::Other);
  ShowStartTime();

  int result = 0;
  if (mode == OperationMode::FullVolume) {
    std::u16string target = w.job.targetRoot;
    if (DeleteTree(target, 4) == 1) result = 1;
    else SetTitle(kTitleFullCopying);
  }
  if (result == 0) {
    if (request.demoRun) {
      result = RunDemo();
    } else {
      if (WalkTop() < 0) result = 1;
      if (result == 0 && mode == OperationMode::KeyFolders) {
        const std::u16string profiles = u"\\" + request.profilesFolder;
        w.source = w.job.sourceRoot + profiles;
        w.target = w.job.targetRoot + profiles;
        SetTopFolder(TopClass::Profiles);
        if (WalkTop() < 0) result = 1;
      }
    }
  }

  EndCopyJob();
  ClearCurrentFolder();
  if (request.regSaveKeyAvailable) core::Options().oneStep = 1;
  return result;
}

int CopyArchiveFolder(const CopyPhaseRequest& request) {
  TW_TRACE(92);
  if (request.volumeJob && request.targetIsSystemDrive) return 0;

  // The archive is copied incrementally whatever the job's mode; the walk
  // state of the job is put back afterwards.
  WalkState& w = Walk();
  const WalkState saved = w;
  BeginCopyJob(MakeCopyJob(request, OperationMode::IncrementalVolume));
  w.jobFailed = saved.jobFailed;
  w.depth = g_lastDepth;
  const std::u16string tail = FolderTail(request.windowsFolder) + u"\\twyndor.arc";
  w.source += tail;
  w.target += tail;
  // A source without an archive (most folder jobs) has nothing to give; a
  // walk would only leave an empty archive folder in the target.
  const uint32_t archive = EntryAttributes(w.source);
  if (archive == os::INVALID_FILE_ATTRIBUTES || !(archive & os::FILE_ATTRIBUTE_DIRECTORY)) {
    EndCopyJob();
    w = saved;
    return 0;
  }
  SetTopFolder(TopClass::Windows);
  w.protect = saved.protect;
  const int result = WalkTop();
  const bool failed = w.jobFailed;
  EndCopyJob();
  ClearCurrentFolder();
  w = saved;
  w.jobFailed = failed;
  return result;
}

}  // namespace tw::clone
