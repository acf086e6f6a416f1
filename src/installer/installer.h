// twyninst: the installer's logic without its window. The wizard (Win32
// only) calls in here with plain records; the host tests drive the same
// code against a simulated machine.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "platform/types.h"

namespace tw::installer {

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitOwnPathMissing = 1;
inline constexpr int kExitArgumentError = 34;
inline constexpr int kExitFatal = 36;

inline constexpr char16_t kInstallerMutexName[] = u"TWYNINST_Mutex";
inline constexpr char16_t kErrorTitle[] = u"TWYNDOR Installer Error";
inline constexpr char16_t kInstallerTitle[] = u"TWYNDOR Installer";

// "%d.%02d.%d%c" with an empty suffix, and the product text of the registry.
std::string DisplayVersion();
std::string ProductText();

// The release time every installed file gets (creation, access, write).
os::FileTime ReleaseFileTime();

// Paths formed at start-up, all 8-bit as the installer keeps them.
struct InstallerPaths {
  std::string installerFolder;    // where the payloads lie
  std::string windowsFolder;
  std::string executableFolder;   // Windows folder + "\\SYSTEM32"
  std::string programFile;
  std::string uninstallCommand;
  std::string iconReference;
  std::string helpFile;
  std::string iniFile;
  std::string archiveFolder;
  std::string programFilesFolder;
  std::string defaultInstallFolder;
  std::string userName;
  bool windows9x = false;
};

// The command line after the program name: the diagnostic mode (0, 1 or 3)
// and path, and the last argument error.
struct InstallerCommand {
  int diagnosticMode = 0;
  std::string diagnosticPath;
  std::u16string commandError;  // "Command argument error (%s)"
};
// 0, or 34 / 36 once the syntax box was shown.
int ParseInstallerCommandLine(std::u16string_view tail, InstallerCommand& command);

// Start-up without the window, in its order: the Windows folder and
// version, the installer's own path, the command line, the Windows folder's
// form, the program files folder, the user name and the paths of the table.
// 0, or the exit code once its fatal message was shown.
int StartUp(InstallerPaths& paths, InstallerCommand& command);

// The diagnostic text file: the /diag: path or twyndor.arc\twyndor.dat of
// the Windows folder. 0 when written (and said so), 1 when not.
std::string DiagnosticText();
int WriteDiagnosticFile(const InstallerPaths& paths, const InstallerCommand& command);

// What the options page holds when Next is pressed.
struct InstallChoices {
  std::string installFolder;
  bool forEveryone = true;   // 2810; false: "Install only for me" (2811)
  bool desktopIcon = true;   // 3317
};

// Next on the options page: the folder with every missing parent. 0, or 1
// after "Can't create the directory specified." was shown.
int CreateInstallFolder(const std::string& folder);

// The installation thread's steps, reporting each progress position (1..10)
// through progress. Errors are told to the user as they come; the steps go
// on. Returns the number of failures told.
int RunInstallation(const InstallerPaths& paths, const InstallChoices& choices,
                    const std::function<void(int position)>& progress);

// The installer's guards: the wizard's thread (#123) and the installation
// thread (#456). A processor fault or an exception that leaves body shows
// the trap message with that number, owned by the window, and the result is
// kExitFatal; otherwise the body's own result.
inline constexpr uint32_t kMainThreadTrap = 123;
inline constexpr uint32_t kInstallThreadTrap = 456;
using TrappedBody = int (*)(void* parameter);
int RunTrapped(uint32_t trap, TrappedBody body, void* parameter);

// The Finish button with "Launch TWYNDOR, now." checked: the program with
// /double, not waited for. 0 when started.
int LaunchProgram(const InstallerPaths& paths);

}  // namespace tw::installer
