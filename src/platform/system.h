// Time, folders, environment, text conversion, kernel objects, threads,
// privileges and console events. Calls that cannot fail return their value;
// the others return their Win32 error code.
#pragma once
#include <string>
#include <vector>

#include "platform/types.h"

namespace tw::os {

// OSVERSIONINFOEXA.
struct OsVersionInfo {
  uint32_t majorVersion = 0;
  uint32_t minorVersion = 0;
  uint32_t buildNumber = 0;
  uint32_t platformId = 0;  // VER_PLATFORM_WIN32_NT is 2
  std::string csdVersion;   // at most 127 bytes
  uint16_t servicePackMajor = 0;
  uint16_t servicePackMinor = 0;
  uint16_t suiteMask = 0;
  uint8_t productType = 0;  // 1 workstation, 2 domain controller, 3 server
};

class System {
 public:
  virtual ~System() = default;

  // Time.
  virtual void GetLocalTime(SystemTime& time) = 0;
  virtual void GetSystemTime(SystemTime& time) = 0;
  virtual FileTime GetSystemTimeAsFileTime() = 0;
  virtual uint32_t FileTimeToLocalFileTime(FileTime utc, FileTime& local) = 0;
  virtual uint32_t LocalFileTimeToFileTime(FileTime local, FileTime& utc) = 0;
  virtual uint32_t GetTickCount() = 0;
  virtual uint64_t GetTickCount64() = 0;
  virtual void Sleep(uint32_t milliseconds) = 0;

  // Folders and environment.
  virtual uint32_t GetWindowsDirectory(std::u16string& path) = 0;
  virtual uint32_t GetSystemDirectory(std::u16string& path) = 0;
  virtual uint32_t GetEnvironmentVariable(const char16_t* name, std::u16string& value) = 0;
  virtual uint32_t SetEnvironmentVariable(const char16_t* name, const char16_t* value) = 0;
  virtual std::u16string GetCommandLine() = 0;
  virtual uint32_t GetModuleFileName(std::u16string& path) = 0;

  // Text. CP_ACP is the machine's ANSI code page; characters it cannot hold
  // become '?', as WideCharToMultiByte's default character.
  virtual uint32_t MultiByteToWideChar(uint32_t codePage, const std::string& text,
                                       std::u16string& wide) = 0;
  virtual uint32_t WideCharToMultiByte(uint32_t codePage, const std::u16string& wide,
                                       std::string& text) = 0;
  virtual uint32_t GetACP() = 0;

  // Kernel objects. CreateMutex succeeds on an existing mutex too and then
  // sets alreadyExisted (GetLastError 183 on Windows), without ownership.
  virtual uint32_t CreateMutex(const char16_t* name, bool initialOwner, Handle& mutex,
                               bool& alreadyExisted) = 0;
  virtual uint32_t OpenMutex(const char16_t* name, Handle& mutex) = 0;
  virtual uint32_t ReleaseMutex(Handle mutex) = 0;
  virtual uint32_t CloseHandle(Handle object) = 0;
  // WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
  virtual uint32_t WaitForSingleObject(Handle object, uint32_t milliseconds) = 0;

  // Threads.
  virtual uint32_t CreateThread(ThreadProc start, void* parameter, Handle& thread,
                                uint32_t* threadId) = 0;
  virtual uint32_t SetThreadPriority(Handle thread, int priority) = 0;
  // STILL_ACTIVE while the thread runs.
  virtual uint32_t GetExitCodeThread(Handle thread, uint32_t& exitCode) = 0;
  virtual uint32_t GetCurrentThreadId() = 0;

  // Privileges. previousState (may be null) receives what AdjustTokenPrivileges
  // replaced, for restoring at exit.
  virtual uint32_t OpenProcessToken(uint32_t desiredAccess, Handle& token) = 0;
  virtual uint32_t LookupPrivilegeValue(const char16_t* name, uint64_t& luid) = 0;
  virtual uint32_t AdjustTokenPrivileges(Handle token, const std::vector<Privilege>& newState,
                                         std::vector<Privilege>* previousState) = 0;

  // Console control events (Ctrl+C, close, log-off, shut-down).
  virtual uint32_t SetConsoleCtrlHandler(ConsoleCtrlHandler handler, bool add) = 0;
  virtual uint32_t GenerateConsoleCtrlEvent(uint32_t ctrlEvent, uint32_t processGroupId) = 0;

  // Processes. CreateProcessW with the application path, the command line,
  // no inheritance, the caller's environment and current folder; showWindow
  // goes into the start-up information with STARTF_USESHOWWINDOW. Only the
  // process handle comes back (the thread handle is closed).
  virtual uint32_t CreateProcess(const char16_t* application, const std::u16string& commandLine,
                                 uint32_t creationFlags, uint16_t showWindow,
                                 Handle& process) = 0;
  // STILL_ACTIVE while the process runs.
  virtual uint32_t GetExitCodeProcess(Handle process, uint32_t& exitCode) = 0;
  // GetProfilesDirectoryW: "C:\\Users".
  virtual uint32_t GetProfilesDirectory(std::u16string& path) = 0;

  // Top-level windows of any process: FindWindowW by class and title (0
  // when none), and SwitchToThisWindow.
  virtual Hwnd FindWindow(const char16_t* className, const char16_t* title) = 0;
  virtual void SwitchToThisWindow(Hwnd window, bool altTab) = 0;
  // Returns the previous state, 0 on failure.
  virtual uint32_t SetThreadExecutionState(uint32_t flags) = 0;
  // Ends the session, shuts down or powers off (EWX_* flags, SHTDN_REASON_*
  // reason). Returns at once; the simulated machine only records the request.
  virtual uint32_t ExitWindowsEx(uint32_t flags, uint32_t reason) = 0;

  // GetProcAddress(GetModuleHandle(module), name) != nullptr: the optional
  // functions the program looks up at run time.
  virtual bool HasFunction(const char* module, const char* function) = 0;

  // Version facts. GetVersionExA with an OSVERSIONINFOEXA.
  virtual uint32_t GetVersionEx(OsVersionInfo& info) = 0;
  // GetSystemDefaultLocaleName ("en-US"); callers check HasFunction first.
  virtual uint32_t GetSystemDefaultLocaleName(std::u16string& name) = 0;
  // GetFileVersionInfoSizeW and GetFileVersionInfoW: the file's version block.
  virtual uint32_t GetFileVersionInfo(const char16_t* path, std::vector<uint8_t>& block) = 0;
  // VerQueryValueW over such a block ("\\", "\\VarFileInfo\\Translation",
  // "\\StringFileInfo\\040904b0\\FileVersion"). A text value comes as its
  // UTF-16 units without the terminating zero, with isText set.
  virtual uint32_t VerQueryValue(const std::vector<uint8_t>& block, const char16_t* subBlock,
                                 std::vector<uint8_t>& value, bool& isText) = 0;
};

}  // namespace tw::os
