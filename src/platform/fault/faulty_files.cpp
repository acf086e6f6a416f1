#include "platform/fault/fault.h"

namespace tw::os {

namespace {

std::u16string_view View(const char16_t* text) {
  return text ? std::u16string_view(text) : std::u16string_view();
}

bool IsAbsolute(std::u16string_view path) {
  if (path.starts_with(u"\\\\") || path.starts_with(u"//")) return true;
  return path.size() >= 3 && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/');
}

}  // namespace

// Budgets name volumes and folders; a relative path is resolved first so
// that it is charged to the volume it lands on.
std::u16string FaultyFiles::FullPath(const char16_t* path) {
  const std::u16string_view given = View(path);
  if (IsAbsolute(given)) return std::u16string(given);
  std::u16string full;
  if (inner_.GetFullPathName(path, full) == ERROR_SUCCESS) return full;
  return std::u16string(given);
}

uint32_t FaultyFiles::FindFirstFile(const char16_t* pattern, Handle& find, FindData& data) {
  if (uint32_t e = plan_.CheckFile("FindFirstFile", View(pattern))) {
    find = INVALID_HANDLE_VALUE;
    return e;
  }
  const uint32_t e = inner_.FindFirstFile(pattern, find, data);
  if (e == ERROR_SUCCESS) plan_.RememberHandle(find, View(pattern));
  return e;
}

uint32_t FaultyFiles::FindNextFile(Handle find, FindData& data) {
  if (uint32_t e = plan_.CheckFile("FindNextFile", plan_.HandlePath(find))) return e;
  return inner_.FindNextFile(find, data);
}

uint32_t FaultyFiles::FindClose(Handle find) {
  if (uint32_t e = plan_.CheckFile("FindClose", plan_.HandlePath(find))) return e;
  const uint32_t e = inner_.FindClose(find);
  if (e == ERROR_SUCCESS) plan_.ForgetHandle(find);
  return e;
}

uint32_t FaultyFiles::GetFileAttributes(const char16_t* path, uint32_t& attributes) {
  if (uint32_t e = plan_.CheckFile("GetFileAttributes", View(path))) {
    attributes = INVALID_FILE_ATTRIBUTES;
    return e;
  }
  return inner_.GetFileAttributes(path, attributes);
}

uint32_t FaultyFiles::SetFileAttributes(const char16_t* path, uint32_t attributes) {
  if (uint32_t e = plan_.CheckFile("SetFileAttributes", View(path))) return e;
  return inner_.SetFileAttributes(path, attributes);
}

uint32_t FaultyFiles::CreateFile(const char16_t* path, uint32_t desiredAccess, uint32_t shareMode,
                                 uint32_t creationDisposition, uint32_t flagsAndAttributes,
                                 Handle& file, bool* alreadyExisted) {
  if (alreadyExisted) *alreadyExisted = false;
  if (uint32_t e = plan_.CheckFile("CreateFile", View(path))) {
    file = INVALID_HANDLE_VALUE;
    return e;
  }
  const uint32_t e = inner_.CreateFile(path, desiredAccess, shareMode, creationDisposition,
                                       flagsAndAttributes, file, alreadyExisted);
  if (e == ERROR_SUCCESS) plan_.RememberHandle(file, FullPath(path));
  return e;
}

uint32_t FaultyFiles::ReadFile(Handle file, void* buffer, uint32_t bytesToRead,
                               uint32_t& bytesRead) {
  if (uint32_t e = plan_.CheckFile("ReadFile", plan_.HandlePath(file))) {
    bytesRead = 0;
    return e;
  }
  return inner_.ReadFile(file, buffer, bytesToRead, bytesRead);
}

uint32_t FaultyFiles::WriteFile(Handle file, const void* buffer, uint32_t bytesToWrite,
                                uint32_t& bytesWritten) {
  const std::u16string path = plan_.HandlePath(file);
  bytesWritten = 0;
  if (uint32_t e = plan_.CheckFile("WriteFile", path)) return e;
  if (uint32_t e = plan_.CheckSpace("WriteFile", path, bytesToWrite)) return e;
  const uint32_t e = inner_.WriteFile(file, buffer, bytesToWrite, bytesWritten);
  if (e == ERROR_SUCCESS) plan_.Charge(path, bytesWritten);
  return e;
}

uint32_t FaultyFiles::SetFilePointerEx(Handle file, int64_t distance, uint64_t* newPosition,
                                       uint32_t moveMethod) {
  if (uint32_t e = plan_.CheckFile("SetFilePointerEx", plan_.HandlePath(file))) return e;
  return inner_.SetFilePointerEx(file, distance, newPosition, moveMethod);
}

uint32_t FaultyFiles::SetEndOfFile(Handle file) {
  const std::u16string path = plan_.HandlePath(file);
  if (uint32_t e = plan_.CheckFile("SetEndOfFile", path)) return e;
  uint64_t growth = 0;
  if (plan_.HasBudgets()) {
    uint64_t position = 0, size = 0;
    if (inner_.SetFilePointerEx(file, 0, &position, FILE_CURRENT) == ERROR_SUCCESS &&
        inner_.GetFileSizeEx(file, size) == ERROR_SUCCESS && position > size) {
      growth = position - size;
    }
    if (uint32_t e = plan_.CheckSpace("SetEndOfFile", path, growth)) return e;
  }
  const uint32_t e = inner_.SetEndOfFile(file);
  if (e == ERROR_SUCCESS && growth > 0) plan_.Charge(path, growth);
  return e;
}

uint32_t FaultyFiles::FlushFileBuffers(Handle file) {
  if (uint32_t e = plan_.CheckFile("FlushFileBuffers", plan_.HandlePath(file))) return e;
  return inner_.FlushFileBuffers(file);
}

uint32_t FaultyFiles::GetFileSizeEx(Handle file, uint64_t& size) {
  if (uint32_t e = plan_.CheckFile("GetFileSizeEx", plan_.HandlePath(file))) return e;
  return inner_.GetFileSizeEx(file, size);
}

uint32_t FaultyFiles::GetFileTime(Handle file, FileTime* creation, FileTime* lastAccess,
                                  FileTime* lastWrite) {
  if (uint32_t e = plan_.CheckFile("GetFileTime", plan_.HandlePath(file))) return e;
  return inner_.GetFileTime(file, creation, lastAccess, lastWrite);
}

uint32_t FaultyFiles::SetFileTime(Handle file, const FileTime* creation,
                                  const FileTime* lastAccess, const FileTime* lastWrite) {
  if (uint32_t e = plan_.CheckFile("SetFileTime", plan_.HandlePath(file))) return e;
  return inner_.SetFileTime(file, creation, lastAccess, lastWrite);
}

uint32_t FaultyFiles::DeviceIoControl(Handle device, uint32_t ioControlCode, const void* inBuffer,
                                      uint32_t inSize, void* outBuffer, uint32_t outSize,
                                      uint32_t& bytesReturned) {
  if (uint32_t e = plan_.CheckFile("DeviceIoControl", plan_.HandlePath(device))) {
    bytesReturned = 0;
    return e;
  }
  return inner_.DeviceIoControl(device, ioControlCode, inBuffer, inSize, outBuffer, outSize,
                                bytesReturned);
}

uint32_t FaultyFiles::SetFileShortName(Handle file, const char16_t* shortName) {
  if (uint32_t e = plan_.CheckFile("SetFileShortName", plan_.HandlePath(file))) return e;
  return inner_.SetFileShortName(file, shortName);
}

uint32_t FaultyFiles::GetFileInformationByHandle(Handle file, FileInformation& info) {
  if (uint32_t e = plan_.CheckFile("GetFileInformationByHandle", plan_.HandlePath(file))) {
    info = FileInformation{};
    return e;
  }
  return inner_.GetFileInformationByHandle(file, info);
}

uint32_t FaultyFiles::FindFirstFileName(const char16_t* path, Handle& find, std::u16string& name) {
  if (uint32_t e = plan_.CheckFile("FindFirstFileName", View(path))) {
    find = INVALID_HANDLE_VALUE;
    return e;
  }
  const uint32_t e = inner_.FindFirstFileName(path, find, name);
  if (e == ERROR_SUCCESS) plan_.RememberHandle(find, View(path));
  return e;
}

uint32_t FaultyFiles::FindNextFileName(Handle find, std::u16string& name) {
  if (uint32_t e = plan_.CheckFile("FindNextFileName", plan_.HandlePath(find))) return e;
  return inner_.FindNextFileName(find, name);
}

uint32_t FaultyFiles::CreateHardLink(const char16_t* newName, const char16_t* existingFile) {
  if (uint32_t e = plan_.CheckFile("CreateHardLink", View(newName), View(existingFile))) return e;
  return inner_.CreateHardLink(newName, existingFile);
}

// The copy runs in full and is then taken back when it did not fit, the way
// a real copy fails part-way on a full volume and removes its target (which
// also means a target it replaced is gone).
uint32_t FaultyFiles::CopyFileEx(const char16_t* existingFile, const char16_t* newFile,
                                 CopyProgressRoutine progress, void* data, const int32_t* cancel,
                                 uint32_t copyFlags) {
  if (uint32_t e = plan_.CheckFile("CopyFileEx", View(existingFile), View(newFile))) return e;
  if (!plan_.HasBudgets()) {
    return inner_.CopyFileEx(existingFile, newFile, progress, data, cancel, copyFlags);
  }
  const std::u16string target = FullPath(newFile);
  const uint32_t e = inner_.CopyFileEx(existingFile, newFile, progress, data, cancel, copyFlags);
  if (e != ERROR_SUCCESS) return e;
  uint64_t size = 0;
  Handle find = INVALID_HANDLE_VALUE;
  FindData entry;
  if (inner_.FindFirstFile(newFile, find, entry) == ERROR_SUCCESS) {
    size = entry.nFileSize;
    inner_.FindClose(find);
  }
  if (plan_.CheckSpace("CopyFileEx", target, size) != ERROR_SUCCESS) {
    // A read-only copy refuses DeleteFile.
    inner_.SetFileAttributes(newFile, FILE_ATTRIBUTE_NORMAL);
    inner_.DeleteFile(newFile);
    return ERROR_DISK_FULL;
  }
  plan_.Charge(target, size);
  return ERROR_SUCCESS;
}

uint32_t FaultyFiles::DeleteFile(const char16_t* path) {
  if (uint32_t e = plan_.CheckFile("DeleteFile", View(path))) return e;
  return inner_.DeleteFile(path);
}

uint32_t FaultyFiles::MoveFileEx(const char16_t* existingFile, const char16_t* newFile,
                                 uint32_t flags) {
  if (uint32_t e = plan_.CheckFile("MoveFileEx", View(existingFile), View(newFile))) return e;
  return inner_.MoveFileEx(existingFile, newFile, flags);
}

uint32_t FaultyFiles::CreateDirectory(const char16_t* path) {
  if (uint32_t e = plan_.CheckFile("CreateDirectory", View(path))) return e;
  return inner_.CreateDirectory(path);
}

uint32_t FaultyFiles::RemoveDirectory(const char16_t* path) {
  if (uint32_t e = plan_.CheckFile("RemoveDirectory", View(path))) return e;
  return inner_.RemoveDirectory(path);
}

uint32_t FaultyFiles::GetFullPathName(const char16_t* path, std::u16string& fullPath) {
  if (uint32_t e = plan_.CheckFile("GetFullPathName", View(path))) return e;
  return inner_.GetFullPathName(path, fullPath);
}

uint32_t FaultyFiles::GetShellLinkTarget(const char16_t* linkPath, std::u16string& target) {
  if (uint32_t e = plan_.CheckFile("GetShellLinkTarget", View(linkPath))) return e;
  return inner_.GetShellLinkTarget(linkPath, target);
}

uint32_t FaultyFiles::CreateShellLink(const char16_t* linkPath, const ShellLinkFields& link) {
  if (uint32_t e = plan_.CheckFile("CreateShellLink", View(linkPath))) return e;
  return inner_.CreateShellLink(linkPath, link);
}

uint32_t FaultyFiles::GetCurrentDirectory(std::u16string& path) {
  if (uint32_t e = plan_.CheckFile("GetCurrentDirectory", {})) return e;
  return inner_.GetCurrentDirectory(path);
}

uint32_t FaultyFiles::SetCurrentDirectory(const char16_t* path) {
  if (uint32_t e = plan_.CheckFile("SetCurrentDirectory", View(path))) return e;
  return inner_.SetCurrentDirectory(path);
}

uint32_t FaultyFiles::GetTempFileName(const char16_t* folder, const char16_t* prefix,
                                      uint32_t unique, std::u16string& tempFile) {
  if (uint32_t e = plan_.CheckFile("GetTempFileName", View(folder))) return e;
  return inner_.GetTempFileName(folder, prefix, unique, tempFile);
}

uint32_t FaultyFiles::GetDiskFreeSpaceEx(const char16_t* folder, uint64_t* freeBytesAvailable,
                                         uint64_t* totalBytes, uint64_t* totalFreeBytes) {
  if (uint32_t e = plan_.CheckFile("GetDiskFreeSpaceEx", View(folder))) return e;
  const uint32_t e = inner_.GetDiskFreeSpaceEx(folder, freeBytesAvailable, totalBytes,
                                               totalFreeBytes);
  if (e != ERROR_SUCCESS || !plan_.HasBudgets()) return e;
  const uint64_t left = plan_.SpaceLeft(FullPath(folder));
  if (freeBytesAvailable && *freeBytesAvailable > left) *freeBytesAvailable = left;
  if (totalFreeBytes && *totalFreeBytes > left) *totalFreeBytes = left;
  return e;
}

uint32_t FaultyFiles::FindFirstVolume(Handle& find, std::u16string& volumeName) {
  if (uint32_t e = plan_.CheckFile("FindFirstVolume", u"")) {
    find = INVALID_HANDLE_VALUE;
    volumeName.clear();
    return e;
  }
  return inner_.FindFirstVolume(find, volumeName);
}

uint32_t FaultyFiles::FindNextVolume(Handle find, std::u16string& volumeName) {
  if (uint32_t e = plan_.CheckFile("FindNextVolume", u"")) {
    volumeName.clear();
    return e;
  }
  return inner_.FindNextVolume(find, volumeName);
}

uint32_t FaultyFiles::FindVolumeClose(Handle find) {
  if (uint32_t e = plan_.CheckFile("FindVolumeClose", u"")) return e;
  return inner_.FindVolumeClose(find);
}

uint32_t FaultyFiles::GetVolumePathNamesForVolumeName(const char16_t* volumeName,
                                                      std::vector<std::u16string>& paths) {
  if (uint32_t e = plan_.CheckFile("GetVolumePathNamesForVolumeName", View(volumeName))) {
    paths.clear();
    return e;
  }
  return inner_.GetVolumePathNamesForVolumeName(volumeName, paths);
}

uint32_t FaultyFiles::GetVolumeNameForVolumeMountPoint(const char16_t* mountPoint,
                                                       std::u16string& volumeName) {
  if (uint32_t e = plan_.CheckFile("GetVolumeNameForVolumeMountPoint", View(mountPoint))) {
    volumeName.clear();
    return e;
  }
  return inner_.GetVolumeNameForVolumeMountPoint(mountPoint, volumeName);
}

uint32_t FaultyFiles::QueryDosDevice(const char16_t* deviceName, std::u16string& target) {
  if (uint32_t e = plan_.CheckFile("QueryDosDevice", View(deviceName))) {
    target.clear();
    return e;
  }
  return inner_.QueryDosDevice(deviceName, target);
}

uint32_t FaultyFiles::GetDriveType(const char16_t* rootPath) {
  if (plan_.CheckFile("GetDriveType", View(rootPath))) return DRIVE_UNKNOWN;
  return inner_.GetDriveType(rootPath);
}

uint32_t FaultyFiles::GetVolumeInformation(const char16_t* rootPath, std::u16string* label,
                                           uint32_t* serialNumber, uint32_t* maxComponentLength,
                                           uint32_t* fileSystemFlags, std::u16string* fileSystemName) {
  if (uint32_t e = plan_.CheckFile("GetVolumeInformation", View(rootPath))) return e;
  return inner_.GetVolumeInformation(rootPath, label, serialNumber, maxComponentLength, fileSystemFlags,
                                     fileSystemName);
}

uint32_t FaultyFiles::GetLogicalDrives() {
  if (plan_.CheckFile("GetLogicalDrives", u"")) return 0;
  return inner_.GetLogicalDrives();
}

uint32_t FaultyFiles::GetDiskFreeSpace(const char16_t* rootPath, uint32_t* sectorsPerCluster,
                                       uint32_t* bytesPerSector, uint32_t* freeClusters,
                                       uint32_t* totalClusters) {
  if (uint32_t e = plan_.CheckFile("GetDiskFreeSpace", View(rootPath))) return e;
  return inner_.GetDiskFreeSpace(rootPath, sectorsPerCluster, bytesPerSector, freeClusters,
                                 totalClusters);
}

uint32_t FaultyFiles::WNetGetUniversalName(const char16_t* localPath,
                                           std::u16string& universalName) {
  if (uint32_t e = plan_.CheckFile("WNetGetUniversalName", View(localPath))) {
    universalName.clear();
    return e;
  }
  return inner_.WNetGetUniversalName(localPath, universalName);
}

}  // namespace tw::os
