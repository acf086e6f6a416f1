#include "core/uninstall.h"

#include <string>
#include <vector>

#include "core/ini_file.h"
#include "core/job_options.h"
#include "core/outside_commands.h"
#include "core/process_state.h"
#include "core/runtime.h"
#include "core/trace.h"
#include "platform/platform.h"

namespace tw::core {

namespace {

constexpr char16_t kTitle[] = u"TWYNDOR Uninstallation";
constexpr size_t kEnvironmentChars = 261;

std::u16string Wide(const std::string& text) {
  std::u16string wide;
  if (os::system().MultiByteToWideChar(os::CP_ACP, text, wide) != os::ERROR_SUCCESS) wide.clear();
  return wide;
}

bool EndsWithIgnoringCase(std::u16string_view text, std::u16string_view tail) {
  return text.size() >= tail.size() &&
         os::EqualsIgnoringAsciiCase(text.substr(text.size() - tail.size()), tail);
}

// Attributes to normal, then the deletion; a file that is not there or
// cannot go is passed over.
void DeleteQuietly(const std::u16string& path) {
  os::files().SetFileAttributes(path.c_str(), os::FILE_ATTRIBUTE_NORMAL);
  os::files().DeleteFile(path.c_str());
}

// A folder with everything in it, as far as it goes.
void DeleteFolderTree(const std::u16string& folder) {
  uint32_t attributes = 0;
  if (folder.empty() ||
      os::files().GetFileAttributes(folder.c_str(), attributes) != os::ERROR_SUCCESS ||
      (attributes & os::FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return;
  }
  os::Handle find = 0;
  os::FindData entry;
  if (os::files().FindFirstFile((folder + u"\\*").c_str(), find, entry) == os::ERROR_SUCCESS) {
    do {
      if (entry.cFileName == u"." || entry.cFileName == u"..") continue;
      const std::u16string path = folder + u"\\" + entry.cFileName;
      // A link to a folder goes by itself, never what it points to.
      if ((entry.dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY) != 0 &&
          (entry.dwFileAttributes & os::FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        DeleteFolderTree(path);
      } else if ((entry.dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY) != 0) {
        os::files().RemoveDirectory(path.c_str());
      } else {
        DeleteQuietly(path);
      }
    } while (os::files().FindNextFile(find, entry) == os::ERROR_SUCCESS);
    os::files().FindClose(find);
  }
  os::files().SetFileAttributes(folder.c_str(), os::FILE_ATTRIBUTE_NORMAL);
  os::files().RemoveDirectory(folder.c_str());
}

void DeleteProgramKeys() {
  os::Registry& registry = os::registry();
  registry.RegDeleteKey(os::HKEY_LOCAL_MACHINE,
                        u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Twyndor.exe");
  registry.RegDeleteKey(os::HKEY_LOCAL_MACHINE,
                        u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Twyndor");
  registry.RegDeleteKey(os::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvoss\\Twyndor");
  // The maker's key goes only when no other program of it is left.
  os::HKey maker = 0;
  bool empty = true;
  if (registry.RegOpenKeyEx(os::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvoss", 0, os::KEY_READ, maker) ==
      os::ERROR_SUCCESS) {
    std::u16string name;
    empty = registry.RegEnumKeyEx(maker, 0, name) == os::ERROR_NO_MORE_ITEMS;
    registry.RegCloseKey(maker);
  }
  if (empty) registry.RegDeleteKey(os::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvoss");
}

// A shell link whose target is the program file.
bool IsShortcutToProgram(const std::u16string& path) {
  std::u16string target;
  return EndsWithIgnoringCase(path, u".LNK") &&
         os::files().GetShellLinkTarget(path.c_str(), target) == os::ERROR_SUCCESS &&
         EndsWithIgnoringCase(target, u"\\TWYNDOR.EXE");
}

// The shortcuts to the program on the desktop named by one variable.
void DeleteDesktopShortcuts(const char16_t* variable) {
  std::u16string home;
  if (os::system().GetEnvironmentVariable(variable, home) != os::ERROR_SUCCESS || home.empty() ||
      home.size() > kEnvironmentChars) {
    return;
  }
  const std::u16string desktop = home + u"\\Desktop";
  os::Handle find = 0;
  os::FindData entry;
  if (os::files().FindFirstFile((desktop + u"\\*").c_str(), find, entry) != os::ERROR_SUCCESS) return;
  do {
    if ((entry.dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    const std::u16string path = desktop + u"\\" + entry.cFileName;
    if (IsShortcutToProgram(path)) DeleteQuietly(path);
  } while (os::files().FindNextFile(find, entry) == os::ERROR_SUCCESS);
  os::files().FindClose(find);
}

// ---- Which folders the uninstall may delete. ----------------------------------
// The [Uninstall] values are only text in a file: whatever they say, a drive
// root, a system folder or anything above one, and a folder without the
// installer's files in it are never deleted.

// The existing folder a full path "X:\\..." names, each component in the form
// and letter case the file system lists it (long names for short ones).
// Empty for anything else: relative paths, wildcards, ".", "..", names with
// trailing dots or blanks (which Windows strips to reach another folder),
// and paths through a link, whose target could be anywhere.
std::u16string ExistingFolderLongForm(std::u16string_view path) {
  if (path.size() < 3 || path[1] != u':' || path[2] != u'\\') return {};
  const char16_t letter = path[0];
  if (!((letter >= u'A' && letter <= u'Z') || (letter >= u'a' && letter <= u'z'))) return {};
  std::u16string folder{static_cast<char16_t>(letter & ~0x20), u':'};
  std::u16string_view rest = path.substr(3);
  while (!rest.empty() && rest.back() == u'\\') rest.remove_suffix(1);
  while (!rest.empty()) {
    const size_t cut = rest.find(u'\\');
    const std::u16string_view name = rest.substr(0, cut);
    rest = cut == std::u16string_view::npos ? std::u16string_view() : rest.substr(cut + 1);
    if (name.empty() || name.back() == u'.' || name.back() == u' ' ||
        name.find_first_of(u"*?/:") != std::u16string_view::npos) {
      return {};
    }
    os::Handle find = 0;
    os::FindData entry;
    const std::u16string next = folder + u"\\" + std::u16string(name);
    if (os::files().FindFirstFile(next.c_str(), find, entry) != os::ERROR_SUCCESS) return {};
    os::files().FindClose(find);
    if ((entry.dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (entry.dwFileAttributes & os::FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return {};
    }
    folder += u"\\" + entry.cFileName;
  }
  return folder;
}

// folder equals protectedFolder or lies above it.
bool IsAtOrAbove(const std::u16string& folder, std::u16string protectedFolder) {
  if (const std::u16string longForm = ExistingFolderLongForm(protectedFolder); !longForm.empty()) {
    protectedFolder = longForm;
  }
  while (!protectedFolder.empty() && protectedFolder.back() == u'\\') protectedFolder.pop_back();
  if (protectedFolder.size() < folder.size() ||
      !os::EqualsIgnoringAsciiCase(std::u16string_view(protectedFolder).substr(0, folder.size()), folder)) {
    return false;
  }
  return protectedFolder.size() == folder.size() || protectedFolder[folder.size()] == u'\\';
}

bool IsAtOrAboveASystemFolder(const std::u16string& folder) {
  const ProcessState& p = Process();
  std::vector<std::u16string> folders = {p.windowsFolder, p.systemFolder, p.archiveFolder,
                                         p.windowsFolder + u"\\twyndor.arc"};
  std::u16string value;
  if (os::system().GetProfilesDirectory(value) == os::ERROR_SUCCESS && !value.empty()) {
    folders.push_back(value);
  }
  for (const char16_t* variable : {u"ProgramFiles", u"ProgramFiles(x86)", u"ProgramW6432"}) {
    if (os::system().GetEnvironmentVariable(variable, value) == os::ERROR_SUCCESS && !value.empty()) {
      folders.push_back(value);
    }
  }
  for (const std::u16string& protectedFolder : folders) {
    if (!protectedFolder.empty() && IsAtOrAbove(folder, protectedFolder)) return true;
  }
  return false;
}

// The installer puts its release note into the install folder and links to
// the program into it and into the start-menu folder.
bool HoldsInstallersFiles(const std::u16string& folder) {
  uint32_t attributes = 0;
  if (os::files().GetFileAttributes((folder + u"\\readme.txt").c_str(), attributes) == os::ERROR_SUCCESS &&
      (attributes & os::FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return true;
  }
  os::Handle find = 0;
  os::FindData entry;
  if (os::files().FindFirstFile((folder + u"\\*.lnk").c_str(), find, entry) != os::ERROR_SUCCESS) return false;
  bool found = false;
  do {
    found = (entry.dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY) == 0 &&
            IsShortcutToProgram(folder + u"\\" + entry.cFileName);
  } while (!found && os::files().FindNextFile(find, entry) == os::ERROR_SUCCESS);
  os::files().FindClose(find);
  return found;
}

// ProgDir or UserDir of the INI, deleted with everything in it when it is
// one of the program's own folders.
void DeleteProgramFolder(const std::string& value) {
  if (value.empty()) return;
  const std::u16string folder = ExistingFolderLongForm(Wide(value));
  if (folder.empty() || folder.find(u'\\') == std::u16string::npos) return;
  if (IsAtOrAboveASystemFolder(folder) || !HoldsInstallersFiles(folder)) return;
  DeleteFolderTree(folder);
}

// The script that removes the program file once the process has ended,
// then itself. Paths are quoted: the program folder usually has a blank.
void StartDelayedDeletion() {
  std::u16string temp;
  if (os::system().GetEnvironmentVariable(u"TMP", temp) != os::ERROR_SUCCESS || temp.empty() ||
      temp.size() > kEnvironmentChars) {
    return;
  }
  std::string tempA;
  if (os::system().WideCharToMultiByte(os::CP_ACP, temp, tempA) != os::ERROR_SUCCESS) return;
  const ProcessState& p = Process();
  const std::string script = tempA + "\\twyndor_uninstall.bat";
  // Systems without choice.exe (XP, Wine) wait with ping: 121 echoes one
  // second apart.
  uint32_t attributes = 0;
  const bool haveChoice =
      os::files().GetFileAttributes((p.systemFolder + u"\\choice.exe").c_str(), attributes) ==
          os::ERROR_SUCCESS &&
      (attributes & os::FILE_ATTRIBUTE_DIRECTORY) == 0;
  const std::string wait = haveChoice ? "\\system32\\choice.exe /n /t 120 /d y >nul\n"
                                      : "\\system32\\ping.exe -n 121 127.0.0.1 >nul\n";
  const std::string text = "@echo off\n" + p.windowsFolderA + wait +
                           "del \"" + p.programFileA + "\"\n"
                           "start /b " + p.windowsFolderA + "\\system32\\cmd.exe /c del \"" +
                           script + "\" >nul ; exit >nul\n";
  os::Handle file = 0;
  if (os::files().CreateFile(Wide(script).c_str(), os::GENERIC_WRITE, 0, os::CREATE_ALWAYS,
                             os::FILE_ATTRIBUTE_NORMAL, file) != os::ERROR_SUCCESS) {
    return;
  }
  uint32_t written = 0;
  const uint32_t error =
      os::files().WriteFile(file, text.data(), static_cast<uint32_t>(text.size()), written);
  os::system().CloseHandle(file);
  if (error != os::ERROR_SUCCESS || written != text.size()) return;
  RunSystemProgram("cmd.exe", "/c \"\"" + script + "\" > nul\"", 1);
}

}  // namespace

int SelfUninstall() {
  TW_TRACE(40);
  JobOptions& options = Options();
  if (options.keepArchive == 0) {
    if (AskYesNo(0,
                 u"TWYNDOR is about to uninstall itself from this computer.          \n\n"
                 u"Are you sure you want to proceed with uninstallation?",
                 kTitle, os::MB_DEFBUTTON2) != os::IDYES) {
      return 1;
    }
    const int keepPoints = AskYesNo(
        0,
        u"TWYNDOR has created registry restore points that allow          \n"
        u"you to restore a previous system registry setting\n"
        u"(that can be used by TWYNDOR of future installation).\n\n"
        u"Do you want to delete TWYNDOR's restore point data?",
        kTitle, os::MB_DEFBUTTON2);
    options.keepArchive = keepPoints == os::IDYES ? 0 : 1;
  }

  // A corrupt INI may say anything: none of its folders is acted on.
  const bool iniSound = ReadIni(false) == 0;
  const IniState& ini = Ini();
  const ProcessState& p = Process();
  if (iniSound && !ini.execDir.empty()) {
    DeleteQuietly(Wide(ini.execDir + "\\twyndor.exe"));
    DeleteQuietly(Wide(ini.execDir + "\\twyndor.chm"));
  }
  DeleteQuietly(p.windowsFolder + u"\\twyndor.ini");
  if (iniSound) {
    DeleteProgramFolder(ini.progDir);
    DeleteProgramFolder(ini.userDir);
  }

  if (options.keepArchive == 0) {
    DeleteFolderTree(p.windowsFolder + u"\\twyndor.arc");
    DeleteProgramKeys();
    DeleteDesktopShortcuts(u"PUBLIC");
    DeleteDesktopShortcuts(u"USERPROFILE");
  }
  if (options.keepArchive == 3) return 0;

  StartDelayedDeletion();
  ShowMessageFmt(kTitle, os::MB_ICONINFORMATION,
                 u"TWYNDOR was successfully             \nuninstalled from this computer.\n");
  return 0;
}

}  // namespace tw::core
