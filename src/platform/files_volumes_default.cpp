// What a Files implementation without volume calls answers.
#include "platform/files.h"

namespace tw::os {

// Fails each volume query with a Win32 error code as the return value, after emptying its string,
// list or handle output so that nothing from an earlier call survives. The two methods that return
// plain data answer with a neutral value instead.
uint32_t Files::FindFirstVolume(Handle& find, std::u16string& volumeName) {
  find = INVALID_HANDLE_VALUE;
  volumeName.clear();
  return ERROR_CALL_NOT_IMPLEMENTED;
}
uint32_t Files::FindNextVolume(Handle, std::u16string& volumeName) {
  volumeName.clear();
  return ERROR_CALL_NOT_IMPLEMENTED;
}
uint32_t Files::FindVolumeClose(Handle) { return ERROR_CALL_NOT_IMPLEMENTED; }
uint32_t Files::GetVolumePathNamesForVolumeName(const char16_t*, std::vector<std::u16string>& paths) {
  paths.clear();
  return ERROR_CALL_NOT_IMPLEMENTED;
}
uint32_t Files::GetVolumeNameForVolumeMountPoint(const char16_t*, std::u16string& volumeName) {
  volumeName.clear();
  return ERROR_CALL_NOT_IMPLEMENTED;
}
uint32_t Files::QueryDosDevice(const char16_t*, std::u16string& target) {
  target.clear();
  return ERROR_CALL_NOT_IMPLEMENTED;
}
// The result is a drive type, not an error code, so failure has to be one of the DRIVE_ values.
uint32_t Files::GetDriveType(const char16_t*) { return DRIVE_UNKNOWN; }
// The outputs stay unwritten here, so a caller must check the result before reading them.
uint32_t Files::GetVolumeInformation(const char16_t*, std::u16string*, uint32_t*, uint32_t*, uint32_t*,
                                     std::u16string*) {
  return ERROR_CALL_NOT_IMPLEMENTED;
}
// A bit mask with bit 0 for A:, so an error code would read as drives: 120 (0x78) would mean D: to
// G:.
uint32_t Files::GetLogicalDrives() { return 0; }
// As with GetVolumeInformation, the four counts keep whatever the caller put there.
uint32_t Files::GetDiskFreeSpace(const char16_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*) {
  return ERROR_CALL_NOT_IMPLEMENTED;
}
uint32_t Files::WNetGetUniversalName(const char16_t*, std::u16string& universalName) {
  universalName.clear();
  return ERROR_CALL_NOT_IMPLEMENTED;
}

}  // namespace tw::os
