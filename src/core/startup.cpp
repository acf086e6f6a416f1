#include "core/startup.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "core/job_options.h"
#include "core/job_outputs_hook.h"
#include "core/process_state.h"
#include "core/runtime.h"
#include "core/settings.h"
#include "core/settings_state.h"
#include "core/trace.h"
#include "core/windows_version.h"
#include "platform/platform.h"

namespace tw::core {

namespace {

constexpr char kSetupKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Setup";
constexpr char kShellFoldersKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr char16_t kArchiveLocationValue[] = u"ArchiveLocation";
constexpr size_t kArchiveChars = 528;  // 527 and the terminating zero
constexpr size_t kPathVariableChars = 2047;

MainWindowHooks g_window;
StartupStages g_stages;
// The console stand-in's close request.
std::atomic<bool> g_closeRequested{false};

// The token and what EnablePrivileges replaced.
os::Handle g_token = 0;
std::vector<os::Privilege> g_previousPrivileges;

std::string ToAnsi(const std::u16string& wide) {
  std::string text;
  if (os::system().WideCharToMultiByte(os::CP_ACP, wide, text) != os::ERROR_SUCCESS) text.clear();
  return text;
}

std::u16string ToWide(const std::string& text) {
  std::u16string wide;
  if (os::system().MultiByteToWideChar(os::CP_ACP, text, wide) != os::ERROR_SUCCESS) wide.clear();
  return wide;
}

char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EndsWithIgnoringCase(const std::string& text, const char* tail) {
  const size_t n = std::strlen(tail);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (UpperAscii(text[text.size() - n + i]) != UpperAscii(tail[i])) return false;
  }
  return true;
}

// A path that exists and is not a folder.
bool IsFile(const std::string& path) {
  uint32_t attributes = 0;
  return os::files().GetFileAttributes(ToWide(path).c_str(), attributes) == os::ERROR_SUCCESS &&
         (attributes & os::FILE_ATTRIBUTE_DIRECTORY) == 0;
}

void StripTrailingBackslashes(std::u16string& path) {
  while (path.size() > 1 && path.back() == u'\\') path.pop_back();
}

// Where the first creatable part of a path begins: after "X:\\", the
// long-path prefix or "\\\\server\\share\\".
size_t RootLength(const std::u16string& path) {
  size_t start = 0;
  if (path.starts_with(u"\\\\?\\UNC\\")) {
    start = 8;
  } else if (path.starts_with(u"\\\\?\\")) {
    start = 4;
  } else if (path.starts_with(u"\\\\")) {
    start = 2;
  }
  if (start == 2 || start == 8) {
    // Server and share are not folders we can make.
    size_t slash = path.find(u'\\', start);
    if (slash == std::u16string::npos) return path.size();
    slash = path.find(u'\\', slash + 1);
    return slash == std::u16string::npos ? path.size() : slash + 1;
  }
  if (path.size() >= start + 2 && path[start + 1] == u':') {
    return path.size() > start + 2 && path[start + 2] == u'\\' ? start + 3 : start + 2;
  }
  return start;
}

}  // namespace

// ---- Folders and files. -----------------------------------------------------

int EnsureFolder(const std::u16string& path, bool pathIsFolder) {
  TW_TRACE(35);
  std::u16string folder = path;
  if (!pathIsFolder) {
    const size_t slash = folder.find_last_of(u'\\');
    folder = slash == std::u16string::npos ? std::u16string() : folder.substr(0, slash);
  }
  StripTrailingBackslashes(folder);
  if (folder.empty()) return 0;

  size_t position = RootLength(folder);
  while (position < folder.size()) {
    size_t end = folder.find(u'\\', position);
    if (end == std::u16string::npos) end = folder.size();
    const std::u16string part = folder.substr(0, end);
    position = end + 1;
    uint32_t attributes = 0;
    if (os::files().GetFileAttributes(part.c_str(), attributes) == os::ERROR_SUCCESS) {
      if ((attributes & os::FILE_ATTRIBUTE_DIRECTORY) == 0) return 1;
      continue;
    }
    const uint32_t error = os::files().CreateDirectory(part.c_str());
    if (error != os::ERROR_SUCCESS && error != os::ERROR_ALREADY_EXISTS) return 1;
  }
  return 0;
}

