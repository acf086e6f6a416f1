#include "core/uninstall.h"

#include <string>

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
  TW_TRACE(191);
  std::u16string wide;
  if (os::system().MultiByteToWideChar(os::CP_ACP, text, wide) != os::ERROR_SUCCESS) wide.clear();
  return wide;
}

bool EndsWithIgnoringCase(std::u16string_view text, std::u16string_view tail) {
  TW_TRACE(192);
  return text.size() >= tail.size() &&
         os::EqualsIgnoringAsciiCase(text.substr(text.size() - tail.size()), tail);
}

// Attributes to normal, then the deletion; a file that is not there or
// cannot go is passed over.
void DeleteQuietly(const std::u16string& path) {
  TW_TRACE(193);
  os::files().SetFileAttributes(path.c_str(), os::FILE_ATTRIBUTE_NORMAL);
  os::files().DeleteFile(path.c_str());
}

// A folder with everything in it, as far as it goes.
void DeleteFolderTree(const std::u16string& folder) {
  TW_TRACE(194);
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
  TW_TRACE(195);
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

// The shortcuts to the program on the desktop named by one variable.
void DeleteDesktopShortcuts(const char16_t* variable) {
  TW_TRACE(196);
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
    if ((entry.dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        !EndsWithIgnoringCase(entry.cFileName, u".LNK")) {
      continue;
    }
    const std::u16string path = desktop + u"\\" + entry.cFileName;
    std::u16string target;
    if (os::files().GetShellLinkTarget(path.c_str(), target) == os::ERROR_SUCCESS &&
        EndsWithIgnoringCase(target, u"\\TWYNDOR.EXE")) {
      DeleteQuietly(path);
    }
  } while (os::files().FindNextFile(find, entry) == os::ERROR_SUCCESS);
  os::files().FindClose(find);
}

// The script that removes the program file once the process has ended,
// then itself. Paths are quoted: the program folder usually has a blank.
void StartDelayedDeletion() {
  TW_TRACE(197);
  std::u16string temp;
  if (os::system().GetEnvironmentVariable(u"TMP", temp) != os::ERROR_SUCCESS || temp.empty() ||
      temp.size() > kEnvironmentChars) {
    return;
  }
  std::string tempA;
  if (os::system().WideCharToMultiByte(os::CP_ACP, temp, tempA) != os::ERROR_SUCCESS) return;
  const ProcessState& p = Process();
  const std::string script = tempA + "\\twyndor_uninstall.bat";
  const std::string text = "@echo off\n" + p.windowsFolderA +
                           "\\system32\\choice.exe /n /t 120 /d y >nul\n"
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
  TW_TRACE(198);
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

  ReadIni(false);
  const IniState& ini = Ini();
  const ProcessState& p = Process();
  if (!ini.execDir.empty()) {
    DeleteQuietly(Wide(ini.execDir + "\\twyndor.exe"));
    DeleteQuietly(Wide(ini.execDir + "\\twyndor.chm"));
  }
  DeleteQuietly(p.windowsFolder + u"\\twyndor.ini");
  if (!ini.progDir.empty()) DeleteFolderTree(Wide(ini.progDir));
  if (!ini.userDir.empty()) DeleteFolderTree(Wide(ini.userDir));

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
