// twyndor.ini: the file that carries a clone job across a reboot. One copy
// goes into the running Windows folder and one into the target's; the copy
// found on a freshly booted clone says which step to resume and which
// volumes were source and target. The text is guarded by a CRC line.
//
// The line scanner (LoadIniText, NextIniItem) is shared with BOOT.INI.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace tw::core {

// Status bits collected by ReadIni.
inline constexpr uint32_t kIniSourceFound = 0x2;
inline constexpr uint32_t kIniDestinationFound = 0x4;
inline constexpr uint32_t kIniTwyndorFound = 0x8;
inline constexpr uint32_t kIniUninstallFound = 0x10;
inline constexpr uint32_t kIniUnexpectedItem = 0x100000;
inline constexpr uint32_t kIniBadValue = 0x200000;
inline constexpr uint32_t kIniBadChecksum = 0x400000;
inline constexpr uint32_t kIniErrorBits = kIniUnexpectedItem | kIniBadValue | kIniBadChecksum;

// Scanner limits.
inline constexpr size_t kIniFileLimit = 32767;
inline constexpr size_t kIniLineLimit = 1023;

// Files shorter than this count as absent.
inline constexpr size_t kIniMinimumSize = 30;

struct VolumeGuid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};
  bool operator==(const VolumeGuid&) const = default;
};

// "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", without braces.
std::string FormatVolumeGuid(const VolumeGuid& guid);
// Reads that form from the start of text (trailing characters are allowed);
// false when fewer than its eleven fields read.
bool ParseVolumeGuid(const char* text, VolumeGuid& guid);

// One volume as the INI records it.
struct IniVolume {
  int32_t diskNumber = 0;
  int32_t partitionNumber = 0;
  uint32_t diskSignature = 0;
  uint64_t byteOffset = 0;
  VolumeGuid guid;
  char driveLetter = 0;       // upper case, 0 when none
  std::u16string windowsFolder;
  std::u16string profilesFolder;
};

struct IniState {
  uint32_t status = 0;   // kIni* bits of the last ReadIni
  int32_t step = 0;      // the Step value of the last ReadIni
  int32_t errorLine = 0; // line at which an error bit first showed, 0 when none
  IniVolume source;      // read with volume data; what WriteIni writes
  IniVolume target;
  // [Uninstall], written by the installer and carried through as 8-bit text.
  std::string execDir;
  std::string progDir;
  std::string userDir;
  // Set by start-up when another copy of the program was already running:
  // that copy owns the INI, so this one never writes it.
  int32_t anotherCopyRunning = 0;
};

IniState& Ini();
void ResetIni();

// The CRC of the AccessCheck line: all-ones start, reflected 0xEDB88320,
// no final complement.
uint32_t IniChecksum(const void* data, size_t size);

// --- line scanner ---

// Reads the whole file (at most kIniFileLimit bytes) into the scanner and
// rewinds it past a leading UTF-8 byte-order mark. raw keeps the bytes as
// stored; text mode turns CR LF into LF. Returns the bytes loaded, 0 when the
// file cannot be read.
size_t LoadIniText(bool raw, const char16_t* path);
// Loads text held in memory the same way (BOOT.INI already read, tests).
size_t LoadIniBytes(bool raw, const std::string& bytes);
// The bytes loaded, byte-order mark included.
const std::string& LoadedIniText();
// Lines taken so far.
int IniLineNumber();

// Next item of the loaded text. Returns 0 at the end (or, with stopAtSection,
// before a section header, which stays pending), 1 for a section header
// (name), 2 for a key with an empty value and 3 for a key and value. rawLine,
// when given, receives the whole line (at most 1023 characters).
int NextIniItem(bool stopAtSection, std::string* rawLine, std::string& name,
                std::string& value);

// --- the program's INI ---

// "<Windows folder>\\TWYNDOR.INI" of the running system.
std::u16string RunningIniPath();

// Reads the running system's INI; 0 when sound or absent, 1 when corrupt.
// With volume data the [Source] and [Destination] keys are taken into Ini().
int ReadIni(bool withVolumeData);
// The same for any copy (a restore point's).
int ReadIniFile(const char16_t* path, bool withVolumeData);

// Writes the running system's copy with step 0 and the target's with step.
// Does nothing when another copy was running.
void WriteIni(int32_t step);

// The text WriteIni writes, AccessCheck line included.
std::string FormatIniText(int32_t step);
// One copy of that text at path, with Ini() as it is (no volumes prepared).
bool WriteIniCopy(const std::u16string& path, int32_t step);

// PrepareJobVolumes (job flow) fills Ini().source and Ini().target before
// every write; until it registers, the records are written as they stand.
using JobVolumesPreparer = void (*)();
void SetJobVolumesPreparer(JobVolumesPreparer prepare);

// Where a failed create is noted once the debug file is open; the job log
// registers its debug writer here.
using IniDebugNote = void (*)(const char16_t* text);
void SetIniDebugNote(IniDebugNote note);

}  // namespace tw::core
