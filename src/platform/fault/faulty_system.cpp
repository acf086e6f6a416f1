#include "platform/fault/fault.h"

namespace tw::os {

namespace {

std::u16string_view View(const char16_t* text) {
  return text ? std::u16string_view(text) : std::u16string_view();
}

}  // namespace

void FaultySystem::GetLocalTime(SystemTime& time) {
  plan_.Count("GetLocalTime");
  inner_.GetLocalTime(time);
}

void FaultySystem::GetSystemTime(SystemTime& time) {
  plan_.Count("GetSystemTime");
  inner_.GetSystemTime(time);
}

FileTime FaultySystem::GetSystemTimeAsFileTime() {
  plan_.Count("GetSystemTimeAsFileTime");
  return inner_.GetSystemTimeAsFileTime();
}

uint32_t FaultySystem::FileTimeToLocalFileTime(FileTime utc, FileTime& local) {
  if (uint32_t e = plan_.Check("FileTimeToLocalFileTime", {})) return e;
  return inner_.FileTimeToLocalFileTime(utc, local);
}

uint32_t FaultySystem::LocalFileTimeToFileTime(FileTime local, FileTime& utc) {
  if (uint32_t e = plan_.Check("LocalFileTimeToFileTime", {})) return e;
  return inner_.LocalFileTimeToFileTime(local, utc);
}

uint32_t FaultySystem::GetTickCount() {
  plan_.Count("GetTickCount");
  return inner_.GetTickCount();
}

uint64_t FaultySystem::GetTickCount64() {
  plan_.Count("GetTickCount64");
  return inner_.GetTickCount64();
}

void FaultySystem::Sleep(uint32_t milliseconds) {
  plan_.Count("Sleep");
  inner_.Sleep(milliseconds);
}

uint32_t FaultySystem::GetWindowsDirectory(std::u16string& path) {
  if (uint32_t e = plan_.Check("GetWindowsDirectory", {})) return e;
  return inner_.GetWindowsDirectory(path);
}

uint32_t FaultySystem::GetSystemDirectory(std::u16string& path) {
  if (uint32_t e = plan_.Check("GetSystemDirectory", {})) return e;
  return inner_.GetSystemDirectory(path);
}

uint32_t FaultySystem::GetEnvironmentVariable(const char16_t* name, std::u16string& value) {
  if (uint32_t e = plan_.Check("GetEnvironmentVariable", View(name))) return e;
  return inner_.GetEnvironmentVariable(name, value);
}

uint32_t FaultySystem::SetEnvironmentVariable(const char16_t* name, const char16_t* value) {
  if (uint32_t e = plan_.Check("SetEnvironmentVariable", View(name))) return e;
  return inner_.SetEnvironmentVariable(name, value);
}

std::u16string FaultySystem::GetCommandLine() {
  plan_.Count("GetCommandLine");
  return inner_.GetCommandLine();
}

uint32_t FaultySystem::GetModuleFileName(std::u16string& path) {
  if (uint32_t e = plan_.Check("GetModuleFileName", {})) return e;
  return inner_.GetModuleFileName(path);
}

uint32_t FaultySystem::MultiByteToWideChar(uint32_t codePage, const std::string& text,
                                           std::u16string& wide) {
  if (uint32_t e = plan_.Check("MultiByteToWideChar", {})) return e;
  return inner_.MultiByteToWideChar(codePage, text, wide);
}

uint32_t FaultySystem::WideCharToMultiByte(uint32_t codePage, const std::u16string& wide,
                                           std::string& text) {
  if (uint32_t e = plan_.Check("WideCharToMultiByte", {})) return e;
  return inner_.WideCharToMultiByte(codePage, wide, text);
}

uint32_t FaultySystem::GetACP() {
  plan_.Count("GetACP");
  return inner_.GetACP();
}

uint32_t FaultySystem::CreateMutex(const char16_t* name, bool initialOwner, Handle& mutex,
                                   bool& alreadyExisted) {
  if (uint32_t e = plan_.Check("CreateMutex", View(name))) {
    mutex = 0;
    alreadyExisted = false;
    return e;
  }
  const uint32_t e = inner_.CreateMutex(name, initialOwner, mutex, alreadyExisted);
  if (e == ERROR_SUCCESS) plan_.RememberHandle(mutex, View(name));
  return e;
}

uint32_t FaultySystem::OpenMutex(const char16_t* name, Handle& mutex) {
  if (uint32_t e = plan_.Check("OpenMutex", View(name))) {
    mutex = 0;
    return e;
  }
  const uint32_t e = inner_.OpenMutex(name, mutex);
  if (e == ERROR_SUCCESS) plan_.RememberHandle(mutex, View(name));
  return e;
}

uint32_t FaultySystem::ReleaseMutex(Handle mutex) {
  if (uint32_t e = plan_.Check("ReleaseMutex", plan_.HandlePath(mutex))) return e;
  return inner_.ReleaseMutex(mutex);
}

// Files hands out handles too (CreateFile); closing one here forgets its path.
uint32_t FaultySystem::CloseHandle(Handle object) {
  if (uint32_t e = plan_.Check("CloseHandle", plan_.HandlePath(object))) return e;
  const uint32_t e = inner_.CloseHandle(object);
  if (e == ERROR_SUCCESS) plan_.ForgetHandle(object);
  return e;
}

uint32_t FaultySystem::WaitForSingleObject(Handle object, uint32_t milliseconds) {
  if (plan_.Check("WaitForSingleObject", plan_.HandlePath(object))) return WAIT_FAILED;
  return inner_.WaitForSingleObject(object, milliseconds);
}

uint32_t FaultySystem::CreateThread(ThreadProc start, void* parameter, Handle& thread,
                                    uint32_t* threadId) {
  if (uint32_t e = plan_.Check("CreateThread", {})) {
    thread = 0;
    return e;
  }
  const uint32_t e = inner_.CreateThread(start, parameter, thread, threadId);
  // A handle value can come back after a close we did not see; no stale path.
  if (e == ERROR_SUCCESS) plan_.ForgetHandle(thread);
  return e;
}

uint32_t FaultySystem::SetThreadPriority(Handle thread, int priority) {
  if (uint32_t e = plan_.Check("SetThreadPriority", {})) return e;
  return inner_.SetThreadPriority(thread, priority);
}

uint32_t FaultySystem::GetExitCodeThread(Handle thread, uint32_t& exitCode) {
  if (uint32_t e = plan_.Check("GetExitCodeThread", {})) return e;
  return inner_.GetExitCodeThread(thread, exitCode);
}

uint32_t FaultySystem::GetCurrentThreadId() {
  plan_.Count("GetCurrentThreadId");
  return inner_.GetCurrentThreadId();
}

uint32_t FaultySystem::OpenProcessToken(uint32_t desiredAccess, Handle& token) {
  if (uint32_t e = plan_.Check("OpenProcessToken", {})) {
    token = 0;
    return e;
  }
  const uint32_t e = inner_.OpenProcessToken(desiredAccess, token);
  if (e == ERROR_SUCCESS) plan_.ForgetHandle(token);
  return e;
}

uint32_t FaultySystem::LookupPrivilegeValue(const char16_t* name, uint64_t& luid) {
  if (uint32_t e = plan_.Check("LookupPrivilegeValue", View(name))) return e;
  return inner_.LookupPrivilegeValue(name, luid);
}

uint32_t FaultySystem::AdjustTokenPrivileges(Handle token, const std::vector<Privilege>& newState,
                                             std::vector<Privilege>* previousState) {
  if (uint32_t e = plan_.Check("AdjustTokenPrivileges", {})) return e;
  return inner_.AdjustTokenPrivileges(token, newState, previousState);
}

uint32_t FaultySystem::SetConsoleCtrlHandler(ConsoleCtrlHandler handler, bool add) {
  if (uint32_t e = plan_.Check("SetConsoleCtrlHandler", {})) return e;
  return inner_.SetConsoleCtrlHandler(handler, add);
}

uint32_t FaultySystem::GenerateConsoleCtrlEvent(uint32_t ctrlEvent, uint32_t processGroupId) {
  if (uint32_t e = plan_.Check("GenerateConsoleCtrlEvent", {})) return e;
  return inner_.GenerateConsoleCtrlEvent(ctrlEvent, processGroupId);
}

uint32_t FaultySystem::CreateProcess(const char16_t* application, const std::u16string& commandLine,
                                     uint32_t creationFlags, uint16_t showWindow, Handle& process) {
  if (uint32_t e = plan_.Check("CreateProcess", application ? application : u"")) {
    process = 0;
    return e;
  }
  return inner_.CreateProcess(application, commandLine, creationFlags, showWindow, process);
}

uint32_t FaultySystem::GetExitCodeProcess(Handle process, uint32_t& exitCode) {
  if (uint32_t e = plan_.Check("GetExitCodeProcess", {})) return e;
  return inner_.GetExitCodeProcess(process, exitCode);
}

uint32_t FaultySystem::GetProfilesDirectory(std::u16string& path) {
  if (uint32_t e = plan_.Check("GetProfilesDirectory", {})) return e;
  return inner_.GetProfilesDirectory(path);
}

Hwnd FaultySystem::FindWindow(const char16_t* className, const char16_t* title) {
  if (plan_.Check("FindWindow", title ? title : u"")) return 0;
  return inner_.FindWindow(className, title);
}

void FaultySystem::SwitchToThisWindow(Hwnd window, bool altTab) {
  if (plan_.Check("SwitchToThisWindow", {})) return;
  inner_.SwitchToThisWindow(window, altTab);
}

uint32_t FaultySystem::SetThreadExecutionState(uint32_t flags) {
  if (plan_.Check("SetThreadExecutionState", {})) return 0;
  return inner_.SetThreadExecutionState(flags);
}

uint32_t FaultySystem::ExitWindowsEx(uint32_t flags, uint32_t reason) {
  if (uint32_t e = plan_.Check("ExitWindowsEx", {})) return e;
  return inner_.ExitWindowsEx(flags, reason);
}

bool FaultySystem::HasFunction(const char* module, const char* function) {
  std::u16string name;
  for (const char* p = module ? module : ""; *p; ++p) name += static_cast<char16_t>(*p);
  name += u'!';
  for (const char* p = function ? function : ""; *p; ++p) name += static_cast<char16_t>(*p);
  if (plan_.Check("HasFunction", name)) return false;
  return inner_.HasFunction(module, function);
}

uint32_t FaultySystem::GetVersionEx(OsVersionInfo& info) {
  if (uint32_t e = plan_.Check("GetVersionEx", {})) return e;
  return inner_.GetVersionEx(info);
}

uint32_t FaultySystem::GetSystemDefaultLocaleName(std::u16string& name) {
  if (uint32_t e = plan_.Check("GetSystemDefaultLocaleName", {})) return e;
  return inner_.GetSystemDefaultLocaleName(name);
}

uint32_t FaultySystem::GetFileVersionInfo(const char16_t* path, std::vector<uint8_t>& block) {
  if (uint32_t e = plan_.Check("GetFileVersionInfo", View(path))) return e;
  return inner_.GetFileVersionInfo(path, block);
}

uint32_t FaultySystem::VerQueryValue(const std::vector<uint8_t>& block, const char16_t* subBlock,
                                     std::vector<uint8_t>& value, bool& isText) {
  if (uint32_t e = plan_.Check("VerQueryValue", View(subBlock))) return e;
  return inner_.VerQueryValue(block, subBlock, value, isText);
}

FaultyPlatform::FaultyPlatform(const tw::os::Platform& inner) {
  if (inner.files) files_ = std::make_unique<FaultyFiles>(*inner.files, plan_);
  if (inner.registry) registry_ = std::make_unique<FaultyRegistry>(*inner.registry, plan_, inner.files);
  if (inner.system) system_ = std::make_unique<FaultySystem>(*inner.system, plan_);
  wrapped_.files = files_.get();
  wrapped_.registry = registry_.get();
  wrapped_.system = system_.get();
  wrapped_.ui = inner.ui;
}

}  // namespace tw::os
