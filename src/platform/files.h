// Files, folders and devices. Every call returns its Win32 error code
// (ERROR_SUCCESS on success) and hands results back through its outputs.
// Paths are Windows paths: "C:\\dir\\file", "\\\\?\\C:\\dir" (long-path
// prefix), "\\\\?\\UNC\\server\\share\\...", "\\\\.\\C:" (a volume device).
#pragma once
#include <string>
#include <vector>

#include "platform/device_io.h"
#include "platform/types.h"

namespace tw::os {

// What a shell link says: its target, arguments, working folder (empty:
// none), description, icon and show command (SW_*).
struct ShellLinkFields {
  std::u16string target;
  std::u16string arguments;
  std::u16string workingFolder;
  std::u16string description;
  std::u16string iconFile;  // empty: the target's own icon
  int iconIndex = 0;
  int showCommand = 1;
};

class Files {
 public:
  virtual ~Files() = default;

  // Search: pattern is a folder followed by "\\" and a name with * and ?.
  // A folder other than a volume root lists "." and ".." as Windows does.
  virtual uint32_t FindFirstFile(const char16_t* pattern, Handle& find, FindData& data) = 0;
  virtual uint32_t FindNextFile(Handle find, FindData& data) = 0;  // ERROR_NO_MORE_FILES at the end
  virtual uint32_t FindClose(Handle find) = 0;

  virtual uint32_t GetFileAttributes(const char16_t* path, uint32_t& attributes) = 0;
  virtual uint32_t SetFileAttributes(const char16_t* path, uint32_t attributes) = 0;

  // Open files, folders (with FILE_FLAG_BACKUP_SEMANTICS) and devices.
  // alreadyExisted, when given, reports the ERROR_ALREADY_EXISTS that
  // CREATE_ALWAYS and OPEN_ALWAYS leave in GetLastError on success.
  virtual uint32_t CreateFile(const char16_t* path, uint32_t desiredAccess, uint32_t shareMode,
                              uint32_t creationDisposition, uint32_t flagsAndAttributes,
                              Handle& file, bool* alreadyExisted = nullptr) = 0;
  virtual uint32_t ReadFile(Handle file, void* buffer, uint32_t bytesToRead, uint32_t& bytesRead) = 0;
  virtual uint32_t WriteFile(Handle file, const void* buffer, uint32_t bytesToWrite,
                             uint32_t& bytesWritten) = 0;
  virtual uint32_t SetFilePointerEx(Handle file, int64_t distance, uint64_t* newPosition,
                                    uint32_t moveMethod) = 0;
  virtual uint32_t SetEndOfFile(Handle file) = 0;
  virtual uint32_t FlushFileBuffers(Handle file) = 0;
  virtual uint32_t GetFileSizeEx(Handle file, uint64_t& size) = 0;
  // A null pointer leaves that time as it is.
  virtual uint32_t GetFileTime(Handle file, FileTime* creation, FileTime* lastAccess,
                               FileTime* lastWrite) = 0;
  virtual uint32_t SetFileTime(Handle file, const FileTime* creation, const FileTime* lastAccess,
                               const FileTime* lastWrite) = 0;
  // Codes the implementation does not know answer ERROR_INVALID_FUNCTION,
  // as a device without that control does.
  virtual uint32_t DeviceIoControl(Handle device, uint32_t ioControlCode, const void* inBuffer,
                                   uint32_t inSize, void* outBuffer, uint32_t outSize,
                                   uint32_t& bytesReturned) = 0;
  // SetFileShortNameW on a handle opened with GENERIC_WRITE and DELETE. The
  // system may lack it (looked up at run time): ERROR_CALL_NOT_IMPLEMENTED.
  virtual uint32_t SetFileShortName(Handle file, const char16_t* shortName) {
    (void)file;
    (void)shortName;
    return ERROR_CALL_NOT_IMPLEMENTED;
  }

  // GetFileInformationByHandle: the number of names (links), the volume
  // serial number and the file index of an open file or folder.
  virtual uint32_t GetFileInformationByHandle(Handle file, FileInformation& info) {
    (void)file;
    (void)info;
    return ERROR_CALL_NOT_IMPLEMENTED;
  }
  // FindFirstFileNameW / FindNextFileNameW: the names of one file on its
  // volume, each relative to the volume root with a leading backslash
  // ("\\Windows\\notepad.exe"); ERROR_HANDLE_EOF after the last. The search
  // ends with FindClose. CreateHardLinkW: a new name for an existing file on
  // the same volume. The system may lack all three (looked up at run time):
  // ERROR_CALL_NOT_IMPLEMENTED.
  virtual uint32_t FindFirstFileName(const char16_t* path, Handle& find, std::u16string& name) {
    (void)path;
    (void)name;
    find = INVALID_HANDLE_VALUE;
    return ERROR_CALL_NOT_IMPLEMENTED;
  }
  virtual uint32_t FindNextFileName(Handle find, std::u16string& name) {
    (void)find;
    (void)name;
    return ERROR_CALL_NOT_IMPLEMENTED;
  }
  virtual uint32_t CreateHardLink(const char16_t* newName, const char16_t* existingFile) {
    (void)newName;
    (void)existingFile;
    return ERROR_CALL_NOT_IMPLEMENTED;
  }

