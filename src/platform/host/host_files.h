// Files of the simulated machine: Windows paths, names, attributes, times,
// sharing and free space over the host directories of the machine's volumes.
//
// - Paths: "C:\\a", "c:/a", "\\\\?\\C:\\a", "\\\\server\\share\\a" and
//   "\\\\?\\UNC\\server\\share\\a" (shares of the description),
//   "\\\\?\\Volume{guid}\\a", "\\\\.\\C:" and "\\\\.\\Volume{guid}" (the volume's
//   region of its disk image), "\\\\.\\PhysicalDriveN" (the whole image),
//   volumes mounted on folders, and relative paths against this
//   object's current directory (the Windows folder's volume root at first).
// - Names are looked up exactly first, then without regard to ASCII case
//   (through an index per folder that the process's own changes keep and
//   the folder's change time checks); new names keep the case they were
//   given.
// - Attributes, Windows times, short names and reparse data live in extended
//   attributes (file_xattrs.h). READONLY is enforced on writes and deletes.
// - Sharing modes are enforced between the handles of this object.
// - A volume's capacity is enforced: its used bytes are measured once, at
//   the first call that needs them, and follow every change made through here.
#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/host/machine.h"

namespace tw::os::host {

struct FilesState;

// One change of a name in a host folder by this process, from just before
// it is made to just after: what keeps the folder's index of names true.
struct NameChange {
  std::string folder;
  std::string name;
  std::string replaced;  // a name of the folder the new one takes the place of
  bool current = false;  // the index was true before the change
};

class HostFiles : public Files {
 public:
  explicit HostFiles(Machine& machine);
  ~HostFiles() override;

  // CopyFileEx moves data in chunks of this size and reports each one.
  static constexpr uint32_t kCopyChunk = 1u << 20;
  static constexpr uint32_t kSectorSize = 512;

  // The bytes counted as used on the volume or share holding path
  // (measured first if needed); false when the path is on no volume.
  bool UsedBytes(const char16_t* path, uint64_t& used);
  // The host path a Windows path resolves to (for tests and stand-ins);
  // empty when it names no file of a volume or share.
  std::filesystem::path HostPath(const char16_t* path);

  uint32_t FindFirstFile(const char16_t* pattern, Handle& find, FindData& data) override;
  uint32_t FindNextFile(Handle find, FindData& data) override;
  uint32_t FindClose(Handle find) override;

  uint32_t GetFileAttributes(const char16_t* path, uint32_t& attributes) override;
  uint32_t SetFileAttributes(const char16_t* path, uint32_t attributes) override;

  uint32_t CreateFile(const char16_t* path, uint32_t desiredAccess, uint32_t shareMode,
                      uint32_t creationDisposition, uint32_t flagsAndAttributes, Handle& file,
                      bool* alreadyExisted = nullptr) override;
  uint32_t ReadFile(Handle file, void* buffer, uint32_t bytesToRead, uint32_t& bytesRead) override;
  uint32_t WriteFile(Handle file, const void* buffer, uint32_t bytesToWrite,
                     uint32_t& bytesWritten) override;
  uint32_t SetFilePointerEx(Handle file, int64_t distance, uint64_t* newPosition,
                            uint32_t moveMethod) override;
  uint32_t SetEndOfFile(Handle file) override;
  uint32_t FlushFileBuffers(Handle file) override;
  uint32_t GetFileSizeEx(Handle file, uint64_t& size) override;
  uint32_t GetFileTime(Handle file, FileTime* creation, FileTime* lastAccess,
                       FileTime* lastWrite) override;
  uint32_t SetFileTime(Handle file, const FileTime* creation, const FileTime* lastAccess,
                       const FileTime* lastWrite) override;
  uint32_t DeviceIoControl(Handle device, uint32_t ioControlCode, const void* inBuffer,
                           uint32_t inSize, void* outBuffer, uint32_t outSize,
                           uint32_t& bytesReturned) override;
  uint32_t SetFileShortName(Handle file, const char16_t* shortName) override;
  // Links (host_links.cpp): a file's names are the host names of its inode
  // on its volume; a hard link is a POSIX link. Reparse data (junctions,
  // symbolic links) is the user.tw.reparse attribute of an ordinary host
  // folder or file, so nothing on the host ever follows it.
  uint32_t GetFileInformationByHandle(Handle file, FileInformation& info) override;
  uint32_t FindFirstFileName(const char16_t* path, Handle& find, std::u16string& name) override;
  uint32_t FindNextFileName(Handle find, std::u16string& name) override;
  uint32_t CreateHardLink(const char16_t* newName, const char16_t* existingFile) override;