std::string FindProgramFile() {
  TW_TRACE(36);
  const std::string line = ToAnsi(os::system().GetCommandLine());
  std::string token;
  if (!line.empty() && line[0] == '"') {
    const size_t close = line.find('"', 1);
    token = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  } else {
    token = line.substr(0, line.find_first_of(" \t\n\r"));
  }
  if (token.empty()) return {};
  const bool hasExtension = EndsWithIgnoringCase(token, ".EXE");

  if (token.find('\\') != std::string::npos) {
    std::u16string full;
    if (os::files().GetFullPathName(ToWide(token).c_str(), full) != os::ERROR_SUCCESS) return {};
    std::string path = ToAnsi(full);
    if (!hasExtension) path += ".EXE";
    return path;
  }

  const std::string name = hasExtension ? token : token + ".EXE";
  std::vector<std::string> folders;
  std::u16string current;
  if (os::files().GetCurrentDirectory(current) == os::ERROR_SUCCESS) folders.push_back(ToAnsi(current));
  std::u16string pathVariable;
  if (os::system().GetEnvironmentVariable(u"PATH", pathVariable) == os::ERROR_SUCCESS) {
    std::string list = ToAnsi(pathVariable);
    if (list.size() > kPathVariableChars) list.resize(kPathVariableChars);
    size_t start = 0;
    while (start <= list.size()) {
      const size_t end = std::min(list.find(';', start), list.size());
      if (end > start) folders.push_back(list.substr(start, end - start));
      start = end + 1;
    }
  }
  for (std::string folder : folders) {
    if (!folder.empty() && folder.back() != '\\') folder += '\\';
    if (IsFile(folder + name)) return folder + name;
  }
  return {};
}

int SetUpFolders() {
  ProcessState& p = Process();
  os::system().GetWindowsDirectory(p.windowsFolder);
  p.windowsFolderA = ToAnsi(p.windowsFolder);
  if (p.windowsFolderA.size() < 2 || p.windowsFolderA[1] != ':') return 1;
  p.windowsDrive = UpperAscii(p.windowsFolderA[0]);

  std::string bootDir;
  if (ReadRegStringA(os::HKEY_LOCAL_MACHINE, kSetupKey, "BootDir", bootDir, 264) == 0 &&
      !bootDir.empty()) {
    p.bootDrive = UpperAscii(bootDir[0]);
  } else {
    p.bootDrive = p.windowsDrive;
  }
  p.systemFolder = p.windowsFolder + u"\\system32";

  std::u16string archive;
  if (ReadRegStringW(os::HKEY_LOCAL_MACHINE, kProgramKeyW, kArchiveLocationValue, archive,
                     kArchiveChars) != 0) {
    archive.clear();
  }
  StripTrailingBackslashes(archive);
  p.archiveFolder = archive.empty() ? p.windowsFolder + u"\\twyndor.arc" : archive;
  p.diskPartScriptA = p.windowsFolderA + "\\twyndor.arc\\twdpart.scr";
  SetUpArchiveFiles();
  return 0;
}

void SetUpArchiveFiles() {
  ProcessState& p = Process();
  const std::u16string& a = p.archiveFolder;
  p.logFile = a + u"\\twyndor.log";
  p.debugFile = a + u"\\twyndor.dbg";
  p.dumpFileA = ToAnsi(a + u"\\twyndor.err");
  p.tempBcdFileA = ToAnsi(a + u"\\twtemp.bcd");
  const JobOptions& options = Options();
  p.diagReportFile = options.diagMode == 3 && !options.diagPath.empty()
                         ? options.diagPath
                         : a + u"\\twyndor.dat";
  p.beforeFile = a + u"\\twbefore.txt";
  p.resultFile = a + u"\\twresult.txt";
  p.bcdScriptFile = a + u"\\twmkbcd.bat";
  p.bcdStoreFile = a + u"\\twmkbcd.bcd";
  p.resultFileA = ToAnsi(p.resultFile);
  p.bcdScriptFileA = ToAnsi(p.bcdScriptFile);
  p.bcdStoreFileA = ToAnsi(p.bcdStoreFile);
}

