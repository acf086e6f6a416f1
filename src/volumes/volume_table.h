// The inventory of the machine's disks and volumes: the VolumeTable of
// VolumeEntry rows (26 letter slots and 9 numeric ones), the DiskEntry
// rows of up to 32 disks, the Boot and System Volume, the checks that turn
// the user's choice into the job's source and target, and the list texts.
// Rows are plain values rebuilt by every scan: callers keep a chosen
// volume's disk signature and starting offset, never a pointer.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "platform/types.h"
#include "volumes/raw_access.h"

namespace tw::volumes {

// VolumeEntry flags.
inline constexpr uint32_t kVolQueried = 0x00000001;
inline constexpr uint32_t kVolBootVolume = 0x00000002;
inline constexpr uint32_t kVolSystemVolume = 0x00000004;
inline constexpr uint32_t kVolActive = 0x00000008;
inline constexpr uint32_t kVolFolder = 0x00000010;
inline constexpr uint32_t kVolNetworkFolder = 0x00000020;
inline constexpr uint32_t kVolUsb = 0x00000040;
inline constexpr uint32_t kVolDynamic = 0x00000080;
inline constexpr uint32_t kVolMbr = 0x00000100;
inline constexpr uint32_t kVolGpt = 0x00000200;
inline constexpr uint32_t kVolHardDisk = 0x00000800;
inline constexpr uint32_t kVolFloppy = 0x00001000;
inline constexpr uint32_t kVolCdDvd = 0x00002000;
inline constexpr uint32_t kVolBootSectorRead = 0x00004000;
inline constexpr uint32_t kVolRemovable = 0x00008000;
inline constexpr uint32_t kVolRamDisk = 0x00010000;
inline constexpr uint32_t kVolCompressed = 0x00020000;
inline constexpr uint32_t kVolUnformatted = 0x00040000;
inline constexpr uint32_t kVolNumericSlot = 0x00080000;
inline constexpr uint32_t kVolRemovableSeen = 0x00300000;
inline constexpr uint32_t kVolSelectable = 0x00400000;
inline constexpr uint32_t kVolWholeDisk = 0x01000000;

// DiskEntry flags.
inline constexpr uint32_t kDiskProbed = 0x1;
inline constexpr uint32_t kDiskMbr = 0x10;
inline constexpr uint32_t kDiskGpt = 0x20;
inline constexpr uint32_t kDiskSector0Read = 0x200;
inline constexpr uint32_t kDiskBootCode = 0x1000;

// Failure bits of the four volume device controls.
inline constexpr uint32_t kProbeNoExtents = 1;
inline constexpr uint32_t kProbeNoDeviceNumber = 2;
inline constexpr uint32_t kProbeNoStorageProperty = 4;
inline constexpr uint32_t kProbeNoPartitionInfo = 8;

// File-system codes.
inline constexpr uint16_t kFsNone = 0;
inline constexpr uint16_t kFsFat16 = 2;
inline constexpr uint16_t kFsFat32 = 3;
inline constexpr uint16_t kFsNtfs = 4;
inline constexpr uint16_t kFsOther = 5;

inline constexpr int kLetterSlots = 26;
inline constexpr int kSlotCount = 35;
inline constexpr int kDiskCount = 32;
inline constexpr size_t kLabelChars = 33;

struct VolumeEntry {
  uint32_t flags = 0;
  uint16_t driveType = 0;
  uint16_t busType = 0;
  uint16_t fileSystemCode = 0;
  uint16_t windowsVersionCode = 0;
  uint16_t deviceType = 0;
  uint8_t diskNumber = 0;
  uint8_t partitionNumber = 0;
  uint32_t diskSignature = 0;
  char driveLetter = 0;
  uint8_t partitionType = 0;
  // Index 0..3 of this volume's entry in sector 0 of its disk; -1 when it
  // has none there (GPT, dynamic, whole-disk, not read).
  int32_t partitionTableSlot = -1;
  uint16_t partitionStyle = 0;
  uint16_t extentCount = 0;
  uint16_t volumeDeviceNumber = 0;
  uint32_t serialLow = 0;
  uint32_t serialHigh = 0;
  uint64_t startingOffset = 0;
  uint64_t partitionLength = 0;
  uint64_t firstExtentOffset = 0;
  uint64_t extentLength = 0;
  std::string tagText;          // at most 11 characters
  std::string driveText;        // "C:"
  std::string deviceName;       // "\\Device\\HarddiskVolume2", at most 31 characters
  std::array<uint8_t, 16> guid{};
  std::string sizeText;
  std::string fileSystemName;   // at most 7 characters
  std::u16string label;         // at most 33 characters
  std::u16string shortLabel;
  std::u16string listLine;
  std::array<uint8_t, kSectorBytes> bootSector{};

