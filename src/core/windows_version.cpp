#include "core/windows_version.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/settings.h"
#include "core/trace.h"
#include "platform/platform.h"
#include "registry/hive_file.h"

namespace tw::core {

namespace {

constexpr char kCurrentVersionKeyA[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr char16_t kCurrentVersionKeyW[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr size_t kCsdChars = 120;
constexpr size_t kLocaleChars = 127;
constexpr size_t kProductNameChars = 255;    // 510 bytes
constexpr size_t kOfflineNameChars = 256;
constexpr size_t kFileVersionBytes = 128;

RunningWindows& State() {
  static RunningWindows state;
  return state;
}

OptionalFunctions& Functions() {
  static OptionalFunctions functions;
  return functions;
}

char AsciiUpper(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char>(c - u'a' + 'A');
  return c < 0x80 ? static_cast<char>(c) : '\x7f';
}

// The name begins with the literal, ASCII case ignored.
bool BeginsWith(std::u16string_view name, const char* literal) {
  const size_t n = std::strlen(literal);
  if (name.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (AsciiUpper(name[i]) != AsciiUpper(static_cast<unsigned char>(literal[i]))) return false;
  }
  return true;
}

bool Exists(const std::u16string& path, bool folder) {
  uint32_t attributes = 0;
  if (os::files().GetFileAttributes(path.c_str(), attributes) != os::ERROR_SUCCESS) return false;
  return ((attributes & os::FILE_ATTRIBUTE_DIRECTORY) != 0) == folder;
}

// The running Windows folder's name on its volume: "Windows" of "C:\\Windows".
std::u16string WindowsFolderName() {
  std::u16string folder;
  if (os::system().GetWindowsDirectory(folder) != os::ERROR_SUCCESS || folder.size() < 3) {
    return {};
  }
  return folder.substr(3);
}

// One text value of an offline hive; false when the hive, key or value is
// missing.
bool ReadOfflineText(const std::u16string& hivePath, const char* keyPath, const char* valueName,
                     size_t maxChars, std::u16string& text) {
  if (hivePath.empty()) return false;
  registry::HiveFile& hive = registry::LoadedHive();
  uint8_t* root = hive.LoadHive(hivePath);
  if (!root) return false;
  bool found = false;
  if (uint8_t* key = hive.FindKey(root, nullptr, keyPath)) {
    std::vector<char16_t> buffer(maxChars + 1, 0);
    if (hive.ReadValue(key, valueName, buffer.data(),
                       static_cast<uint32_t>(buffer.size() * sizeof(char16_t))) != 0) {
      text.assign(buffer.data());
      found = true;
    }
  }
  hive.CloseHive();
  return found;
}

bool VolumeIsX64(std::u16string_view root, const std::u16string& folderName) {
  const std::u16string windows = std::u16string(root) + u"\\" + folderName;
  if (!Exists(windows + u"\\SysWOW64", true)) return false;
  if (Exists(windows + u"\\system32\\wow64.dll", false)) return true;
  std::u16string systemDirectory;
  if (!ReadOfflineText(registry::VolumeHivePath(root, u"system"), "\\ControlSet001\\Control\\Windows",
                       "SystemDirectory", kOfflineNameChars, systemDirectory)) {
    return false;
  }
  return systemDirectory.size() >= 19 && BeginsWith(std::u16string_view(systemDirectory).substr(11),
                                                    "SysWOW64");
}

void SetRangeFlags(RunningWindows& w) {
  const uint32_t v = w.versionWord;
  const bool nt = w.familyNT != 0;
  auto within = [&](uint32_t low, uint32_t high) { return nt && v >= low && v <= high; };
  w.isNT4 = nt && v < VersionWord(5, 0, 0);
  w.isWin2000 = within(VersionWord(5, 0, 0), VersionWord(5, 0, 9999));
  w.xpFamily = within(VersionWord(5, 0, 0), VersionWord(5, 1, 2600));
  w.xpRange = within(VersionWord(5, 0, 10000), VersionWord(5, 1, 2600));
  w.xpSp2To2003 = within(VersionWord(5, 1, 2601), VersionWord(5, 2, 3790));
  w.atLeast2000 = nt && v >= VersionWord(5, 0, 0);
  w.atLeast523791 = nt && v >= VersionWord(5, 2, 3791);
  w.isVista = nt && (v >> 16) == 0x0600;
  w.isWin7 = nt && (v >> 16) == 0x0601;
  w.isWin8 = within(VersionWord(6, 1, 7602), VersionWord(6, 2, 9200));
  w.isWin81 = within(VersionWord(6, 2, 9201), VersionWord(6, 3, 9600));
  w.after62 = nt && v > VersionWord(6, 2, 9200);
}

std::u16string FormatVersion(uint32_t major, uint32_t minor, uint32_t build) {
  char text[48];
  std::snprintf(text, sizeof text, "%u.%u.%u", major, minor, build);
  return std::u16string(text, text + std::strlen(text));
}

}  // namespace

const WindowsProduct kWindowsProducts[kWindowsProductCount] = {
    {"               ", "0_", 0},  {"Windows 95     ", "1_", 0},  {"Windows 98     ", "1_", 0},
    {"Windows ME     ", "1_", 0},  {"Windows NT4    ", "6a_", 0}, {"Windows 2000   ", "4_", 0},
    {"Server 2000    ", "4_", 0},  {"Windows XP     ", "3_", 0},  {"Server 2003    ", "2_", 0},
    {"Server 2003 x64", "2_", 1},  {"Server 2003R2  ", "2_", 0},  {"Svr 2003R2 x64 ", "2_", 1},
    {"Windows XP x64 ", "2_", 1},  {"Windows Vista  ", "2_", 0},  {"Win Vista x64  ", "2_", 1},
    {"Server 2008    ", "2_", 0},  {"Server 2008 x64", "2_", 1},  {"SmlBiz Svr 2008", "2_", 0},
    {"SmlBz Svr08 x64", "2_", 1},  {"Windows 7      ", "1_", 0},  {"Windows 7 x64  ", "1_", 1},
    {"Server 2008R2  ", "1_", 1},  {"Home Server    ", "3_", 0},  {"Home Server x64", "3_", 1},
    {"Home Svr 2011  ", "1_", 1},  {"Web Svr 2008R2 ", "1_", 0},  {"WebSvr 08R2 x64", "1_", 1},
    {"Win 7 Embedded ", "0_", 0},  {"Win 7 Embed x64", "0_", 1},  {"Windows 8      ", "0_", 0},
    {"Windows 8 x64  ", "0_", 1},  {"Server 2012    ", "0_", 1},  {"StorageSvr 2012", "0_", 1},
    {"Win 8 Embedded ", "0_", 0},  {"Win 8 Embed x64", "0_", 1},  {"Windows 8.1    ", "0_", 0},
    {"Windows 8.1 x64", "0_", 1},  {"Server 2012R2  ", "0_", 1},  {"Win8.1 Embedded", "0_", 0},
    {"Win81 Embed x64", "0_", 1},  {"Windows 10     ", "0_", 0},  {"Windows 10 x64 ", "0_", 1},
};

RunningWindows& Windows() {
  TW_TRACE(41);
  return State();
}

void ResetWindows() {
  State() = RunningWindows{};
  Functions() = OptionalFunctions{};
}

OptionalFunctions& Optional() {
  return Functions();
}

void ResolveOptionalFunctions() {
  TW_TRACE(42);
  OptionalFunctions& f = Functions();
  struct Entry {
    const char* module;
    const char* name;
    bool OptionalFunctions::*field;
  };
  static constexpr Entry kEntries[] = {
      {"kernel32.dll", "FindFirstFileExW", &OptionalFunctions::findFirstFileExW},
      {"kernel32.dll", "GetDiskFreeSpaceExA", &OptionalFunctions::getDiskFreeSpaceExA},
      {"kernel32.dll", "GetDiskFreeSpaceExW", &OptionalFunctions::getDiskFreeSpaceExW},
      {"kernel32.dll", "SetFileShortNameW", &OptionalFunctions::setFileShortNameW},
      {"kernel32.dll", "CreateHardLinkW", &OptionalFunctions::createHardLinkW},
      {"kernel32.dll", "FindFirstFileNameW", &OptionalFunctions::findFirstFileNameW},
      {"kernel32.dll", "FindNextFileNameW", &OptionalFunctions::findNextFileNameW},
      {"kernel32.dll", "GetNativeSystemInfo", &OptionalFunctions::getNativeSystemInfo},
      {"kernel32.dll", "GetSystemDefaultLocaleName",
       &OptionalFunctions::getSystemDefaultLocaleName},
      {"kernel32.dll", "GetFileInformationByHandle",
       &OptionalFunctions::getFileInformationByHandle},
      {"kernel32.dll", "GetVolumePathNamesForVolumeNameA",
       &OptionalFunctions::getVolumePathNamesForVolumeNameA},
      {"advapi32.dll", "AdjustTokenPrivileges", &OptionalFunctions::adjustTokenPrivileges},
      {"advapi32.dll", "OpenProcessToken", &OptionalFunctions::openProcessToken},
      {"advapi32.dll", "LookupPrivilegeValueA", &OptionalFunctions::lookupPrivilegeValueA},
      {"advapi32.dll", "GetFileSecurityW", &OptionalFunctions::getFileSecurityW},
      {"advapi32.dll", "SetFileSecurityW", &OptionalFunctions::setFileSecurityW},
      {"advapi32.dll", "GetNamedSecurityInfoW", &OptionalFunctions::getNamedSecurityInfoW},
      {"advapi32.dll", "SetNamedSecurityInfoW", &OptionalFunctions::setNamedSecurityInfoW},
      {"advapi32.dll", "RegSaveKeyExW", &OptionalFunctions::regSaveKeyExW},
      {"advapi32.dll", "RegSaveKeyW", &OptionalFunctions::regSaveKeyW},
      {"advapi32.dll", "RegRestoreKeyW", &OptionalFunctions::regRestoreKeyW},
      {"advapi32.dll", "RegReplaceKeyW", &OptionalFunctions::regReplaceKeyW},
      {"advapi32.dll", "RegDeleteTreeW", &OptionalFunctions::regDeleteTreeW},
  };
  for (const Entry& e : kEntries) f.*(e.field) = os::system().HasFunction(e.module, e.name);
}

void DetectRunningWindows() {
  TW_TRACE(43);
  RunningWindows& w = State();

  w.localeName = u"en-US";
  std::u16string locale;
  if (Functions().getSystemDefaultLocaleName &&
      os::system().GetSystemDefaultLocaleName(locale) == os::ERROR_SUCCESS) {
    w.localeName = locale.substr(0, kLocaleChars);
  }
  std::string localeA;
  if (os::system().WideCharToMultiByte(os::CP_ACP, w.localeName, localeA) != os::ERROR_SUCCESS) {
    localeA = "en-US";
  }
  w.localeNameA = localeA.substr(0, kLocaleChars);

  uint32_t versionExWord = 0;
  os::OsVersionInfo info;
  if (os::system().GetVersionEx(info) == os::ERROR_SUCCESS) {
    versionExWord = VersionWord(info.majorVersion, info.minorVersion, info.buildNumber);
    w.familyNT = info.platformId > 1;
    w.csdVersion = info.csdVersion.substr(0, kCsdChars);
    w.versionText = FormatVersion(info.majorVersion, info.minorVersion, info.buildNumber & 0xFFFF);
  }

  uint32_t registryWord = 0;
  if (w.familyNT) {
    std::string text;
    unsigned major = 0;
    unsigned minor = 0;
    unsigned build = 0;
    if (ReadRegStringA(os::HKEY_LOCAL_MACHINE, kCurrentVersionKeyA, "CurrentVersion", text, 64) ==
            0 &&
        std::sscanf(text.c_str(), "%u.%u", &major, &minor) == 2) {
      if (ReadRegStringA(os::HKEY_LOCAL_MACHINE, kCurrentVersionKeyA, "CurrentBuildNumber", text,
                         64) == 0) {
        std::sscanf(text.c_str(), "%u", &build);
      }
      if (build == 0 && ReadRegStringA(os::HKEY_LOCAL_MACHINE, kCurrentVersionKeyA,
                                       "CurrentBuild", text, 64) == 0) {
        std::sscanf(text.c_str(), "%u", &build);
      }
      w.versionText = FormatVersion(major, minor, build);
    }
    // Windows 10 reports its true numbers only here; GetVersionEx stops at
    // 6.2 for a program without a compatibility manifest.
    uint32_t registryMajor = 0;
    uint32_t registryMinor = 0;
    unsigned registryBuild = 0;
    if (ReadRegDword(kCurrentVersionKeyA, "CurrentMajorVersionNumber", registryMajor) == 0 &&
        ReadRegDword(kCurrentVersionKeyA, "CurrentMinorVersionNumber", registryMinor) == 0 &&
        ReadRegStringA(os::HKEY_LOCAL_MACHINE, kCurrentVersionKeyA, "CurrentBuildNumber", text,
                       64) == 0 &&
        std::sscanf(text.c_str(), "%u", &registryBuild) == 1) {
      registryWord = VersionWord(registryMajor, registryMinor, registryBuild);
      w.versionText = FormatVersion(registryMajor, registryMinor, registryBuild);
    }
  }
  w.versionWord = std::max(versionExWord, registryWord);

  w.servicePackText.assign(1, '0');  // a literal here trips a false -Wrestrict of g++ 12
  w.servicePackNumber = 0;
  std::string csd;
  if (ReadRegStringA(os::HKEY_LOCAL_MACHINE, kCurrentVersionKeyA, "CSDVersion", csd, 256) == 0 &&
      BeginsWith(std::u16string(csd.begin(), csd.end()), "service pack ")) {
    const std::string rest = csd.substr(13);
    int number = 0;
    if (std::sscanf(rest.c_str(), "%d", &number) == 1) w.servicePackNumber = number;
    w.servicePackText = rest.substr(0, 3);
  }

  SetRangeFlags(w);

  if (w.familyNT) {
    std::u16string product;
    // The program runs only as a 64-bit process.
    w.productIndex =
        ReadRegStringW(os::HKEY_LOCAL_MACHINE, kCurrentVersionKeyW, u"ProductName", product,
                       kProductNameChars + 1) == 0
            ? MapProductName(product, true)
            : 0;
  }
  w.productName = kWindowsProducts[w.productIndex].name;
}

int MapProductName(std::u16string_view name, bool x64) {
  TW_TRACE(44);
  const int plus = x64 ? 1 : 0;
  const RunningWindows& w = State();
  if (BeginsWith(name, "Microsoft Windows XP")) return x64 ? 12 : 7;
  if (BeginsWith(name, "Microsoft Windows Server 2003 R2")) return 10 + plus;
  if (BeginsWith(name, "Microsoft Windows Server 2003")) return 8 + plus;
  if (BeginsWith(name, "Windows Vista")) return 13 + plus;
  if (BeginsWith(name, "Windows Server (R) 2008")) return 15 + plus;
  if (BeginsWith(name, "Windows (R) Small Business Server 2008")) return 17 + plus;
  if (BeginsWith(name, "Windows 7")) return 19 + plus;
  if (BeginsWith(name, "Windows Server 2008 R2")) return 21;
  if (BeginsWith(name, "Windows Home Server 2011")) return 24;
  if (BeginsWith(name, "Windows Home Server")) return 22 + plus;
  if (BeginsWith(name, "Windows Web Server 2008 R2")) return 25 + plus;
  if (BeginsWith(name, "Windows Embedded")) {
    if (w.isWin7) return 27 + plus;
    if (w.isWin8) return x64 ? 34 : 33;
    if (w.isWin81) return x64 ? 39 : 38;
    return 0;
  }
  if (BeginsWith(name, "Windows 8.1")) return 35 + plus;
  if (BeginsWith(name, "Windows 8")) return 29 + plus;
  if (BeginsWith(name, "Windows Server 2012 R2")) return 37;
  if (BeginsWith(name, "Windows Server 2012")) return 31;
  if (BeginsWith(name, "Windows Storage Server 2012")) return 32;
  if (BeginsWith(name, "Windows 10") || BeginsWith(name, "Windows Technical Preview")) {
    return x64 ? 41 : 40;
  }
  return 0;
}

int MapFileVersion(std::string_view text, bool x64) {
  TW_TRACE(45);
  const size_t open = text.substr(0, 40).find('(');
  if (open == std::string_view::npos) return 0;
  const std::string_view marker = text.substr(open + 1);
  const int plus = x64 ? 1 : 0;
  if (marker.starts_with("xp")) return x64 ? 12 : 7;
  if (marker.starts_with("srv03")) return 8 + plus;
  if (marker.starts_with("vista") || marker.starts_with("longhorn")) return x64 ? 14 : 13;
  if (marker.starts_with("win7")) return 19 + plus;
  return 0;
}

int DetectWindowsOnVolume(std::u16string_view root) {
  TW_TRACE(46);
  if (root.empty()) return 0;
  std::u16string running;
  if (root.size() == 2 && os::system().GetWindowsDirectory(running) == os::ERROR_SUCCESS &&
      running.size() >= 2 && os::EqualsIgnoringAsciiCase(root, std::u16string_view(running).substr(0, 2))) {
    return State().productIndex;
  }

  const std::u16string folderName = WindowsFolderName();
  const bool x64 = VolumeIsX64(root, folderName);

  std::u16string product;
  if (ReadOfflineText(registry::VolumeHivePath(root, u"software"), "\\Microsoft\\Windows NT\\CurrentVersion",
                      "ProductName", kOfflineNameChars, product)) {
    return MapProductName(product, x64);
  }

  // No SOFTWARE hive to ask: the file version of kernel32.dll tells the
  // older generations apart. It lives in the system folder.
  std::string version;
  const std::u16string kernel =
      std::u16string(root) + u"\\" + folderName + u"\\system32\\kernel32.dll";
  if (ReadFileVersion(kernel.c_str(), version) != 0) return State().fallbackProductIndex;
  return MapFileVersion(version, x64);
}

int ReadFileVersion(const char16_t* path, std::string& text) {
  TW_TRACE(47);
  std::vector<uint8_t> block;
  if (os::system().GetFileVersionInfo(path, block) != os::ERROR_SUCCESS) return 1;
  std::vector<uint8_t> pairs;
  bool isText = false;
  if (os::system().VerQueryValue(block, u"\\VarFileInfo\\Translation", pairs, isText) !=
      os::ERROR_SUCCESS) {
    return 1;
  }
  for (size_t i = 0; i + 4 <= pairs.size(); i += 4) {
    const unsigned language = pairs[i] | pairs[i + 1] << 8;
    const unsigned codePage = pairs[i + 2] | pairs[i + 3] << 8;
    char name[64];
    std::snprintf(name, sizeof name, "\\StringFileInfo\\%04x%04x\\FileVersion", language, codePage);
    const std::u16string query(name, name + std::strlen(name));
    std::vector<uint8_t> value;
    if (os::system().VerQueryValue(block, query.c_str(), value, isText) != os::ERROR_SUCCESS ||
        !isText || value.size() < 2) {
      continue;
    }
    std::u16string wide(value.size() / 2, u'\0');
    std::memcpy(wide.data(), value.data(), wide.size() * 2);
    std::string narrow;
    if (os::system().WideCharToMultiByte(os::CP_ACP, wide, narrow) != os::ERROR_SUCCESS) continue;
    if (narrow.empty()) continue;
    text = narrow.substr(0, kFileVersionBytes - 1);
    return 0;
  }
  return 1;
}

}  // namespace tw::core