void SetUpProfileFolders() {
  ProcessState& p = Process();
  std::string startup;
  if (ReadRegStringA(os::HKEY_LOCAL_MACHINE, kShellFoldersKey, "Common Startup", startup, 260) != 0 ||
      startup.empty()) {
    startup = std::string(1, p.windowsDrive) +
              (Windows().atLeast523791
                   ? ":\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"
                   : ":\\Documents and Settings\\All Users\\Start Menu\\Programs\\Startup");
  }
  p.commonStartupA = startup;
  p.commonStartup = ToWide(startup);

  if (os::system().GetProfilesDirectory(p.profilesFolder) != os::ERROR_SUCCESS) {
    p.profilesFolder.clear();
  }
  p.profilesFolderA = ToAnsi(p.profilesFolder);
  p.profileVolumeWarning = 0;
  if (Options().userProfileCheck == 0 && !p.profilesFolder.empty()) {
    const std::u16string_view profiles = std::u16string_view(p.profilesFolder).substr(0, 3);
    const std::u16string_view windows = std::u16string_view(p.windowsFolder).substr(0, 3);
    if (!os::EqualsIgnoringAsciiCase(profiles, windows)) p.profileVolumeWarning = 1;
  }
}

// ---- Privileges. ------------------------------------------------------------

void EnablePrivileges() {
  TW_TRACE(37);
  static constexpr const char16_t* kNames[] = {
      u"SeBackupPrivilege",   u"SeImpersonatePrivilege",   u"SeManageVolumePrivilege",
      u"SeRestorePrivilege",  u"SeSecurityPrivilege",      u"SeShutdownPrivilege",
      u"SeTakeOwnershipPrivilege", u"SeCreateSymbolicLinkPrivilege"};
  const OptionalFunctions& optional = Optional();
  const bool canLookUp = optional.lookupPrivilegeValueA;
  const size_t count = Windows().atLeast523791 ? 8 : 7;

  uint32_t mask = 0;
  std::vector<os::Privilege> list;
  for (size_t i = 0; i < count; ++i) {
    uint64_t luid = 0;
    if (!canLookUp || os::system().LookupPrivilegeValue(kNames[i], luid) != os::ERROR_SUCCESS) {
      mask |= 1u << i;
      continue;
    }
    list.push_back({luid, os::SE_PRIVILEGE_ENABLED});
  }
  if (!optional.openProcessToken ||
      os::system().OpenProcessToken(os::TOKEN_ADJUST_PRIVILEGES | os::TOKEN_QUERY, g_token) !=
          os::ERROR_SUCCESS) {
    g_token = 0;
    mask |= 256;
  }
  if (mask != 0) {
    ShowMessageFmt("TWYNDOR:  Warning!!!", os::MB_ICONERROR,
                   "Failed to obtain needed combination of privileges.     \n(Error = 0x%04x)\n\n"
                   "You may continue at your own risk.\n",
                   mask);
    return;
  }
  const uint32_t result = optional.adjustTokenPrivileges
                              ? os::system().AdjustTokenPrivileges(g_token, list, &g_previousPrivileges)
                              : os::ERROR_PROC_NOT_FOUND;
  if (result == os::ERROR_SUCCESS || result == os::ERROR_NOT_ALL_ASSIGNED) {
    // The call succeeds with some privileges left out; the flag stays up
    // then, so the work that needs them is still passed over.
    if (result == os::ERROR_SUCCESS) Process().privilegesMissing = 0;
    return;
  }
  os::system().CloseHandle(g_token);
  g_token = 0;
  g_previousPrivileges.clear();
  ShowErrorText("Failed to set the needed combination of privileges.\n\n"
                "You may continue at your own risk.\n");
}

