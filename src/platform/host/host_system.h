// System of the simulated machine: clock with the machine's time zone, its
// folders and environment, its ANSI code page, kernel objects in the machine's
// handle table, and the console events of the host process.
//
// Named mutexes are visible to every host process on the same machine folder:
// each name has two lock files under <machine>/.kernel/mutex/. Every process
// with the mutex open holds a shared flock on "<name>.exists"; the owner holds
// an exclusive flock on "<name>.owner" and writes its pid there, cleared on
// release. Locks die with their process, so a pid found in the owner file by
// the next owner means the previous one ended without releasing: abandoned.
// Within the process, a thread made by CreateThread that ends owning a mutex
// abandons it too; other threads (the main one) abandon theirs only by the
// process ending.
#pragma once
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/machine.h"
#include "platform/system.h"

namespace tw::os::host {

class MutexObject;

class HostSystem : public System {
 public:
  explicit HostSystem(Machine& machine);
  ~HostSystem() override;

  // Called by the host main before anything else: the process's own
  // arguments, from which GetCommandLine builds the Windows command line.
  // argv[0] is replaced by the program's Windows path.
  static void SetProcessArguments(int argc, const char* const* argv);
  static void ClearProcessArguments();
  // Joins arguments the way a Windows parent builds a command line, so that
  // the usual argument splitting gives them back unchanged.
  static std::u16string QuoteCommandLine(const std::vector<std::u16string>& args);

  // What the program asked of SetThreadExecutionState, for tests.
  uint32_t ExecutionState() const;
  std::vector<uint32_t> ExecutionStateCalls() const;

  // Runs the registered console handlers for one event, on a new thread,
  // last registered first, and waits; true when one of them handled it.
  // The signal path (SIGINT, SIGHUP, SIGTERM) goes through here too.
  static bool DispatchConsoleEvent(uint32_t ctrlType);
  // CTRL_C_EVENT, CTRL_CLOSE_EVENT, CTRL_SHUTDOWN_EVENT, or ~0u for others.
  static uint32_t ConsoleEventForSignal(int signalNumber);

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
  // Never performed: each request is appended as a JSON line to
  // <machine>/.kernel/exitwindows.jsonl, for tests outside the process.
  uint32_t ExitWindowsEx(uint32_t flags, uint32_t reason) override;

  bool HasFunction(const char* module, const char* function) override;
  uint32_t GetVersionEx(OsVersionInfo& info) override;
  uint32_t GetSystemDefaultLocaleName(std::u16string& name) override;
  uint32_t GetFileVersionInfo(const char16_t* path, std::vector<uint8_t>& block) override;
  uint32_t VerQueryValue(const std::vector<uint8_t>& block, const char16_t* subBlock,
                         std::vector<uint8_t>& value, bool& isText) override;

 private:
  uint32_t OpenNamedMutex(const std::u16string& name, bool create, bool initialOwner,
                          Handle& mutex, bool& alreadyExisted);
  // Real time to wait for a machine time, under the description's timeScale.
  std::chrono::nanoseconds RealDuration(uint32_t milliseconds) const;

  Machine& machine_;
  double timeScale_ = 1.0;
  std::chrono::steady_clock::time_point started_;
  uint64_t tickAtStart_ = 0;

  mutable std::mutex mutex_;
  // Upper-cased name -> (name as set, value).
  std::map<std::u16string, std::pair<std::u16string, std::u16string>> environment_;
  std::map<std::string, std::weak_ptr<MutexObject>> namedMutexes_;
  // The process token: LUID -> attributes.
  std::map<uint64_t, uint32_t> privileges_;
  uint32_t executionState_;
  std::vector<uint32_t> executionStateCalls_;
};

}  // namespace tw::os::host
