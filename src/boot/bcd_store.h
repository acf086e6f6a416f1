// The \Boot\BCD store of a volume, built or changed through bcdedit.exe: a
// generated batch script works on a temporary copy of the store in the
// archive folder (twmkbcd.bcd) and copies or imports it back at its end. The
// program never edits a store itself.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "boot/bcd_listing.h"

namespace tw::boot {

// Working files in the archive folder.
inline constexpr char kScriptFile[] = "twmkbcd.bat";
inline constexpr char kTemporaryStore[] = "twmkbcd.bcd";
inline constexpr char kResultFile[] = "twresult.txt";
inline constexpr char kBeforeFile[] = "twbefore.txt";
inline constexpr char kExportFile[] = "twtemp.bcd";

// A script line is appended only while the script is below this length.
inline constexpr size_t kScriptLimit = 0x1FE00;
inline constexpr size_t kCommandLogBytes = 100000;
// With this /vek value the scripts run without their choice.exe pauses.
inline constexpr uint32_t kDeveloperNoPauses = 3;
// The placeholder loader of the template store.
inline constexpr char kPlaceholderLoader[] = "{44444444-4444-4444-4444-444444444444}";

// The platform's identifier of the legacy loader ({ntldr}): the menu entry
// with this GUID boots the earlier Windows through ntldr and BOOT.INI.
inline constexpr char kLegacyLoaderGuid[] = "466f5a88-0af2-4f76-9038-095b170dc21c";


// What the builders read; set by their callers before each build.
struct BcdInputs {
  char bootManagerLetter = 0;   // S: the volume whose store is built
  char windowsLetter = 0;       // W: the Windows volume the new entries boot
  char sourceLetter = 0;        // AddBcdBootEntry: the partition whose earlier entries are stale
  std::string storePathA;       // "\\\\?\\X:\\Boot\\BCD" of the store's volume
  int targetProduct = 0;        // WindowsProduct row of the target
  int targetGeneration = 0;     // major * 10 + minor; 0 unknown (counts as 10.0)
  std::string description;      // of the new loader
  bool earlierWindowsEntry = false;  // BootControl bit 8: the {ntldr} entry too
  std::vector<MenuEntry> menu;  // at most 50 loaders, when the menu is given whole
  size_t menuDefault = 0;
};

BcdInputs& BcdTargets();
void ResetBcdStore();

// Template level: 0 Windows 6.0 and earlier, 1 for 6.1, 2 for 6.2 and later.
int TemplateLevel(int generation);
// "%s %-25s %s": edition, "(label)" and size text.
std::string EntryDescription(const std::string& edition, const std::u16string& label, const std::string& sizeText);
// Text that goes inside /d "..." of a script line: nothing in it can end the
// quotes, expand a variable, start another command or line.
std::string ScriptText(const std::string& text);
// D = V + 1 over its first eight bytes, a carry going on into the last eight.
std::string RamdiskOptionsGuid(const std::string& recoveryGuid);

// A fresh GUID text (36 lower-case characters); tests give their own.
using GuidSource = std::string (*)();
void SetGuidSource(GuidSource source);
std::string NewGuidText();

// The script being built.
const std::string& ScriptBuffer();
void ResetScript();
void AppendScriptText(const std::string& text);
void AppendBcdeditLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The archive folder's path of a working file, 8-bit.
std::string WorkingPath(const char* name);

int BuildNewBcdStore();
int AddBcdBootEntry();
void DeleteStaleEntries();
int RunBcdeditNow(int mode, const char* format, ...) __attribute__((format(printf, 2, 3)));
int ReadCommandOutput(const std::string& file, uint32_t timeoutMs);
int WaitForStableOutput(uint32_t timeoutMs, uint32_t minimumAgeMs);
void BeginBcdLog();
void EndBcdLog();
const std::string& CommandLog();
int WriteTemplateStore();
int WriteScriptFile();
int FindRecoveryFolder(char letter, std::string& guid);
void FlushSystemVolume();
int LocateSystemVolume();

// After a script was started: waits for its end mark in twresult.txt and
// reports every failed line in the log. 0 when the script ended clean, 1
// when a line failed, 2 when the script did not end within the time-out.
int CheckScriptResult(uint32_t timeoutMs);

}  // namespace tw::boot
