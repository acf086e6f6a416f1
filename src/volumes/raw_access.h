// Whole disks and volumes below the file system: sector 0 of a disk, the
// boot sector and boot area of a volume, and the one rule that says which
// loader a sector's boot code names. Sectors are 512 bytes here whatever
// the device reports. Reads and writes return 0, or 1 on any failure,
// a short transfer included; nothing is shown or logged.
#pragma once
#include <cstdint>
#include <string>

#include "platform/types.h"

namespace tw::volumes {

inline constexpr uint32_t kSectorBytes = 512;
inline constexpr uint32_t kBootAreaBytes = 8192;

// Boot-code kinds.
inline constexpr int kBootCodeNone = 0;
inline constexpr int kBootCodeNtldr = 1;
inline constexpr int kBootCodeBootmgr = 2;

// "\\\\.\\PhysicalDrive<n>".
std::u16string PhysicalDrivePath(int diskNumber);
// "\\\\.\\C:".
std::u16string DriveLetterDevicePath(char letter);
// "\\\\.\\Volume{<36-character GUID>}" (48 characters).
std::u16string VolumeGuidDevicePath(const std::string& guidText);

// The four open modes; each returns the handle or INVALID_HANDLE_VALUE.
os::Handle OpenDiskForRead(const std::u16string& path);        // disk sector 0
os::Handle OpenVolumeForRead(const std::u16string& path);      // volume boot sector
os::Handle OpenDeviceForWrite(const std::u16string& path);     // boot preparation, sector restore
os::Handle OpenDeviceForQuery(const std::u16string& path);     // device controls only

int ReadSector0(os::Handle device, uint8_t* sector);
int ReadBootArea(os::Handle device, uint8_t* area);
int WriteSector0(os::Handle device, const uint8_t* sector);
int WriteSectorAt(os::Handle device, uint32_t sectorNumber, const uint8_t* sector);
int WriteSectorsAt(os::Handle device, uint32_t sectorNumber, const uint8_t* buffer, uint32_t byteCount);
int ClassifyBootCode(const uint8_t* sector);
// Always 1.
int CloseDevice(os::Handle device);

}  // namespace tw::volumes