  bool operator==(const VolumeEntry&) const = default;
};

struct DiskEntry {
  uint32_t flags = 0;
  uint32_t sizeMiB = 0;
  uint64_t totalSectors = 0;
  uint32_t mediaType = 0;
  uint32_t tracksPerCylinder = 0;
  uint32_t sectorsPerTrack = 0;
  uint64_t cylinders = 0;
  std::u16string friendlyName;  // at most 23 characters
  std::array<uint8_t, kSectorBytes> sector0{};
};

struct VolumeTable {
  std::array<VolumeEntry*, kSlotCount> slots{};
  int slotCount = kLetterSlots;
  std::array<VolumeEntry, kSlotCount> blankRows{};
  std::array<VolumeEntry, kSlotCount> rows{};
  VolumeEntry notFound{};      // never written
  int volumeCount = 0;
  int numericCount = 0;
  int hardDiskVolumes = 0;
  int highestVolumeDevice = 0;
  int highestDiskNumber = -1;
  VolumeEntry* bootVolume = nullptr;
  VolumeEntry* systemVolume = nullptr;
  std::string bootVolumeSentence;
  std::string systemVolumeSentence;
  std::string numericLetterNote;
  // The Windows folder's drive letter, read at start-up.
  char windowsLetter = 'C';
  // The report lines written by the listing, one per slot.
  std::string report;
};

VolumeTable& Volumes();
DiskEntry& Disk(int number);
// A process-wide reset for tests: no rows, no disks probed.
void ResetVolumeInventory();

// The table-current mark: cleared by callers that want a rescan.
bool TableCurrent();
void SetTableCurrent(bool current);

// The GUID text form, 36 lower-case characters without braces, both ways.
std::string GuidText(const std::array<uint8_t, 16>& guid);
bool ParseGuid(std::string_view text, std::array<uint8_t, 16>& guid);

// "%7.2f GiB", "%7d MiB" or "0 Byte" of a byte count rounded up to a MiB.
std::string SizeText(uint64_t bytes);

// Scanning.
int ScanVolumes(int mode);
int ShowScanAndScan(int mode);
// The notice a scan shows while it runs (window code; each may stay null).
// open: the notice with its text; setRange: the bar's end and position;
// step: one slot listed; close: the bar at its end, the notice gone. The
// bar calls come from every scan; a thread without an open notice has no
// bar to move.
struct ScanNoticeHooks {
  void (*open)(const char16_t* text) = nullptr;
  void (*setRange)(int end, int position) = nullptr;
  void (*step)() = nullptr;
  void (*close)() = nullptr;
};
ScanNoticeHooks& ScanNotice();
// Mode 2 of a scan: the chosen source and target found again and checked.
void RefindJobVolumes();
int ProbeVolume(const std::u16string& volumeName, VolumeEntry& row);
int ProbeDisk(VolumeEntry& row);
int ReadVolumeInformation(const std::string& rootPath, VolumeEntry& row);
int RefreshDiskSector0(int diskNumber);
int RefreshVolumeBootSector(VolumeEntry& row);
VolumeEntry& FindVolumeBySignatureAndOffset(uint32_t signature, uint64_t startingOffset);
bool IsRootCompressed(const std::u16string& path);
// The USB naming rule over the MountedDevices data of the row's volume.
void ApplyUsbFriendlyName(const VolumeEntry& row, const std::u16string& data, size_t count);

// The System Volume search of Windows 6.0 and later belongs to the boot
// menu code; until it is linked in, this seam finds nothing (false).
using SystemVolumeLocator = bool (*)();
void SetSystemVolumeLocator(SystemVolumeLocator locator);
bool LocateSystemVolume();

// Listing (the report lines and list lines of each slot).
int ListSlot(int slot);
void ListAbsentSlot(VolumeEntry& row, char shownLetter);
std::u16string ShortLabel(std::u16string_view label);
char ShownLetter(int slot);
// side 0 source, 1 target; 0, or 1 after the corruption report.
int SelectVolume(const std::u16string& item, int side);

}  // namespace tw::volumes

#include "volumes/job_volumes.h"
