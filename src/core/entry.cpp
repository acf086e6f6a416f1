#include "core/entry.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "core/ini_file.h"
#include "core/job_options.h"
#include "core/job_outputs_hook.h"
#include "core/process_state.h"
#include "core/runtime.h"
#include "core/settings_state.h"
#include "core/startup.h"
#include "core/trace.h"
#include "core/uninstall.h"
#include "core/windows_version.h"
#include "platform/platform.h"
#include "registry/hive_file.h"

namespace tw::core {

namespace {

constexpr char kProgramTitle[] = "TWYNDOR 64  Version 1.0.0";

constexpr char16_t kUnsupportedFamilyText[] =
    u"This version of TWYNDOR requires Windows XP or a newer\nversion of Windows.  The following "
    u"OSes are not supported.\n\n   Windows 95, 98, ME\n   Windows NT3x, NT4, 2000\n\nPleast "
    u"contact Halvoss for TWYNDOR 0.58.0 that supports\nWindows NT4 and Windows 2000.\n";
constexpr char16_t kInstallerRunningText[] =
    u"The TWYNDOR Installer is currently running.\nTWYNDOR cannot run while the Installer is "
    u"active.     \n";

// The console stand-in for the window: a close event ends the run as
// WM_CLOSE would.
int ConsoleClose(uint32_t ctrlType) {
  if (ctrlType != os::CTRL_C_EVENT && ctrlType != os::CTRL_CLOSE_EVENT &&
      ctrlType != os::CTRL_SHUTDOWN_EVENT && ctrlType != os::CTRL_LOGOFF_EVENT) {
    return 0;
  }
  const StartupStages& stages = Stages();
  const bool sessionEnds = ctrlType == os::CTRL_SHUTDOWN_EVENT || ctrlType == os::CTRL_LOGOFF_EVENT;
  if (sessionEnds && stages.queryEndSession != nullptr) {
    // A console cannot refuse the end of the session: whatever the answer,
    // the run closes after the question.
    stages.queryEndSession();
    PostCloseMainWindow();
  } else if (!sessionEnds && stages.userClose != nullptr) {
    stages.userClose();
  } else {
    PostCloseMainWindow();
  }
  // Windows ends the process as soon as the handler of a close, log-off or
  // shut-down event returns; holding it lets a closing run end first, with
  // its own exit code. The process may end under this wait, so it touches
  // no platform object (they go with the process's static records).
  if (ctrlType != os::CTRL_C_EVENT && CloseRequested()) {
    for (int i = 0; i < 500; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 1;
}

// The message loop of a run without a window: wait until a close is asked
// for, then let the worker see the stop and end.
void ConsoleMessageLoop(os::Handle worker) {
  os::system().SetConsoleCtrlHandler(ConsoleClose, true);
  for (;;) {
    while (!CloseRequested()) {
      // Once the worker has ended the wait returns at once: sleep instead,
      // unless the worker asked for the close as it ended.
      if (os::system().WaitForSingleObject(worker, 50) != os::WAIT_TIMEOUT && !CloseRequested())
        os::system().Sleep(50);
    }
    // The close request is this loop's WM_CLOSE; the job flow may ignore it
    // while its abort question is open.
    if (AcceptCloseMessage()) break;
    ResetCloseRequest();
  }
  os::system().WaitForSingleObject(worker, 500);
  os::system().SetConsoleCtrlHandler(ConsoleClose, false);
}

void ReleaseInstanceMutex() {
  ProcessState& p = Process();
  if (p.instanceMutex == 0) return;
  os::system().ReleaseMutex(p.instanceMutex);
  os::system().CloseHandle(p.instanceMutex);
  p.instanceMutex = 0;
}

// "Internal problem" when the instance mutex cannot be had; 0 when created.
uint32_t CreateInstanceMutex(bool& alreadyExisted) {
  alreadyExisted = false;
  ProcessState& p = Process();
  if (os::system().CreateMutex(kInstanceMutexName, true, p.instanceMutex, alreadyExisted) !=
      os::ERROR_SUCCESS) {
    p.instanceMutex = 0;
    ShowErrorText("Internal problem (Error number 1234)");
    return kExitInstance;
  }
  return 0;
}

// Steps 25 to 27: the end of every run that got past the window.
uint32_t EndRun() {
  if (Stages().debugNote != nullptr) {
    Stages().debugNote("------ End of the session ------------------\n");
  }
  CloseJobOutputs();
  registry::LoadedHive().CloseHive();
  RestorePrivileges();
  if (Options().stayAwake != 0) os::system().SetThreadExecutionState(os::ES_CONTINUOUS);
  ReleaseInstanceMutex();
  return RunExitCode();
}

uint32_t MainThreadBody(void*) {
  ProcessState& process = Process();
  process.mainThreadId = os::system().GetCurrentThreadId();
  // The log header and DateLastUsage show when this run began.
  MarkRunStart();

  ResolveOptionalFunctions();
  DetectRunningWindows();
  const RunningWindows& windows = Windows();
  if (windows.familyNT == 0 || windows.isNT4 != 0 || windows.isWin2000 != 0) {
    ReportError(true, kExitUnsupportedFamily, kUnsupportedFamilyText);
    return kExitUnsupportedFamily;
  }

  if (process.programTitle.empty()) process.programTitle = kProgramTitle;
  process.programFileA = FindProgramFile();
  {
    const size_t slash = process.programFileA.find_last_of('\\');
    const std::string folder =
        slash == std::string::npos ? std::string() : process.programFileA.substr(0, slash + 1);
    process.helpFileA = folder + "twyndor.chm";
    std::u16string wide;
    uint32_t attributes = 0;
    process.helpMissing =
        os::system().MultiByteToWideChar(os::CP_ACP, process.helpFileA, wide) != os::ERROR_SUCCESS ||
        os::files().GetFileAttributes(wide.c_str(), attributes) != os::ERROR_SUCCESS;
  }

  if (SetUpFolders() != 0) {
    ReportError(true, kExitStartup, u"Can't locate the \"Windows\" folder.");
    return kExitStartup;
  }

  // The saved settings only set defaults: their result is not acted on.
  LoadSavedLogLevel();
  ParseOptions(kSettingsPass);
  const int result = ParseOptions(kCommandLinePass);
  if (result == kParseSyntaxShown) return 0;
  if (result != kParseOk) {
    ReportError(true, kParseArgumentError, Options().commandError.c_str());
    return kParseArgumentError;
  }
  JobOptions& options = Options();

  bool alreadyExisted = false;
  if (options.uninstall != 0) {
    if (const uint32_t code = CreateInstanceMutex(alreadyExisted); code != 0) return code;
    SelfUninstall();
    ReleaseInstanceMutex();
    return 0;
  }

  EnsureFolder(process.archiveFolder, true);
  if (const uint32_t code = CreateInstanceMutex(alreadyExisted); code != 0) return code;
  os::system().GenerateConsoleCtrlEvent(os::CTRL_BREAK_EVENT, 0);
  SetUpArchiveFiles();
  os::files().SetCurrentDirectory(process.archiveFolder.c_str());

  if (alreadyExisted && options.allowSecondInstance == 0) {
    std::u16string title;
    os::system().MultiByteToWideChar(os::CP_ACP, process.programTitle, title);
    const os::Hwnd running = os::system().FindWindow(kMainWindowClass, title.c_str());
    if (running != 0) {
      os::ui().ShowWindow(running, os::SW_SHOWNORMAL);
      os::ui().ShowWindow(running, os::SW_RESTORE);
      os::system().SwitchToThisWindow(running, true);
    }
    ReportError(true, kExitStartup, u"TWYNDOR is currently running.   ");
    ReleaseInstanceMutex();
    return kExitInstance;
  }
  // The INI files belong to the copy that was there first.
  if (alreadyExisted) Ini().anotherCopyRunning = 1;

  {
    os::Handle installer = 0;
    bool installerExisted = false;
    const uint32_t error =
        os::system().CreateMutex(kInstallerMutexName, true, installer, installerExisted);
    uint32_t lastError = error;
    if (error == os::ERROR_SUCCESS) {
      lastError = installerExisted ? os::ERROR_ALREADY_EXISTS : os::ERROR_SUCCESS;
      os::system().ReleaseMutex(installer);
      os::system().CloseHandle(installer);
    }
    if ((lastError == os::ERROR_ALREADY_EXISTS || lastError == os::ERROR_ACCESS_DENIED) &&
        options.allowSecondInstance == 0) {
      ReportError(true, kExitStartup, kInstallerRunningText);
      ReleaseInstanceMutex();
      return kExitInstance;
    }
  }

  const MainWindowHooks& window = MainWindow();
  if (window.create != nullptr) {
    process.mainWindow = window.create();
    if (process.mainWindow == 0 ||
        (window.isWindow != nullptr && !window.isWindow(process.mainWindow))) {
      process.mainWindow = 0;
      ReportError(true, kExitStartup, u"TWYNDOR Window initialization failed.");
      ReleaseInstanceMutex();
      return kExitStartup;
    }
  }

  SetUpProfileFolders();
  if (options.diagMode == 0) {
    if (ReadIni(true) != 0 && options.startNow == 0) {
      os::ui().MessageBox(0,
                          u"The TWYNDOR.INI file is corrupt.\nThe contents will be fixed "
                          u"automatically.           \n",
                          kErrorTitleW, os::MB_ICONERROR | os::MB_SETFOREGROUND);
    }
    LoadSettings();
  }
  process.resumeStep = options.step;
  EnablePrivileges();

  if (options.diagMode != 0) {
    if (Stages().writeDiagnosticReport != nullptr) Stages().writeDiagnosticReport();
    return EndRun();
  }
  if (options.startNow != 0 && options.step == 0) options.step = 1;

  os::Handle worker = 0;
  if (os::system().CreateThread(GuardedThread<WorkerDispatcher, TrapType::WorkerDispatcher>,
                                nullptr, worker, nullptr) != os::ERROR_SUCCESS) {
    ReportError(true, kExitStartup, u"Can't create the TWYNDOR working thread.");
    ReleaseInstanceMutex();
    return kExitStartup;
  }
  os::system().SetThreadPriority(worker, os::THREAD_PRIORITY_ABOVE_NORMAL);

  if (window.messageLoop != nullptr) {
    os::ui().ShowWindow(process.mainWindow, os::SW_HIDE);
    window.messageLoop();
  } else {
    ConsoleMessageLoop(worker);
  }
  os::system().CloseHandle(worker);
  return EndRun();
}

}  // namespace

int ProgramMain() {
  return static_cast<int>(GuardMainThread(MainThreadBody, nullptr));
}

}  // namespace tw::core
