// The windows build's implementation of the platform boundary: each call
// forwards to the Win32 W function of the same name and returns its error
// code. Declared without <windows.h> so that this header stays portable.
#pragma once
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/ui.h"

namespace tw::os::win32 {

class Win32Files final : public Files {
 public:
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
  uint32_t GetDiskFreeSpace(const char16_t* rootPath, uint32_t* sectorsPerCluster,
                            uint32_t* bytesPerSector, uint32_t* freeClusters,
                            uint32_t* totalClusters) override;
  uint32_t WNetGetUniversalName(const char16_t* localPath, std::u16string& universalName) override;
};

class Win32Registry final : public Registry {
 public:
  uint32_t RegOpenKeyEx(HKey key, const char16_t* subKey, uint32_t options, uint32_t samDesired,
                        HKey& result) override;
  uint32_t RegCreateKeyEx(HKey key, const char16_t* subKey, uint32_t options, uint32_t samDesired,
                          HKey& result, uint32_t* disposition) override;
  uint32_t RegCloseKey(HKey key) override;
  uint32_t RegQueryValueEx(HKey key, const char16_t* valueName, uint32_t* type, uint8_t* data,
                           uint32_t* dataSize) override;
  uint32_t RegSetValueEx(HKey key, const char16_t* valueName, uint32_t type, const uint8_t* data,
                         uint32_t dataSize) override;
  uint32_t RegDeleteValue(HKey key, const char16_t* valueName) override;
  uint32_t RegDeleteKey(HKey key, const char16_t* subKey) override;
  uint32_t RegEnumKeyEx(HKey key, uint32_t index, std::u16string& name) override;
  uint32_t RegEnumValue(HKey key, uint32_t index, std::u16string& valueName, uint32_t* type,
                        uint8_t* data, uint32_t* dataSize) override;
  uint32_t RegFlushKey(HKey key) override;
  uint32_t RegReplaceKey(HKey key, const char16_t* subKey, const char16_t* newFile,
                         const char16_t* oldFile) override;
  uint32_t RegSaveKeyEx(HKey key, const char16_t* file, uint32_t flags) override;
  uint32_t RegSaveKey(HKey key, const char16_t* file) override;
};

class Win32System final : public System {
 public:
  void GetLocalTime(SystemTime& time) override;
  void GetSystemTime(SystemTime& time) override;
  FileTime GetSystemTimeAsFileTime() override;
  uint32_t FileTimeToLocalFileTime(FileTime utc, FileTime& local) override;
  uint32_t LocalFileTimeToFileTime(FileTime local, FileTime& utc) override;
  uint32_t GetTickCount() override;
  uint64_t GetTickCount64() override;
  void Sleep(uint32_t milliseconds) override;

  uint32_t GetWindowsDirectory(std::u16string& path) override;
  uint32_t GetSystemDirectory(std::u16string& path) override;
  uint32_t GetEnvironmentVariable(const char16_t* name, std::u16string& value) override;
  uint32_t SetEnvironmentVariable(const char16_t* name, const char16_t* value) override;
  std::u16string GetCommandLine() override;
  uint32_t GetModuleFileName(std::u16string& path) override;

  uint32_t MultiByteToWideChar(uint32_t codePage, const std::string& text,
                               std::u16string& wide) override;
  uint32_t WideCharToMultiByte(uint32_t codePage, const std::u16string& wide,
                               std::string& text) override;
  uint32_t GetACP() override;

  uint32_t CreateMutex(const char16_t* name, bool initialOwner, Handle& mutex,
                       bool& alreadyExisted) override;
  uint32_t OpenMutex(const char16_t* name, Handle& mutex) override;
  uint32_t ReleaseMutex(Handle mutex) override;
  uint32_t CloseHandle(Handle object) override;
  uint32_t WaitForSingleObject(Handle object, uint32_t milliseconds) override;

  uint32_t CreateThread(ThreadProc start, void* parameter, Handle& thread,
                        uint32_t* threadId) override;
  uint32_t SetThreadPriority(Handle thread, int priority) override;
  uint32_t GetExitCodeThread(Handle thread, uint32_t& exitCode) override;
  uint32_t GetCurrentThreadId() override;

  uint32_t OpenProcessToken(uint32_t desiredAccess, Handle& token) override;
  uint32_t LookupPrivilegeValue(const char16_t* name, uint64_t& luid) override;
  uint32_t AdjustTokenPrivileges(Handle token, const std::vector<Privilege>& newState,
                                 std::vector<Privilege>* previousState) override;

  uint32_t SetConsoleCtrlHandler(ConsoleCtrlHandler handler, bool add) override;
  uint32_t GenerateConsoleCtrlEvent(uint32_t ctrlEvent, uint32_t processGroupId) override;
  uint32_t CreateProcess(const char16_t* application, const std::u16string& commandLine,
                         uint32_t creationFlags, uint16_t showWindow, Handle& process) override;
  uint32_t GetExitCodeProcess(Handle process, uint32_t& exitCode) override;
  uint32_t GetProfilesDirectory(std::u16string& path) override;
  Hwnd FindWindow(const char16_t* className, const char16_t* title) override;
  void SwitchToThisWindow(Hwnd window, bool altTab) override;
  uint32_t SetThreadExecutionState(uint32_t flags) override;
  uint32_t ExitWindowsEx(uint32_t flags, uint32_t reason) override;

  bool HasFunction(const char* module, const char* function) override;
  uint32_t GetVersionEx(OsVersionInfo& info) override;
  uint32_t GetSystemDefaultLocaleName(std::u16string& name) override;
  uint32_t GetFileVersionInfo(const char16_t* path, std::vector<uint8_t>& block) override;
  uint32_t VerQueryValue(const std::vector<uint8_t>& block, const char16_t* subBlock,
                         std::vector<uint8_t>& value, bool& isText) override;
};

class Win32Ui final : public Ui {
 public:
  int MessageBox(Hwnd owner, const char16_t* text, const char16_t* caption,
                 uint32_t type) override;
  int ShowWindow(Hwnd window, int showCommand) override;
  // A thread timer ends the box with IDTIMEOUT (EndDialog on the box).
  int TimedMessageBox(Hwnd owner, const char16_t* text, const char16_t* caption, uint32_t type,
                      uint32_t timeoutMs) override;
  int SetDlgItemText(Hwnd dialog, int control, const char16_t* text) override;
  int SetWindowText(Hwnd window, const char16_t* text) override;
  int64_t SendDlgItemMessage(Hwnd dialog, int control, uint32_t message, uint64_t wParam,
                             int64_t lParam) override;
  int ShowDlgItem(Hwnd dialog, int control, int showCommand) override;
  uint32_t MessageBeep(uint32_t type) override;
};

// True when the process runs under Wine rather than Windows (ntdll exports
// wine_get_version there). Tests use it to mark what Wine cannot show.
bool RunningUnderWine();

}  // namespace tw::os::win32