  // cancel (may be null) is polled during the copy; non-zero stops it with
  // ERROR_REQUEST_ABORTED. A failed copy leaves no partial target behind.
  virtual uint32_t CopyFileEx(const char16_t* existingFile, const char16_t* newFile,
                              CopyProgressRoutine progress, void* data, const int32_t* cancel,
                              uint32_t copyFlags) = 0;
  virtual uint32_t DeleteFile(const char16_t* path) = 0;
  virtual uint32_t MoveFileEx(const char16_t* existingFile, const char16_t* newFile,
                              uint32_t flags) = 0;
  virtual uint32_t CreateDirectory(const char16_t* path) = 0;
  virtual uint32_t RemoveDirectory(const char16_t* path) = 0;

  virtual uint32_t GetFullPathName(const char16_t* path, std::u16string& fullPath) = 0;
  // The target path of a shell link file (IShellLinkW::GetPath after
  // IPersistFile::Load); ERROR_BAD_FORMAT when the file is no usable link.
  virtual uint32_t GetShellLinkTarget(const char16_t* linkPath, std::u16string& target) {
    (void)linkPath;
    (void)target;
    return ERROR_CALL_NOT_IMPLEMENTED;
  }
  // Writes a shell link file (IShellLinkW filled from link, saved through
  // IPersistFile); the folder must exist.
  virtual uint32_t CreateShellLink(const char16_t* linkPath, const ShellLinkFields& link) {
    (void)linkPath;
    (void)link;
    return ERROR_CALL_NOT_IMPLEMENTED;
  }
  virtual uint32_t GetCurrentDirectory(std::u16string& path) = 0;
  virtual uint32_t SetCurrentDirectory(const char16_t* path) = 0;
  // unique 0: the call picks an unused number and creates the file, as Windows does.
  virtual uint32_t GetTempFileName(const char16_t* folder, const char16_t* prefix, uint32_t unique,
                                   std::u16string& tempFile) = 0;
  // Any output may be null.
  virtual uint32_t GetDiskFreeSpaceEx(const char16_t* folder, uint64_t* freeBytesAvailable,
                                      uint64_t* totalBytes, uint64_t* totalFreeBytes) = 0;

  // Volumes. A volume name is "\\\\?\\Volume{guid}\\". The defaults answer
  // ERROR_CALL_NOT_IMPLEMENTED so that small test doubles need not carry
  // them; the real implementations override every one.
  virtual uint32_t FindFirstVolume(Handle& find, std::u16string& volumeName);
  virtual uint32_t FindNextVolume(Handle find, std::u16string& volumeName);  // ERROR_NO_MORE_FILES at the end
  virtual uint32_t FindVolumeClose(Handle find);
  // Drive roots ("C:\\") first, then folder mount points, as the system lists them.
  virtual uint32_t GetVolumePathNamesForVolumeName(const char16_t* volumeName,
                                                   std::vector<std::u16string>& paths);
  // mountPoint ends in a backslash ("C:\\", "C:\\mnt\\data\\").
  virtual uint32_t GetVolumeNameForVolumeMountPoint(const char16_t* mountPoint,
                                                    std::u16string& volumeName);
  // The first target of a DOS device name ("C:", "Volume{guid}").
  virtual uint32_t QueryDosDevice(const char16_t* deviceName, std::u16string& target);
  // DRIVE_* of a root path; cannot fail (DRIVE_NO_ROOT_DIR for no volume).
  virtual uint32_t GetDriveType(const char16_t* rootPath);
  // Any output may be null.
  virtual uint32_t GetVolumeInformation(const char16_t* rootPath, std::u16string* label,
                                        uint32_t* serialNumber, uint32_t* maxComponentLength,
                                        uint32_t* fileSystemFlags, std::u16string* fileSystemName);
  // Bit 0 is A:; cannot fail.
  virtual uint32_t GetLogicalDrives();
  // GetDiskFreeSpaceW, the form before the Ex call: 32-bit cluster counts.
  // Any output may be null.
  virtual uint32_t GetDiskFreeSpace(const char16_t* rootPath, uint32_t* sectorsPerCluster,
                                    uint32_t* bytesPerSector, uint32_t* freeClusters,
                                    uint32_t* totalClusters);
  // WNetGetUniversalNameW at UNIVERSAL_NAME_INFO_LEVEL: the UNC form
  // ("\\\\server\\share\\dir") of a path on a drive mapped to a network
  // share. ERROR_NOT_CONNECTED when the drive is not mapped, ERROR_BAD_DEVICE
  // when the path names no drive; ERROR_CALL_NOT_IMPLEMENTED when the system
  // lacks mpr.dll or the function (looked up at run time).
  virtual uint32_t WNetGetUniversalName(const char16_t* localPath, std::u16string& universalName);
};

}  // namespace tw::os