  uint32_t CopyFileEx(const char16_t* existingFile, const char16_t* newFile,
                      CopyProgressRoutine progress, void* data, const int32_t* cancel,
                      uint32_t copyFlags) override;
  uint32_t DeleteFile(const char16_t* path) override;
  uint32_t MoveFileEx(const char16_t* existingFile, const char16_t* newFile, uint32_t flags) override;
  uint32_t CreateDirectory(const char16_t* path) override;
  uint32_t RemoveDirectory(const char16_t* path) override;

  uint32_t GetFullPathName(const char16_t* path, std::u16string& fullPath) override;
  uint32_t GetShellLinkTarget(const char16_t* linkPath, std::u16string& target) override;
  uint32_t CreateShellLink(const char16_t* linkPath, const ShellLinkFields& link) override;
  uint32_t GetCurrentDirectory(std::u16string& path) override;
  uint32_t SetCurrentDirectory(const char16_t* path) override;
  uint32_t GetTempFileName(const char16_t* folder, const char16_t* prefix, uint32_t unique,
                           std::u16string& tempFile) override;
  uint32_t GetDiskFreeSpaceEx(const char16_t* folder, uint64_t* freeBytesAvailable,
                              uint64_t* totalBytes, uint64_t* totalFreeBytes) override;

  // Volumes of the description, in its order; names from their GUIDs. A
  // volume without file system answers GetVolumeInformation with
  // ERROR_UNRECOGNIZED_VOLUME.
  uint32_t FindFirstVolume(Handle& find, std::u16string& volumeName) override;
  uint32_t FindNextVolume(Handle find, std::u16string& volumeName) override;
  uint32_t FindVolumeClose(Handle find) override;
  uint32_t GetVolumePathNamesForVolumeName(const char16_t* volumeName,
                                           std::vector<std::u16string>& paths) override;
  uint32_t GetVolumeNameForVolumeMountPoint(const char16_t* mountPoint,
                                            std::u16string& volumeName) override;
  uint32_t QueryDosDevice(const char16_t* deviceName, std::u16string& target) override;
  uint32_t GetDriveType(const char16_t* rootPath) override;
  uint32_t GetVolumeInformation(const char16_t* rootPath, std::u16string* label,
                                uint32_t* serialNumber, uint32_t* maxComponentLength,
                                uint32_t* fileSystemFlags, std::u16string* fileSystemName) override;
  uint32_t GetLogicalDrives() override;
  // From the Ex call: 512-byte sectors, 8 to a cluster.
  uint32_t GetDiskFreeSpace(const char16_t* rootPath, uint32_t* sectorsPerCluster,
                            uint32_t* bytesPerSector, uint32_t* freeClusters,
                            uint32_t* totalClusters) override;
  // The machine's networkDrives; the function is missing when the
  // description lists "mpr.dll!WNetGetUniversalNameW" among missingFunctions.
  uint32_t WNetGetUniversalName(const char16_t* localPath, std::u16string& universalName) override;

 private:
  struct Target;
  uint32_t Resolve(const char16_t* path, Target& target, bool allowWildcards = false);
  uint32_t CopyResolved(const Target& source, const Target& dest, CopyProgressRoutine progress,
                        void* data, const int32_t* cancel, uint32_t copyFlags);

  // What host_links.cpp needs of a resolved path and of an open handle.
  struct PathFacts {
    std::filesystem::path host;
    std::filesystem::path hostRoot;  // the volume's or share's folder
    bool exists = false;
    bool directory = false;
    bool isRoot = false;
    bool trailingSeparator = false;
    uint32_t missingError = ERROR_FILE_NOT_FOUND;
    const VolumeFacts* volume = nullptr;
  };
  uint32_t ResolvePath(const char16_t* path, PathFacts& facts);
  struct HandleFacts {
    std::filesystem::path host;
    uint32_t access = 0;
    bool device = false;
    bool directory = false;
  };
  bool FileHandleFacts(Handle file, HandleFacts& facts);
  uint32_t ReparseControl(Handle file, uint32_t ioControlCode, const void* inBuffer, uint32_t inSize,
                          void* outBuffer, uint32_t outSize, uint32_t& bytesReturned);
  bool CloseNameSearch(Handle find);
  // Around a change of entry's name by the process: added, the name is there now; else it has gone.
  NameChange BeginNameChange(const std::filesystem::path& entry);
  void EndNameChange(const NameChange& change, bool added);
  bool FunctionMissing(const char* name) const;

  Machine& machine_;
  std::shared_ptr<FilesState> state_;
};

}  // namespace tw::os::host
