// Fault injection over any implementation of Files, Registry and System.
//
// The decorators forward every call to the implementation they wrap; only a
// call that a rule of the shared FaultPlan selects fails, with the Win32
// error the rule names, and then the inner implementation is not called at
// all. Reliability tests loop "fail the Nth call" for N = 1, 2, ... until the
// operation under test gets through, and check at every N that nothing was
// lost:
//
//   FaultyPlatform fp(os::Active());
//   os::ScopedPlatform use(fp.Platform());
//   fp.Plan().AddRule({"CopyFileEx", u"D:\\*", 3, false, ERROR_DISK_FULL});
//
// What a rule's path pattern is matched against:
//   - calls taking a path: that path (for CopyFileEx and MoveFileEx either
//     of the two);
//   - calls on a file or search handle: the path it was opened with;
//   - registry calls: the key's path from its root ("HKLM\\SOFTWARE\\x"),
//     plus "\\" and the value name for calls on a value;
//   - mutexes, environment variables, privileges: their name;
//     HasFunction: "module!function"; VerQueryValue: the sub-block.
// Patterns use * and ?, ignore ASCII case, and a leading "\\\\?\\" on either
// side is ignored, so "D:\\*" selects the long-path forms as well.
//
// Calls whose result is not an error code fail with the value their contract
// gives for failure: WaitForSingleObject WAIT_FAILED, SetThreadExecutionState
// 0, HasFunction false. Calls that cannot fail (times, ticks, Sleep, the code
// page, the command line, the thread id) are only counted.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "platform/system.h"

namespace tw::os {

struct FaultRule {
  // Win32 name without A/W ("CreateFile"); "*" selects any call, "files.*"
  // any call of the Files interface, "registry.*" any of the Registry.
  std::string operation;
  std::u16string pathPattern;  // empty: any path
  uint64_t nth = 1;            // the Nth call that matches operation and pattern, from 1
  bool fromThenOn = false;     // false: that call only; true: it and every later match
  uint32_t error = ERROR_GEN_FAILURE;
};

struct InjectedFailure {
  std::string operation;
  std::u16string path;
  std::u16string secondPath;  // the target of CopyFileEx and MoveFileEx
  uint32_t error = 0;
  int rule = -1;          // index of the rule, -1 for a volume that filled up
  uint64_t call = 0;      // which call of the operation it was, from 1
};

class FaultPlan {
 public:
  // Returns the rule's index for InjectedBy.
  int AddRule(const FaultRule& rule);
  // Bytes written below prefix ("D:" or "D:\\", or a folder such as
  // "D:\\data") through WriteFile, CopyFileEx and the growth of SetEndOfFile
  // add up; a call that would pass the budget fails with ERROR_DISK_FULL and
  // writes nothing. A CopyFileEx that does not fit leaves no target: like a
  // copy failing part-way on a full volume, it removes what it wrote (and a
  // file it replaced is gone too). Bytes are counted as written, not as
  // allocated: deleting or overwriting gives none back, and MoveFileEx across
  // volumes is not counted. GetDiskFreeSpaceEx reports no more than is left.
  void FillUpAfter(std::u16string_view prefix, uint64_t bytes);
  // Drops rules, budgets and counters (remembered handles stay).
  void Reset();

  uint64_t Calls(std::string_view operation) const;  // "*": every call
  uint64_t Injected() const;
  uint64_t InjectedBy(int rule) const;
  uint64_t BytesWritten(std::u16string_view prefix) const;  // under a budget's prefix
  std::vector<InjectedFailure> Failures() const;
  // One line per injected failure: operation, path and code, for test messages.
  std::string Describe() const;

  // --- used by the decorators ---
  // Counts the call and returns the error of the first rule that fires, or
  // ERROR_SUCCESS. paths: the one or two paths the call concerns.
  uint32_t Check(const char* operation, std::u16string_view path,
                 std::u16string_view secondPath = {});
  uint32_t CheckFile(const char* operation, std::u16string_view path,
                     std::u16string_view secondPath = {});
  uint32_t CheckRegistry(const char* operation, std::u16string_view path,
                         std::u16string_view secondPath = {});
  void Count(const char* operation);
  // ERROR_DISK_FULL (recorded as injected) when bytes more below path would
  // pass a budget, else ERROR_SUCCESS. Nothing is charged.
  uint32_t CheckSpace(const char* operation, std::u16string_view path, uint64_t bytes);
  void Charge(std::u16string_view path, uint64_t bytes);
  bool HasBudgets() const;
  // Smallest budget left among those that cover path; UINT64_MAX when none.
  uint64_t SpaceLeft(std::u16string_view path) const;

