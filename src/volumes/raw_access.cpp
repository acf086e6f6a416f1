#include "volumes/raw_access.h"

#include <cstdio>

#include "core/trace.h"
#include "platform/platform.h"

namespace tw::volumes {

namespace {

// Windows itself usually holds disks and volumes open for writing; without both share modes the
// open would fail with a sharing violation.
constexpr uint32_t kShareReadWrite = os::FILE_SHARE_READ | os::FILE_SHARE_WRITE;

os::Handle Open(const std::u16string& path, uint32_t access, uint32_t disposition, uint32_t flags) {
  os::Handle h = os::INVALID_HANDLE_VALUE;
  if (os::files().CreateFile(path.c_str(), access, kShareReadWrite, disposition, flags, h) != os::ERROR_SUCCESS)
    return os::INVALID_HANDLE_VALUE;
  return h;
}

// Positions with the 32-bit pair of the old pointer call: low part and high
// part of the byte offset, both checked against what the device reports.
int PositionAtSector(os::Handle device, uint32_t sectorNumber) {
  const uint32_t low = sectorNumber << 9;
  const uint32_t high = sectorNumber >> 23;
  const int64_t distance = static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
  uint64_t reached = 0;
  if (os::files().SetFilePointerEx(device, distance, &reached, os::FILE_BEGIN) != os::ERROR_SUCCESS) return 1;
  if (static_cast<uint32_t>(reached) != low || static_cast<uint32_t>(reached >> 32) != high) return 1;
  return 0;
}

int ReadWhole(os::Handle device, void* buffer, uint32_t size) {
  uint32_t done = 0;
  if (os::files().ReadFile(device, buffer, size, done) != os::ERROR_SUCCESS) return 1;
  return done == size ? 0 : 1;
}

int WriteWhole(os::Handle device, const void* buffer, uint32_t size) {
  uint32_t done = 0;
  if (os::files().WriteFile(device, buffer, size, done) != os::ERROR_SUCCESS) return 1;
  return done == size ? 0 : 1;
}

char AsciiLower(uint8_t c) {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
}

bool MatchesAt(const uint8_t* sector, int position, const char* name, int length) {
  for (int i = 0; i < length; ++i) {
    if (AsciiLower(sector[position + i]) != name[i]) return false;
  }
  return true;
}

}  // namespace

std::u16string PhysicalDrivePath(int diskNumber) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%d", diskNumber);
  std::u16string path = u"\\\\.\\PhysicalDrive";
  for (const char* p = digits; *p; ++p) path += static_cast<char16_t>(*p);
  return path;
}

std::u16string DriveLetterDevicePath(char letter) {
  std::u16string path = u"\\\\.\\C:";
  path[4] = static_cast<char16_t>(letter);
  return path;
}

std::u16string VolumeGuidDevicePath(const std::string& guidText) {
  // The volume name with "\\\\?\\" made "\\\\.\\" and the closing backslash cut.
  std::u16string path = u"\\\\?\\Volume{";
  for (char c : guidText) path += static_cast<char16_t>(c);
  path += u"}\\";
  path[2] = u'.';
  path.pop_back();
  return path;
}

os::Handle OpenDiskForRead(const std::u16string& path) {
  return Open(path, os::GENERIC_READ, os::OPEN_EXISTING, os::FILE_ATTRIBUTE_NORMAL);
}

os::Handle OpenVolumeForRead(const std::u16string& path) {
  return Open(path, os::GENERIC_READ, os::OPEN_ALWAYS, os::FILE_ATTRIBUTE_NORMAL);
}

os::Handle OpenDeviceForWrite(const std::u16string& path) {
  return Open(path, os::GENERIC_READ | os::GENERIC_WRITE, os::OPEN_EXISTING, os::FILE_ATTRIBUTE_NORMAL);
}

os::Handle OpenDeviceForQuery(const std::u16string& path) {
  return Open(path, 0, os::OPEN_EXISTING, 0);
}

int ReadSector0(os::Handle device, uint8_t* sector) {
  TW_TRACE(60);
  if (os::files().SetFilePointerEx(device, 0, nullptr, os::FILE_BEGIN) != os::ERROR_SUCCESS) return 1;
  return ReadWhole(device, sector, kSectorBytes);
}

int ReadBootArea(os::Handle device, uint8_t* area) {
  TW_TRACE(61);
  if (PositionAtSector(device, 0) != 0) return 1;
  return ReadWhole(device, area, kBootAreaBytes);
}

int WriteSector0(os::Handle device, const uint8_t* sector) {
  TW_TRACE(62);
  if (os::files().SetFilePointerEx(device, 0, nullptr, os::FILE_BEGIN) != os::ERROR_SUCCESS) return 1;
  return WriteWhole(device, sector, kSectorBytes);
}

int WriteSectorAt(os::Handle device, uint32_t sectorNumber, const uint8_t* sector) {
  TW_TRACE(63);
  if (PositionAtSector(device, sectorNumber) != 0) return 1;
  return WriteWhole(device, sector, kSectorBytes);
}

int WriteSectorsAt(os::Handle device, uint32_t sectorNumber, const uint8_t* buffer, uint32_t byteCount) {
  TW_TRACE(64);
  if (PositionAtSector(device, sectorNumber) != 0) return 1;
  return WriteWhole(device, buffer, byteCount);
}

int ClassifyBootCode(const uint8_t* sector) {
  TW_TRACE(65);
  if (sector[510] != 0x55 || sector[511] != 0xAA) return kBootCodeNone;
  // 502 is the last start that leaves room for "bootmgr" before the
  // signature word; "ntldr" gets the same range.
  for (int p = 0; p <= 502; ++p) {
    if (MatchesAt(sector, p, "bootmgr", 7)) return kBootCodeBootmgr;
    if (MatchesAt(sector, p, "ntldr", 5)) return kBootCodeNtldr;
  }
  return kBootCodeNone;
}

int CloseDevice(os::Handle device) {
  TW_TRACE(66);
  if (device != os::INVALID_HANDLE_VALUE) os::system().CloseHandle(device);
  return 1;
}

}  // namespace tw::volumes
