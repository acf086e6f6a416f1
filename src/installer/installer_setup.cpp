// The installer's start-up: versions, paths, command line, diagnostic file,
// and the guards of its two threads.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/job_options.h"
#include "core/process_state.h"
#include "core/runtime.h"
#include "core/startup.h"
#include "core/trace.h"
#include "core/windows_version.h"
#include "installer/installer.h"
#include "platform/guard.h"
#include "platform/platform.h"

namespace tw::installer {

namespace {

constexpr char16_t kSyntaxTitle[] = u"TWYNDOR Installer invocation error";
constexpr char16_t kSyntaxText[] =
    u"  TWYNDOR Installer Command Line Syntax\n================================       \n\n"
    u"  TWYN_INST  [ /help ] [ /? ]\t\t\t          \n\n"
    u"      /help      displays this message\n"
    u"      /?         displays this message\n";
constexpr size_t kUserNameChars = 127;
constexpr size_t kDiagnosticValues = 100;
constexpr uint32_t kDiagnosticBytes = 4096;

std::string Environment(const char16_t* name) {
  std::u16string value;
  if (os::system().GetEnvironmentVariable(name, value) != os::ERROR_SUCCESS) return {};
  return os::AnsiText(value);
}

void Fatal(const char16_t* text) {
  os::ui().MessageBox(core::Process().mainWindow, text, kErrorTitle, os::MB_ICONERROR | os::MB_TOPMOST);
}

void ShowSyntax(const std::u16string* token) {
  std::u16string text;
  if (token != nullptr) text = u"Invalid argument\n\n  " + *token + u"\n\n";
  text += kSyntaxText;
  os::ui().MessageBeep(os::MB_OK);
  os::ui().MessageBox(0, text.c_str(), kSyntaxTitle, os::MB_ICONERROR | os::MB_TOPMOST);
}

// Set by the trap handler on the faulting thread, read by its guard.
thread_local bool t_trapped = false;

void ShowTrap(uint32_t trap) {
  t_trapped = true;
  const std::u16string text = u"The TWYNDOR Installer generated an exception (#" +
                              os::Utf8ToUtf16(std::to_string(trap)) +
                              u")\nwhich was trapped by the built-in tracer feature.        \n\n"
                              u"Please report this problem to Halvoss.\n\n"
                              u"TWYNDOR Installer is now ending its session.\n";
  os::ui().MessageBox(core::Process().mainWindow, text.c_str(), kErrorTitle, os::MB_ICONERROR | os::MB_TOPMOST);
}

struct TrappedCall {
  uint32_t trap;
  TrappedBody body;
  void* parameter;
};

// The guard catches processor faults; an exception is caught here, inside it.
uint32_t CallTrapped(void* parameter) {
  const TrappedCall& call = *static_cast<const TrappedCall*>(parameter);
  try {
    return static_cast<uint32_t>(call.body(call.parameter));
  } catch (...) {
    ShowTrap(call.trap);
    return 0;
  }
}

std::u16string Lowered(std::u16string text) {
  for (char16_t& c : text) c = os::AsciiLower(c);
  return text;
}

// The values of one key as "%24s: %s\n": strings, expandable strings and
// multi-strings (their parts joined by blanks), empty ones skipped.
std::string ValueLines(const char16_t* key) {
  os::HKey opened = 0;
  if (os::registry().RegOpenKeyEx(os::HKEY_LOCAL_MACHINE, key, 0, os::KEY_READ, opened) != os::ERROR_SUCCESS) {
    return {};
  }
  std::string lines;
  for (uint32_t index = 0; index < kDiagnosticValues; ++index) {
    std::u16string name;
    uint32_t type = 0;
    std::vector<uint8_t> data(kDiagnosticBytes);
    uint32_t size = kDiagnosticBytes;
    const uint32_t status = os::registry().RegEnumValue(opened, index, name, &type, data.data(), &size);
    if (status == os::ERROR_NO_MORE_ITEMS) break;
    if (status != os::ERROR_SUCCESS) continue;
    if (type != os::REG_SZ && type != os::REG_EXPAND_SZ && type != os::REG_MULTI_SZ) continue;
    std::u16string text;
    for (uint32_t i = 0; i + 1 < size; i += 2) {
      const char16_t c = static_cast<char16_t>(data[i] | data[i + 1] << 8);
      text.push_back(c == 0 ? u' ' : c);
    }
    while (!text.empty() && text.back() == u' ') text.pop_back();
    if (name.empty() || text.empty()) continue;
    char line[kDiagnosticBytes * 2 + 64];
    std::snprintf(line, sizeof line, "%24s: %s\n", os::AnsiText(name).c_str(), os::AnsiText(text).c_str());
    lines += line;
  }
  os::registry().RegCloseKey(opened);
  return lines;
}

}  // namespace

std::string DisplayVersion() {
  char text[32];
  std::snprintf(text, sizeof text, "%d.%02d.%d", TW_VERSION_MAJOR, TW_VERSION_MINOR, TW_VERSION_PATCH);
  return text;
}

std::string ProductText() {
  return "Twyndor  ver " + DisplayVersion();
}

os::FileTime ReleaseFileTime() {
  os::SystemTime time;
  time.wYear = 2017;
  time.wMonth = 1;
  time.wDay = 20;
  time.wHour = 2;
  time.wMinute = 0;
  time.wSecond = 8;
  time.wMilliseconds = 8;
  os::FileTime fileTime = 0;
  os::SystemTimeToFileTime(time, fileTime);
  return fileTime;
}

int ParseInstallerCommandLine(std::u16string_view tail, InstallerCommand& command) {
  TW_TRACE(0);
  size_t i = 0;
  for (;;) {
    while (i < tail.size() && tail[i] == u' ') ++i;
    if (i >= tail.size()) break;
    std::u16string token;
    bool quoted = false;
    for (; i < tail.size(); ++i) {
      if (tail[i] == u'"') {
        quoted = !quoted;
        continue;
      }
      if (tail[i] == u' ' && !quoted) break;
      token.push_back(tail[i]);
    }
    if (token.starts_with(u"//")) break;
    const std::u16string t = Lowered(token);
    if (t.starts_with(u"/diag:") && token.size() > 6) {
      std::u16string full;
      if (os::files().GetFullPathName(token.substr(6).c_str(), full) != os::ERROR_SUCCESS) {
        command.commandError = u"Command argument error (" + token + u")";
        ShowSyntax(&token);
        return kExitArgumentError;
      }
      command.diagnosticMode = 3;
      command.diagnosticPath = os::AnsiText(full);
    } else if (t == u"/diag") {
      command.diagnosticMode = 1;
    } else if (t == u"/diag0") {
      command.diagnosticMode = 0;
    } else if (t == u"/double") {
    } else if (t == u"/?" || t == u"/help") {
      ShowSyntax(nullptr);
      return kExitFatal;
    } else {
      command.commandError = u"Command argument error (" + token + u")";
      ShowSyntax(&token);
      return kExitArgumentError;
    }
  }
  return 0;
}

int StartUp(InstallerPaths& paths, InstallerCommand& command) {
  TW_TRACE(0);
  std::u16string windows;
  os::system().GetWindowsDirectory(windows);
  paths.windowsFolder = os::AnsiText(windows);
  core::DetectRunningWindows();
  paths.windows9x = core::Windows().familyNT == 0;

  const std::string own = core::FindProgramFile();
  const size_t slash = own.find_last_of('\\');
  if (own.empty() || slash == std::string::npos) {
    Fatal(u"Fatal Error.\n\nProblems in a critical step in TWYNDOR Installer.      \nError #924");
    return kExitOwnPathMissing;
  }
  paths.installerFolder = own.substr(0, slash);

  const std::string line = os::AnsiText(os::system().GetCommandLine());
  const std::u16string tail = os::WideFromAnsi(std::string(core::CommandLineTail(line)));
  if (const int result = ParseInstallerCommandLine(tail, command); result != 0) {
    Fatal(u"Fatal Error.\n\nProblems in the system environment problem.      \nError #901");
    return result;
  }
  if (paths.windowsFolder.size() < 2 || paths.windowsFolder[1] != ':') {
    Fatal(u"Fatal Error.\n\nCan't locate the Windows system directory.       \nError #903");
    return kExitFatal;
  }

  paths.programFilesFolder = Environment(u"ProgramW6432");
  if (paths.programFilesFolder.empty()) paths.programFilesFolder = Environment(u"ProgramFiles");
  if (paths.programFilesFolder.empty()) {
    paths.programFilesFolder = paths.windowsFolder.substr(0, 2) + "\\Program Files";
  }
  paths.userName = Environment(u"USERNAME").substr(0, kUserNameChars);

  paths.executableFolder = paths.windowsFolder + (paths.windows9x ? "\\COMMAND" : "\\SYSTEM32");
  paths.programFile = paths.executableFolder + "\\twyndor.exe";
  paths.uninstallCommand = paths.programFile + " /uninst";
  paths.iconReference = paths.programFile + ",0";
  paths.helpFile = paths.executableFolder + "\\twyndor.chm";
  paths.iniFile = paths.windowsFolder + "\\twyndor.ini";
  paths.archiveFolder = paths.windowsFolder + "\\twyndor.arc";
  paths.defaultInstallFolder = paths.programFilesFolder + "\\TWYNDOR";
  return 0;
}

std::string DiagnosticText() {
  os::SystemTime now;
  os::system().GetLocalTime(now);
  char time[40];
  std::snprintf(time, sizeof time, "%04u-%02u-%02u %02u-%02u-%02u", now.wYear, now.wMonth, now.wDay,
                now.wHour, now.wMinute, now.wSecond);
  std::u16string locale;
  if (os::system().HasFunction("kernel32.dll", "GetSystemDefaultLocaleName")) {
    os::system().GetSystemDefaultLocaleName(locale);
  }
  os::OsVersionInfo version;
  os::system().GetVersionEx(version);
  char head[2048];
  std::snprintf(head, sizeof head,
                "=========== TWYNDOR and OS Version Information ==============================\n"
                "    Product Name and Ver: %s\n"
                "         Invocation Time: %s\n"
                "           System Locale: %s\n"
                "  Processor Architecture: %s\n"
                "   Windows  MajorVersion: %u\n"
                "            MinorVersion: %u\n"
                "             BuildNumber: %u\n"
                "              PlatformId: %u\n"
                "              CSDVersion: %s\n",
                ProductText().c_str(), time, os::AnsiText(locale).c_str(),
                Environment(u"PROCESSOR_ARCHITECTURE").c_str(), version.majorVersion,
                version.minorVersion, version.buildNumber, version.platformId,
                version.csdVersion.c_str());
  return std::string(head) +
         "\n=========== TWYNDOR Installation Data =======================================\n" +
         ValueLines(u"SOFTWARE\\Halvoss\\Twyndor") +
         "\n=========== HKLM/SOFTWARE/Microsoft/Windows NT/CurrentVersion ===============\n" +
         ValueLines(u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
}

int WriteDiagnosticFile(const InstallerPaths& paths, const InstallerCommand& command) {
  TW_TRACE(0);
  const std::string path = command.diagnosticMode == 3
                               ? command.diagnosticPath
                               : paths.windowsFolder + "\\twyndor.arc\\twyndor.dat";
  const std::u16string widePath = os::WideFromAnsi(path);
  // A fresh machine has no archive folder yet.
  core::EnsureFolder(widePath, false);
  const std::string text = DiagnosticText();
  os::Handle file = 0;
  bool written = false;
  if (os::files().CreateFile(widePath.c_str(), os::GENERIC_WRITE, 0, os::CREATE_ALWAYS,
                             os::FILE_ATTRIBUTE_NORMAL, file) == os::ERROR_SUCCESS) {
    uint32_t count = 0;
    written = os::files().WriteFile(file, text.data(), static_cast<uint32_t>(text.size()), count) ==
                  os::ERROR_SUCCESS &&
              count == text.size();
    os::system().CloseHandle(file);
  }
  if (!written) {
    core::ShowMessageFmt(kErrorTitle, os::MB_ICONERROR, u"Can't open the diagnostic output file  %s        ",
                         widePath.c_str());
    return 1;
  }
  core::ShowMessageFmt(u"TWYNDOR Diagnostics", os::MB_ICONINFORMATION,
                       u"The system diagnostics file was created at   \n%s  (a text file)\n",
                       widePath.c_str());
  return 0;
}

int RunTrapped(uint32_t trap, TrappedBody body, void* parameter) {
  t_trapped = false;
  TrappedCall call{trap, body, parameter};
  const uint32_t result = os::RunGuarded(CallTrapped, &call, trap, ShowTrap);
  const bool trapped = t_trapped;
  t_trapped = false;
  return trapped ? kExitFatal : static_cast<int>(result);
}

}  // namespace tw::installer
