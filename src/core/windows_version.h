// Which Windows runs, which Windows lives on another volume, and which
// optional system functions this system offers. The program behaves by
// Windows generation (loader kind, registry layout, copy flags, privileges)
// and shows the edition of every volume it lists.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tw::core {

// Major version in bits 24..31, minor in 16..23, build in 0..15.
constexpr uint32_t VersionWord(uint32_t major, uint32_t minor, uint32_t build) {
  return (major & 0xFF) << 24 | (minor & 0xFF) << 16 | (build & 0xFFFF);
}

struct WindowsProduct {
  const char* name;         // exactly 15 characters, blank-padded
  const char* servicePack;  // the highest service pack tested, "3_"
  int is64;                 // the edition is a 64-bit Windows
};

inline constexpr int kWindowsProductCount = 42;
extern const WindowsProduct kWindowsProducts[kWindowsProductCount];

// Product indexes other parts name.
inline constexpr int kProductUnknown = 0;
inline constexpr int kProductWindowsXp = 7;
inline constexpr int kProductWindowsXpX64 = 12;
inline constexpr int kProductWindows10 = 40;
inline constexpr int kProductWindows10X64 = 41;

struct RunningWindows {
  uint32_t versionWord = 0;
  std::u16string versionText;   // "%u.%u.%u"
  std::string csdVersion;       // GetVersionEx's service-pack text, at most 120 characters
  std::string servicePackText;  // at most 3 characters, "0" when none
  int32_t servicePackNumber = 0;
  int32_t productIndex = 0;
  std::string productName;      // the product row's 15 characters
  int32_t familyNT = 0;
  std::u16string localeName;    // at most 127 characters
  std::string localeNameA;      // 8-bit copy, at most 127 bytes

  // Range flags on versionWord; all 0 unless familyNT.
  int32_t isNT4 = 0;          // below 5.0.0
  int32_t isWin2000 = 0;      // 5.0.0 .. 5.0.9999
  int32_t xpFamily = 0;       // 5.0.0 .. 5.1.2600
  int32_t xpRange = 0;        // 5.0.10000 .. 5.1.2600
  int32_t xpSp2To2003 = 0;    // 5.1.2601 .. 5.2.3790
  int32_t atLeast2000 = 0;    // 5.0.0 and above
  int32_t atLeast523791 = 0;  // 5.2.3791 and above
  int32_t isVista = 0;        // 6.0
  int32_t isWin7 = 0;         // 6.1
  int32_t isWin8 = 0;         // 6.1.7602 .. 6.2.9200
  int32_t isWin81 = 0;        // 6.2.9201 .. 6.3.9600
  int32_t after62 = 0;        // above 6.2.9200

  // What DetectWindowsOnVolume answers when nothing on the volume tells;
  // a clone job of the running system sets the running productIndex.
  int32_t fallbackProductIndex = 0;
};

RunningWindows& Windows();
void ResetWindows();

// The functions looked up at run time; a missing one makes its callers fall
// back or skip.
struct OptionalFunctions {
  // kernel32.dll
  bool findFirstFileExW = false;
  bool getDiskFreeSpaceExA = false;
  bool getDiskFreeSpaceExW = false;
  bool setFileShortNameW = false;
  bool createHardLinkW = false;
  bool findFirstFileNameW = false;
  bool findNextFileNameW = false;
  bool getNativeSystemInfo = false;
  bool getSystemDefaultLocaleName = false;
  bool getFileInformationByHandle = false;
  bool getVolumePathNamesForVolumeNameA = false;
  // advapi32.dll
  bool adjustTokenPrivileges = false;
  bool openProcessToken = false;
  bool lookupPrivilegeValueA = false;
  bool getFileSecurityW = false;
  bool setFileSecurityW = false;
  bool getNamedSecurityInfoW = false;
  bool setNamedSecurityInfoW = false;
  bool regSaveKeyExW = false;
  bool regSaveKeyW = false;
  bool regRestoreKeyW = false;
  bool regReplaceKeyW = false;
  bool regDeleteTreeW = false;
};

OptionalFunctions& Optional();

void ResolveOptionalFunctions();
void DetectRunningWindows();

// Product index of a ProductName value; x64 picks the 64-bit row where the
// table has one.
int MapProductName(std::u16string_view name, bool x64);
// Product index of a FileVersion text such as "5.1.2600.5512 (xpsp.080413-2111)".
int MapFileVersion(std::string_view text, bool x64);
// Product index of the Windows installed on a volume ("D:").
int DetectWindowsOnVolume(std::u16string_view root);
// The FileVersion text of a file's version resource (at most 127 bytes);
// 0 on success, 1 when the file has none.
int ReadFileVersion(const char16_t* path, std::string& text);

}  // namespace tw::core