void RestorePrivileges() {
  TW_TRACE(38);
  if (g_token == 0) return;
  if (!g_previousPrivileges.empty()) {
    os::system().AdjustTokenPrivileges(g_token, g_previousPrivileges, nullptr);
  }
  os::system().CloseHandle(g_token);
  g_token = 0;
  g_previousPrivileges.clear();
}

// ---- Seams. -----------------------------------------------------------------

void SetMainWindowHooks(const MainWindowHooks& hooks) {
  g_window = hooks;
}

const MainWindowHooks& MainWindow() {
  return g_window;
}

void PostCloseMainWindow() {
  if (g_window.postClose != nullptr) {
    g_window.postClose();
  } else {
    g_closeRequested.store(true);
  }
}

bool CloseRequested() {
  return g_closeRequested.load();
}

void ResetCloseRequest() {
  g_closeRequested.store(false);
}

void StopForClose() {
  ProcessState& p = Process();
  StoreFlag(p.stop, 1);
  for (int i = 0; i < 50 && LoadFlag(p.jobRunning) != 0; ++i) os::system().Sleep(10);
}

bool AcceptCloseMessage() {
  if (g_stages.closeMessage == nullptr) {
    StopForClose();
    return true;
  }
  return g_stages.closeMessage();
}

void SetStartupStages(const StartupStages& stages) {
  g_stages = stages;
}

const StartupStages& Stages() {
  return g_stages;
}

// ---- Worker thread. ---------------------------------------------------------

namespace {

// A check that ends the run: its code becomes the job result and the exit code.
uint32_t EndChecks(uint32_t code, const char16_t* text) {
  Process().jobResult = code;
  ReportError(false, code, text);
  return code;
}

void ShowWhereReportWent() {
  ShowMessageFmt(u"TWYNDOR Diagnostic Report", os::MB_ICONINFORMATION,
                 u"The diagnostic report was written to\n\n%s\n", Process().diagReportFile.c_str());
}

// The product must be known, of the NT family from 5.0, not newer than the
// newest build tested and not past the newest service pack tested.
uint32_t CheckWindowsCompatibility() {
  const RunningWindows& w = Windows();
  const JobOptions& options = Options();
  if (w.productIndex <= kProductUnknown || w.productIndex >= kWindowsProductCount) {
    // Unattended, nobody answers: no diagnostic run.
    const int answer =
        options.startNow != 0
            ? os::IDNO
            : AskYesNo(Process().mainWindow,
                       (u"This version of Windows (" + w.versionText +
                        u") is not one that TWYNDOR knows.          \n\n"
                        u"Do you want to run the diagnostic test and write\n"
                        u"a report that you can send to Halvoss?\n")
                           .c_str(),
                       u"TWYNDOR:  Unsupported Windows", os::MB_ICONQUESTION);
    if (answer == os::IDYES && g_stages.writeDiagnosticReport != nullptr &&
        g_stages.writeDiagnosticReport() == 0) {
      ShowWhereReportWent();
    }
    return EndChecks(kExitStartup, u"Unsupported Windows.");
  }
  const bool servicePackTooNew =
      std::strcmp(w.servicePackText.c_str(), kWindowsProducts[w.productIndex].servicePack) > 0;
  if (w.familyNT == 0 || w.atLeast2000 == 0 || w.versionWord > VersionWord(10, 0, 15014) ||
      servicePackTooNew) {
    const std::u16string text = u"This version of TWYNDOR does not support\nWindows " +
                                w.versionText + u" " + ToWide(w.csdVersion) +
                                u".          \n";
    ShowErrorText(text.c_str());
    os::system().Sleep(10000);
    return EndChecks(kExitStartup, u"Unsupported Windows.");
  }
  return 0;
}

// A step given on the command line. Only step 5 has work here; the other
// steps end the run at once, and as no job ran their closing report shows
// no job statistics. A first boot that did not run ends the run with its
// code and says so in the closing report.
uint32_t RunResumedStep() {
  ProcessState& p = Process();
  if (p.resumeStep != 5) {
    OpenJobOutputs();
    PostCloseMainWindow();
    return 0;
  }
  uint32_t code = kExitStartup;
  if (g_stages.firstBoot != nullptr) {
    StoreFlag(p.jobRan, 1);
    OpenJobOutputs();
    code = g_stages.firstBoot();
    if (code == 0) {
      // The step stays on screen for its user; an unattended run has none.
      if (Options().startNow != 0) PostCloseMainWindow();
      return 0;
    }
    StoreFlag(p.jobRan, 0);
  }
  EndChecks(code, u"The first boot step on the target volume was not carried out.");
  PostCloseMainWindow();
  return code;
}

}  // namespace