  void RememberHandle(Handle handle, std::u16string_view path);
  void ForgetHandle(Handle handle);
  std::u16string HandlePath(Handle handle) const;
  void RememberKey(HKey key, std::u16string_view path);
  void ForgetKey(HKey key);
  std::u16string KeyPath(HKey key) const;

 private:
  struct RuleState {
    FaultRule rule;
    std::u16string pattern;  // normalised
    uint64_t matches = 0;
    uint64_t injected = 0;
  };
  struct Budget {
    std::u16string prefix;  // normalised, ends with "\\"
    uint64_t limit = 0;
    uint64_t used = 0;
  };
  uint32_t CheckCall(const char* family, const char* operation, std::u16string_view path,
                     std::u16string_view secondPath);
  mutable std::mutex mutex_;
  std::vector<RuleState> rules_;
  std::vector<Budget> budgets_;
  std::map<std::string, uint64_t, std::less<>> calls_;
  std::vector<InjectedFailure> failures_;
  std::map<Handle, std::u16string> handles_;
  std::map<HKey, std::u16string> keys_;
};

// Adds the rules and budgets of a plan written as text, the form the host
// program takes from TWYNDOR_FAULTS (docs/machine.md): items separated by
// ";", each "OPERATION:NTH[+]:ERROR[:PATTERN]" ("+" from then on) or
// "fill:BYTES:PREFIX". Returns an empty string, or what is wrong with it.
std::string AddPlanText(FaultPlan& plan, std::string_view text);

// Case-insensitive (ASCII) match of text against a pattern with * and ?.
bool MatchesPathPattern(std::u16string_view pattern, std::u16string_view text);

class FaultyFiles final : public Files {
 public:
  FaultyFiles(Files& inner, FaultPlan& plan) : inner_(inner), plan_(plan) {}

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
  uint32_t MoveFileEx(const char16_t* existingFile, const char16_t* newFile,
                      uint32_t flags) override;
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
  // Volume calls match their volume name, mount point, device name or root;
  // GetDriveType fails as DRIVE_UNKNOWN, GetLogicalDrives as 0.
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

 private:
  std::u16string FullPath(const char16_t* path);
  Files& inner_;
  FaultPlan& plan_;
};

class FaultyRegistry final : public Registry {
 public:
  // files: what the inner registry writes its saved hives through, so that
  // a save counts against the plan's budgets as a copy does.
  FaultyRegistry(Registry& inner, FaultPlan& plan, Files* files = nullptr)
      : inner_(inner), plan_(plan), files_(files) {}

  uint32_t RegOpenKeyEx(HKey key, const char16_t* subKey, uint32_t options, uint32_t samDesired,
                        HKey& result) override;
  uint32_t RegCreateKeyEx(HKey key, const char16_t* subKey, uint32_t options,
                          uint32_t samDesired, HKey& result, uint32_t* disposition) override;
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
  // Matched against the key's path and the file. A saved hive that passes a
  // budget is removed again and the save fails with ERROR_DISK_FULL.
  uint32_t RegSaveKeyEx(HKey key, const char16_t* file, uint32_t flags) override;
  uint32_t RegSaveKey(HKey key, const char16_t* file) override;

 private:
  std::u16string Below(HKey key, const char16_t* name) const;
  uint32_t ChargeSavedHive(const char* operation, const char16_t* file);
  Registry& inner_;
  FaultPlan& plan_;
  Files* files_;
};

class FaultySystem final : public System {
 public:
  FaultySystem(System& inner, FaultPlan& plan) : inner_(inner), plan_(plan) {}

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

 private:
  System& inner_;
  FaultPlan& plan_;
};

// Wraps the members of a platform that are set; Ui passes through unwrapped.
// Keep it alive for as long as the platform it hands out is installed.
class FaultyPlatform {
 public:
  explicit FaultyPlatform(const tw::os::Platform& inner);
  FaultyPlatform(const FaultyPlatform&) = delete;
  FaultyPlatform& operator=(const FaultyPlatform&) = delete;

  FaultPlan& Plan() { return plan_; }
  tw::os::Platform Platform() const { return wrapped_; }

 private:
  FaultPlan plan_;
  std::unique_ptr<FaultyFiles> files_;
  std::unique_ptr<FaultyRegistry> registry_;
  std::unique_ptr<FaultySystem> system_;
  tw::os::Platform wrapped_;
};

}  // namespace tw::os
