// The installation thread: earlier installation out, payloads in, links,
// registry values, the pending-rename clean-up and the first INI file.
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/ini_file.h"
#include "core/process_state.h"
#include "core/runtime.h"
#include "core/settings.h"
#include "core/startup.h"
#include "core/trace.h"
#include "core/windows_version.h"
#include "installer/installer.h"
#include "platform/platform.h"

namespace tw::installer {

namespace {

// Takes the payload files lying in the installer folder to a working installation, with progress
// told as positions 1 to 10 through a callback. RunInstallation calls the helpers in a fixed
// order: the old uninstaller must finish its work before new files arrive, and the payloads are
// copied before links and registry values point at them. The start-menu folder that MakeShortcuts
// returns goes on into both the registry values and the INI text. A failed payload, rename list or
// INI file is told to the user where it happens and counted, and the later steps still run.
// CreateInstallFolder and LaunchProgram are entry points of their own, which RunInstallation does
// not call.
constexpr char kProgramKey[] = "SOFTWARE\\Halvoss\\Twyndor";
constexpr char kAppPathsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Twyndor.exe";
constexpr char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Twyndor";
constexpr char16_t kShellFoldersKey[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr char16_t kSessionManagerKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr char16_t kPendingRenames[] = u"PendingFileRenameOperations";
// A list longer than this is not read; DropPendingDeletionOfProgram then gives 1 and leaves the
// list as it is.
constexpr uint32_t kPendingRenamesBytes = 409600;
// Shared by the payload copies and the INI write. With one second between attempts, a file that
// keeps failing costs about two seconds of waiting.
constexpr int kAttempts = 3;
// One poll sleeps for 1 ms, so the wait lasts at least about 6 seconds. Where the system timer
// ticks every 15.6 ms, the same 6000 polls take about 94 seconds.
constexpr int kUninstallPolls = 6000;
constexpr size_t kValueChars = 4096;

// The format must hold exactly one %s, which receives the path as wide text.
void TellError(const char16_t* format, const std::string& path) {
  core::ShowMessageFmt(kErrorTitle, os::MB_ICONERROR, format, os::WideFromAnsi(path).c_str());
}

// The code is the installer's own number for the file, not a system error.
void TellFailedFile(const std::string& path, int code) {
  const std::u16string text = u"Failed to create file: " + os::WideFromAnsi(path) + u"      \n\nError code = " +
                              os::WideFromAnsi(std::to_string(code)) + u"\n";
  // The finished text goes in as an argument, so a percent sign in the path is not read as a
  // format.
  core::ShowMessageFmt(kErrorTitle, os::MB_ICONERROR, u"%s", text.c_str());
}

// A path whose attributes cannot be read gives false here and in IsFolder too, so one is not the
// negation of the other.
bool IsFile(const std::u16string& path) {
  uint32_t attributes = 0;
  return os::files().GetFileAttributes(path.c_str(), attributes) == os::ERROR_SUCCESS &&
         (attributes & os::FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsFolder(const std::u16string& path) {
  uint32_t attributes = 0;
  return os::files().GetFileAttributes(path.c_str(), attributes) == os::ERROR_SUCCESS &&
         (attributes & os::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The release time on a file; read-only, hidden and system are lifted for
// the change and put back.
void StampReleaseTime(const std::u16string& path) {
  uint32_t attributes = 0;
  // Stamping is best effort: a failure here or at the open below is not reported, and the callers
  // still count the file as installed.
  if (os::files().GetFileAttributes(path.c_str(), attributes) != os::ERROR_SUCCESS) return;
  constexpr uint32_t kGuarded =
      os::FILE_ATTRIBUTE_READONLY | os::FILE_ATTRIBUTE_HIDDEN | os::FILE_ATTRIBUTE_SYSTEM;
  if (attributes & kGuarded) os::files().SetFileAttributes(path.c_str(), attributes & ~kGuarded);
  os::Handle file = 0;
  if (os::files().CreateFile(path.c_str(), os::FILE_WRITE_ATTRIBUTES, 0, os::OPEN_EXISTING,
                             os::FILE_ATTRIBUTE_NORMAL, file) == os::ERROR_SUCCESS) {
    const os::FileTime time = ReleaseFileTime();
    os::files().SetFileTime(file, &time, &time, &time);
    os::system().CloseHandle(file);
  }
  // Runs even when the open failed, so the file does not lose its attributes for good.
  if (attributes & kGuarded) os::files().SetFileAttributes(path.c_str(), attributes);
}

// ---- Step 2: the earlier installation's own uninstall, archive kept. ----------

void RemoveEarlierInstallation() {
  // Nothing is reported back from this step. Without a recorded command, a command interpreter or
  // a started process it simply returns, and the new files go over whatever is there.
  std::string command;
  if (core::ReadRegStringA(os::HKEY_LOCAL_MACHINE, kUninstallKey, "UninstallString", command,
                           kValueChars) != 0 ||
      command.empty()) {
    return;
  }
  std::u16string comSpec;
  if (os::system().GetEnvironmentVariable(u"ComSpec", comSpec) != os::ERROR_SUCCESS || comSpec.empty()) {
    return;
  }
  // The command goes through the command interpreter because "> nul" is shell syntax that
  // CreateProcess does not understand. The stored command is put in as it was read, with whatever
  // quotes it has.
  const std::u16string line = u"\"" + comSpec + u"\" /c " + os::WideFromAnsi(command) + u" /karc > nul";
  os::Handle process = 0;
  if (os::system().CreateProcess(comSpec.c_str(), line, os::CREATE_NO_WINDOW, os::SW_HIDE, process) !=
      os::ERROR_SUCCESS) {
    return;
  }
  // The wait is bounded so that a hanging uninstaller cannot block the installation. When the
  // polls run out, the process is left running and only its handle is closed.
  for (int poll = 0; poll < kUninstallPolls; ++poll) {
    uint32_t code = 0;
    if (os::system().GetExitCodeProcess(process, code) != os::ERROR_SUCCESS || code != os::STILL_ACTIVE) {
      break;
    }
    os::system().Sleep(1);
  }
  os::system().CloseHandle(process);
}

// ---- Step 3: the earlier program under its versioned name. --------------------

void KeepEarlierProgram(const InstallerPaths& paths) {
  const std::u16string program = os::WideFromAnsi(paths.programFile);
  if (!IsFile(program)) return;
  std::string version;
  core::ReadFileVersion(program.c_str(), version);
  std::string digits;
  for (const char c : version.substr(0, 15)) {
    if (c >= '0' && c <= '9') digits += c;
  }
  const std::u16string kept = os::WideFromAnsi(paths.executableFolder + "\\twyndor." + digits + ".exe");
  // An earlier copy of the same version may be read-only, which would stop the deletion. The
  // deletion is needed because MoveFileEx without flags does not replace an existing file.
  os::files().SetFileAttributes(kept.c_str(), os::FILE_ATTRIBUTE_NORMAL);
  os::files().DeleteFile(kept.c_str());
  os::files().MoveFileEx(program.c_str(), kept.c_str(), 0);
}

// ---- Step 4: the payloads. ------------------------------------------------------

struct Payload {
  const char* name;
  std::string target;
  // Shown to the user when all the attempts have failed.
  int errorCode;
};

// 0, or 1 after the failure was told.
int InstallPayload(const InstallerPaths& paths, const Payload& payload) {
  const std::string source = paths.installerFolder + "\\" + payload.name;
  // A missing source is told at once, without retries and before the target is touched.
  if (!IsFile(os::WideFromAnsi(source))) {
    TellError(u"Cannot locate a critical file: %s     \n", source);
    return 1;
  }
  const std::u16string from = os::WideFromAnsi(source);
  const std::u16string to = os::WideFromAnsi(payload.target);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) os::system().Sleep(1000);
    // The path names a file here; the calls that pass a folder itself give true. The result is not
    // checked, since a folder that could not be made shows up as a failed copy.
    core::EnsureFolder(to, false);
    // CopyFileEx refuses to overwrite a read-only or hidden file, so the attributes of an earlier
    // one are cleared first.
    os::files().SetFileAttributes(to.c_str(), os::FILE_ATTRIBUTE_NORMAL);
    if (os::files().CopyFileEx(from.c_str(), to.c_str(), nullptr, nullptr, nullptr, 0) ==
        os::ERROR_SUCCESS) {
      StampReleaseTime(to);
      return 0;
    }
    // Clears away a partial copy, before the next attempt and also after the last one.
    os::files().DeleteFile(to.c_str());
  }
  TellFailedFile(payload.target, payload.errorCode);
  return 1;
}

// ---- Step 5: the shortcuts. ----------------------------------------------------

struct Link {
  const char16_t* name;
  std::string target;
  const char16_t* arguments;
  const char16_t* description;
};

// A shortcut that cannot be made is neither told nor counted.
void MakeLink(const std::string& folder, const Link& link) {
  os::ShellLinkFields fields;
  fields.target = os::WideFromAnsi(link.target);
  fields.arguments = link.arguments;
  fields.description = link.description;
  fields.showCommand = os::SW_SHOWNORMAL;
  os::files().CreateShellLink((os::WideFromAnsi(folder) + u"\\" + link.name).c_str(), fields);
}

// An empty result means the folder is not known, and MakeShortcuts then skips the links meant for
// it. Root and value name must match: the "Common" names go with HKEY_LOCAL_MACHINE, the plain
// ones with HKEY_CURRENT_USER.
std::string ShellFolder(os::HKey root, const char16_t* value) {
  std::u16string folder;
  if (core::ReadRegStringW(root, kShellFoldersKey, value, folder, kValueChars) != 0) return {};
  return os::AnsiText(folder);
}

// The start-menu folder made ("%s\\TWYNDOR"), empty when none.
std::string MakeShortcuts(const InstallerPaths& paths, const InstallChoices& choices) {
  const std::string releaseNote = choices.installFolder + "\\readme.txt";
  const Link links[] = {
      {u"twyndor.exe.lnk", paths.programFile, u"", u"TWYNDOR Program File"},
      {u"twyndor.chm.lnk", paths.helpFile, u"", u"TWYNDOR Help File"},
      {u"uninstall twyndor.lnk", paths.programFile, u"/uninst", u"TWYNDOR Uninstaller"},
      {u"readme.txt.lnk", releaseNote, u"", u"TWYNDOR Release Note"},
  };
  // The fourth link is left out here because readme.txt itself lies in this folder.
  for (int i = 0; i < 3; ++i) MakeLink(choices.installFolder, links[i]);

  // On Windows 9x the personal folders are used even when the installation is for everyone.
  const bool personal = paths.windows9x || !choices.forEveryone;
  const os::HKey root = personal ? os::HKEY_CURRENT_USER : os::HKEY_LOCAL_MACHINE;
  const std::string programs = ShellFolder(root, personal ? u"Programs" : u"Common Programs");
  const std::string desktop = ShellFolder(root, personal ? u"Desktop" : u"Common Desktop");
  std::string startMenu;
  if (!programs.empty()) {
    startMenu = programs + "\\TWYNDOR";
    if (core::EnsureFolder(os::WideFromAnsi(startMenu), true) == 0) {
      for (const Link& link : links) MakeLink(startMenu, link);
    } else {
      // Cleared so that the registry and the INI file do not name a folder that was not made.
      startMenu.clear();
    }
  }
  // The desktop folder must already exist, while the start-menu folder above is created when
  // needed.
  if (choices.desktopIcon && !desktop.empty() && IsFolder(os::WideFromAnsi(desktop))) MakeLink(desktop, links[0]);
  return startMenu;
}

// ---- Step 6: the registry values. ----------------------------------------------

void WriteValue(const char* key, const char* value, const std::string& data) {
  // No outcome reaches the caller, so registry writes do not add to the failure count of
  // RunInstallation.
  core::WriteRegStringA(key, value, data);
}

// Missing, empty or not a string.
void WriteValueWhenAbsent(const char* key, const char* value, const std::string& data) {
  std::string present;
  if (core::ReadRegStringA(os::HKEY_LOCAL_MACHINE, key, value, present, kValueChars) == 0 &&
      !present.empty()) {
    return;
  }
  WriteValue(key, value, data);
}

// The leading decimal number of the previous Status ("%d"), 0 when there is none.
int PreviousStatus() {
  std::string text;
  if (core::ReadRegStringA(os::HKEY_LOCAL_MACHINE, kProgramKey, "Status", text, kValueChars) != 0) {
    return 0;
  }
  int status = 0;
  // Text after the number is ignored: "12 abc" gives 12, "abc" gives 0.
  return std::sscanf(text.c_str(), "%d", &status) == 1 ? status : 0;
}

std::string Today() {
  os::SystemTime now;
  os::system().GetLocalTime(now);
  char date[16];
  std::snprintf(date, sizeof date, "%04u-%02u-%02u", now.wYear, now.wMonth, now.wDay);
  return date;
}

void WriteRegistryValues(const InstallerPaths& paths, const InstallChoices& choices,
                         const std::string& startMenu) {
  // Read once, so that both dates agree even when midnight passes during the writes.
  const std::string today = Today();
  WriteValue(kProgramKey, "Version", ProductText());
  WriteValue(kProgramKey, "UninstallString", paths.uninstallCommand);
  // Position, DefaultLogValue and DefaultRestorePoint keep what an earlier installation left;
  // their defaults serve only a first one.
  WriteValueWhenAbsent(kProgramKey, "Position", "10,10");
  WriteValue(kProgramKey, "ArchiveLocation", paths.archiveFolder);
  WriteValue(kProgramKey, "ExecutableLocation", paths.executableFolder);
  WriteValue(kProgramKey, "InstallLocation", choices.installFolder);
  WriteValue(kProgramKey, "UserDirLocation", startMenu);
  WriteValue(kProgramKey, "DateInstalled", today);
  WriteValue(kProgramKey, "DateLastUsage", today);
  WriteValueWhenAbsent(kProgramKey, "DefaultLogValue", "8");
  WriteValueWhenAbsent(kProgramKey, "DefaultRestorePoint", "7,4,12,5");
  // Carries the old number over but drops text behind it; without an earlier Status the value
  // becomes "0".
  WriteValue(kProgramKey, "Status", std::to_string(PreviousStatus()));

  // The empty value name is the key's default value, where Windows looks up the full path of the
  // program.
  WriteValue(kAppPathsKey, "", paths.programFile);
  WriteValue(kAppPathsKey, "Path", paths.executableFolder);

  WriteValue(kUninstallKey, "DisplayName", ProductText());
  WriteValue(kUninstallKey, "DisplayIcon", paths.iconReference);
  WriteValue(kUninstallKey, "DisplayVersion", DisplayVersion());
  WriteValue(kUninstallKey, "Publisher", "Halvoss");
  // RemoveEarlierInstallation of a later run reads this value to find the command to start.
  WriteValue(kUninstallKey, "UninstallString", paths.uninstallCommand);
  WriteValue(kUninstallKey, "HelpLink", paths.helpFile);
  WriteValue(kUninstallKey, "InstallLocation", choices.installFolder);
}

// ---- Step 7: a deletion of the program file left for the next reboot. ----------

// The pairs of the list (source, target), read from a multi-string.
std::vector<std::u16string> MultiStrings(const std::vector<uint8_t>& data) {
  std::vector<std::u16string> strings;
  std::u16string current;
  // Characters are put together from two bytes, low byte first; a single odd byte at the end is
  // ignored.
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    if (c != 0) {
      current.push_back(c);
      continue;
    }
    strings.push_back(current);
    current.clear();
  }
  // Keeps a last string that lacks its closing zero.
  if (!current.empty()) strings.push_back(current);
  // A multi-string ends with an empty string; an empty target inside stays.
  while (strings.size() % 2 != 0 && !strings.empty() && strings.back().empty()) strings.pop_back();
  // A lone deletion of "x" is read as "x", "", "": three strings, so one empty string is dropped
  // and the pair "x", "" remains. With an even count nothing is dropped.
  return strings;
}

// 0, or 1 when the list could not be read or written back.
int DropPendingDeletionOfProgram(const InstallerPaths& paths) {
  os::HKey key = 0;
  if (os::registry().RegOpenKeyEx(os::HKEY_LOCAL_MACHINE, kSessionManagerKey, 0,
                                  os::KEY_READ | os::KEY_SET_VALUE, key) != os::ERROR_SUCCESS) {
    // A key that cannot be opened counts as nothing to do, not as a failure.
    return 0;
  }
  uint32_t type = 0;
  uint32_t size = 0;
  int result = 0;
  // The first query passes no buffer and only asks for type and size. A missing value or one of
  // another type leaves the result at 0.
  if (os::registry().RegQueryValueEx(key, kPendingRenames, &type, nullptr, &size) == os::ERROR_SUCCESS &&
      type == os::REG_MULTI_SZ) {
    std::vector<uint8_t> data(size);
    if (size > kPendingRenamesBytes ||
        os::registry().RegQueryValueEx(key, kPendingRenames, &type, data.data(), &size) != os::ERROR_SUCCESS) {
      result = 1;
    } else {
      const std::vector<std::u16string> strings = MultiStrings(data);
      const std::u16string program = u"\\??\\" + os::WideFromAnsi(paths.programFile);
      std::vector<std::u16string> kept;
      bool dropped = false;
      for (size_t i = 0; i + 1 < strings.size(); i += 2) {
        // An empty target stands for a deletion. A rename of the program file to another name has
        // a target and is kept.
        if (os::EqualsIgnoringAsciiCase(strings[i], program) && strings[i + 1].empty()) {
          dropped = true;
          continue;
        }
        kept.push_back(strings[i]);
        kept.push_back(strings[i + 1]);
      }
      // Stored back: left in the list, the deletion would take the program
      // just installed away at the next reboot.
      if (dropped && kept.empty()) {
        // With no pair left the value itself is removed rather than stored as an empty list.
        if (os::registry().RegDeleteValue(key, kPendingRenames) != os::ERROR_SUCCESS) result = 1;
      } else if (dropped) {
        // Reached only when a pair was dropped; otherwise the stored list is not rewritten.
        // Strings end with a two-byte zero and the list with one more, so the pair "ab", "" takes
        // 4 + 2 + 2 + 2 = 10 bytes.
        std::vector<uint8_t> out;
        for (const std::u16string& s : kept) {
          for (const char16_t c : s) {
            out.push_back(static_cast<uint8_t>(c));
            out.push_back(static_cast<uint8_t>(c >> 8));
          }
          out.push_back(0);
          out.push_back(0);
        }
        out.push_back(0);
        out.push_back(0);
        if (os::registry().RegSetValueEx(key, kPendingRenames, os::REG_MULTI_SZ, out.data(),
                                         static_cast<uint32_t>(out.size())) != os::ERROR_SUCCESS) {
          result = 1;
        }
      }
    }
  }
  os::registry().RegCloseKey(key);
  return result;
}

// ---- Step 8: the first INI file. ---------------------------------------------

std::string InitialIniText(const InstallerPaths& paths, const InstallChoices& choices,
                           const std::string& startMenu) {
  std::string text = "[Twyndor]\r\nStep=0\r\nPosition=10,10\r\n\r\n[Uninstall]\r\n";
  text += "ExecDir=" + paths.executableFolder + "\r\nProgDir=" + choices.installFolder +
          "\r\nUserDir=" + startMenu + "\r\n\r\n";
  char check[32];
  // The checksum covers all the text before the AccessCheck line, so further lines must be added
  // to the text above this call. The line takes 24 characters, which fits the buffer with its
  // closing zero.
  std::snprintf(check, sizeof check, "AccessCheck=0x%08x\r\n", core::IniChecksum(text.data(), text.size()));
  return text + check;
}

bool WriteNewFile(const std::u16string& path, const std::string& text) {
  os::Handle file = 0;
  // CREATE_ALWAYS empties an existing file, so a retry does not append to a half-written one.
  if (os::files().CreateFile(path.c_str(), os::GENERIC_WRITE, 0, os::CREATE_ALWAYS,
                             os::FILE_ATTRIBUTE_NORMAL, file) != os::ERROR_SUCCESS) {
    return false;
  }
  uint32_t written = 0;
  const uint32_t error =
      os::files().WriteFile(file, text.data(), static_cast<uint32_t>(text.size()), written);
  os::system().CloseHandle(file);
  // A write that ends early without an error also counts as failed.
  return error == os::ERROR_SUCCESS && written == text.size();
}

int WriteInitialIni(const InstallerPaths& paths, const std::string& text) {
  const std::u16string path = os::WideFromAnsi(paths.iniFile);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) os::system().Sleep(1000);
    if (WriteNewFile(path, text)) {
      StampReleaseTime(path);
      return 0;
    }
  }
  TellFailedFile(paths.iniFile, 936);
  TellFailedFile(paths.iniFile, 941);
  return 1;
}

}  // namespace

// An empty folder name is refused with the same message as a folder that cannot be made. Gives 0
// on success and 1 after the message.
int CreateInstallFolder(const std::string& folder) {
  if (!folder.empty() && core::EnsureFolder(os::WideFromAnsi(folder), true) == 0) return 0;
  core::ShowMessageFmt(kInstallerTitle, os::MB_ICONERROR,
                       u"Can't create the directory specified.          \n     %s        \n",
                       os::WideFromAnsi(folder).c_str());
  return 1;
}

// Returns the number of failures, 0 when all the counted steps worked and at most 6: four
// payloads, the rename list and the INI file. It blocks through its sleeps and waits, and it calls
// progress on its own thread; progress must hold a function, since calling an empty one throws.
int RunInstallation(const InstallerPaths& paths, const InstallChoices& choices,
                    const std::function<void(int position)>& progress) {
  TW_TRACE(0);
  int failures = 0;
  progress(1);
  // Run later, the old uninstaller could take away files that were just installed.
  RemoveEarlierInstallation();
  progress(2);
  os::system().Sleep(1000);
  KeepEarlierProgram(paths);
  progress(3);

  const Payload payloads[] = {
      {"twyn_64x.tmp", paths.programFile, 937},
      {"twyn_chm.tmp", paths.helpFile, 938},
      {"twyn_txt.tmp", choices.installFolder + "\\readme.txt", 939},
      {"twyn_32x.tmp", choices.installFolder + "\\twyn_alt.bin", 940},
  };
  // The four payloads report positions 4 to 7, and the fixed 8 below follows on. Another payload
  // would report 8 as well, so the later numbers would have to move.
  int position = 4;
  for (const Payload& payload : payloads) {
    failures += InstallPayload(paths, payload);
    progress(position++);
  }

  const std::string startMenu = MakeShortcuts(paths, choices);
  WriteRegistryValues(paths, choices, startMenu);

  // The failure is counted, but the INI file is still written afterwards.
  if (DropPendingDeletionOfProgram(paths) != 0) {
    core::ShowMessageFmt(kErrorTitle, os::MB_ICONERROR, u"%s",
                         u"Please reboot your computer before installing TWYNDOR.\n");
    ++failures;
  }
  progress(8);
  failures += WriteInitialIni(paths, InitialIniText(paths, choices, startMenu));
  progress(9);
  progress(10);
  os::system().Sleep(500);
  return failures;
}

int LaunchProgram(const InstallerPaths& paths) {
  const std::u16string program = os::WideFromAnsi(paths.programFile);
  os::Handle process = 0;
  // The quotes keep a program path with spaces together as the first argument.
  if (os::system().CreateProcess(program.c_str(), u"\"" + program + u"\" /double", 0, os::SW_SHOWNORMAL,
                                 process) != os::ERROR_SUCCESS) {
    return 1;
  }
  // Closing the handle does not end the program; it runs on, and its exit code is not waited for.
  os::system().CloseHandle(process);
  return 0;
}

}  // namespace tw::installer