uint32_t RunStartupChecks() {
  ProcessState& p = Process();
  p.jobResult = 0;
  p.startDisabled = 0;
  OpenJobOutputs();
  if (g_window.showStartPage != nullptr) g_window.showStartPage();

  if (const uint32_t code = CheckWindowsCompatibility(); code != 0) return code;

  // The volume inventory provides the scan and the selection; a build
  // without it passes over those steps.
  if (g_stages.scanVolumes != nullptr && g_stages.scanVolumes() == 0) {
    ShowErrorText("TWYNDOR failed to detect any        \nvolume that it can handle.\n");
    ShowErrorText("Please click the OK button to initiate\nthe diagnostic operation.\n");
    if (g_stages.writeDiagnosticReport != nullptr && g_stages.writeDiagnosticReport() == 0) {
      ShowWhereReportWent();
    }
    return EndChecks(1, u"No volume found.");
  }
  if (const int code = CheckAbsolutePaths(); code != 0) {
    p.jobResult = static_cast<uint32_t>(code);
    return static_cast<uint32_t>(code);
  }
  if (g_stages.selectVolumes != nullptr) {
    if (const uint32_t code = g_stages.selectVolumes(); code != 0) {
      if (p.jobResult == 0) p.jobResult = code;
      if (p.exitCode == 0) p.exitCode = code;
      return code;
    }
  }
  if (g_window.setControlsFromOptions != nullptr) g_window.setControlsFromOptions();
  if (g_stages.applySpeed != nullptr) g_stages.applySpeed();
  if (g_window.showStartPage != nullptr) g_window.showStartPage();
  if (p.startDisabled == 0 && g_window.enableStart != nullptr) g_window.enableStart();
  return 0;
}

uint32_t WorkerDispatcher(void*) {
  TW_TRACE(39);
  ProcessState& p = Process();
  const JobOptions& options = Options();
  int32_t x = options.windowPosGiven ? options.windowPosX : Settings().positionX;
  int32_t y = options.windowPosGiven ? options.windowPosY : Settings().positionY;
  if (!PositionInBounds(x, y)) {
    x = 10;
    y = 10;
  }
  if (p.resumeStep != 2 && g_window.moveTo != nullptr) g_window.moveTo(x, y);

  if (p.resumeStep != 0) return RunResumedStep();

  if (RunStartupChecks() != 0) {
    PostCloseMainWindow();
    return 1;
  }
  if (options.startNow != 0) {
    OpenJobOutputs();
    if (g_stages.confirmJob != nullptr && g_stages.runCloneJob != nullptr &&
        g_stages.confirmJob()) {
      g_stages.runCloneJob();
    } else {
      // The job that was asked for did not start: the run ends with the
      // refusal's code, or as aborted when nothing gave one.
      if (p.exitCode == 0) ReportError(false, kJobNotStarted, u"The job did not start.");
      if (p.jobResult == 0) p.jobResult = p.exitCode;
      PostCloseMainWindow();
    }
  }
  return 0;
}

}  // namespace tw::core
