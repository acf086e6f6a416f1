// BOOT.INI, the boot menu of the NT loader: the loader options of entries,
// the default file written on a target, the test entry added to the
// source's file, and the legacy boot files on the target root.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

namespace tw::boot {

// What the detection found on the target root; the optional lines are
// empty unless their file is there.
struct LegacyBootFiles {
  bool ntldr = false;
  bool ioSys = false;
  bool cmdcons = false;
  std::string recoveryConsoleLine;
  std::string windows9xLine;
};

// What the writers read; set by their callers.
struct BootIniInputs {
  std::u16string targetRoot;        // "D:"
  int targetDisk = 0;
  int targetPartition = 1;
  // The volume the default BOOT.INI is archived under (the NT loader
  // donor, else the target): disk signature and first sector.
  uint32_t archiveSignature = 0;
  uint64_t archiveFirstSector = 0;
  // The source whose BOOT.INI gets the test entry.
  char sourceLetter = 'C';
  uint32_t sourceSignature = 0;
  uint64_t sourceFirstSector = 0;
  std::string windowsFolder = "\\Windows";  // without drive letter
  std::string menuText;                     // what the user typed for the test entry
  // Set by the dialog at the end of its progress or on Cancel; null: no wait.
  const std::atomic<int>* completion = nullptr;
};

LegacyBootFiles& LegacyFiles();
BootIniInputs& BootIniTargets();
void ResetBootIni();

// The loader options chosen at start-up.
const std::string& LoaderOptions();

void DetectLegacyBootFiles();
int BootIniOptions();
int WriteDefaultBootIni();
// 0 when the source's BOOT.INI was rewritten; the user is told either way.
int AddTestEntryToBootIni();

// The default text, and the source's text rewritten (for a file's text,
// empty when it had none).
std::string DefaultBootIniText(int partition);
std::string BootIniWithTestEntry(const std::string& oldText);

}  // namespace tw::boot
