// System of the windows build: time, folders, environment, text, kernel
// objects, threads, privileges, console events and version facts.
#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/win32/win32_api.h"
#include "platform/win32/win32_version.h"

namespace tw::os::win32 {

namespace {

SystemTime Convert(const SYSTEMTIME& t) {
  SystemTime out;
  out.wYear = t.wYear;
  out.wMonth = t.wMonth;
  out.wDayOfWeek = t.wDayOfWeek;
  out.wDay = t.wDay;
  out.wHour = t.wHour;
  out.wMinute = t.wMinute;
  out.wSecond = t.wSecond;
  out.wMilliseconds = t.wMilliseconds;
  return out;
}

// Folder queries that return the length they need when the buffer is short.
template <typename Call>
uint32_t FolderQuery(std::u16string& out, Call call) {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (int attempt = 0; attempt < 4; ++attempt) {
    const UINT length = call(buffer.data(), static_cast<UINT>(buffer.size()));
    if (length == 0) return LastError();
    if (length < buffer.size()) {
      out = U16(buffer.data(), length);
      return ERROR_SUCCESS;
    }
    buffer.resize(length + 1);
  }
  return ERROR_INSUFFICIENT_BUFFER;
}

struct ThreadStart {
  ThreadProc start;
  void* parameter;
};

DWORD WINAPI ThreadTrampoline(LPVOID raw) {
  const ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  return start.start(start.parameter);
}

// Our handlers have their own signature; one Win32 handler runs them, last
// added first, as Windows runs its list.
struct ConsoleHandlers {
  std::mutex mutex;
  std::vector<ConsoleCtrlHandler> list;
};

ConsoleHandlers& Handlers() {
  static ConsoleHandlers handlers;
  return handlers;
}

BOOL WINAPI ConsoleTrampoline(DWORD ctrlType) {
  std::vector<ConsoleCtrlHandler> list;
  {
    std::lock_guard lock(Handlers().mutex);
    list = Handlers().list;
  }
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if ((*it)(ctrlType) != 0) return TRUE;
  }
  return FALSE;
}

std::vector<uint8_t> PrivilegeBuffer(size_t count) {
  const size_t entries = std::max<size_t>(count, 1);
  return std::vector<uint8_t>(sizeof(TOKEN_PRIVILEGES) + (entries - 1) * sizeof(LUID_AND_ATTRIBUTES));
}

uint64_t FromLuid(const LUID& luid) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(luid.HighPart)) << 32) | luid.LowPart;
}

LUID ToLuid(uint64_t value) {
  LUID luid;
  luid.LowPart = static_cast<DWORD>(value & 0xFFFFFFFFu);
  luid.HighPart = static_cast<LONG>(static_cast<uint32_t>(value >> 32));
  return luid;
}

}  // namespace

bool RunningUnderWine() {
  return Resolve<void (*)()>("ntdll.dll", "wine_get_version") != nullptr;
}

void Win32System::GetLocalTime(SystemTime& time) {
  SYSTEMTIME t;
  ::GetLocalTime(&t);
  time = Convert(t);
}

void Win32System::GetSystemTime(SystemTime& time) {
  SYSTEMTIME t;
  ::GetSystemTime(&t);
  time = Convert(t);
}

FileTime Win32System::GetSystemTimeAsFileTime() {
  FILETIME t;
  ::GetSystemTimeAsFileTime(&t);
  return FromFiletime(t);
}

uint32_t Win32System::FileTimeToLocalFileTime(FileTime utc, FileTime& local) {
  const FILETIME in = ToFiletime(utc);
  FILETIME out;
  if (!::FileTimeToLocalFileTime(&in, &out)) return LastError();
  local = FromFiletime(out);
  return ERROR_SUCCESS;
}

uint32_t Win32System::LocalFileTimeToFileTime(FileTime local, FileTime& utc) {
  const FILETIME in = ToFiletime(local);
  FILETIME out;
  if (!::LocalFileTimeToFileTime(&in, &out)) return LastError();
  utc = FromFiletime(out);
  return ERROR_SUCCESS;
}

uint32_t Win32System::GetTickCount() { return ::GetTickCount(); }
uint64_t Win32System::GetTickCount64() { return ::GetTickCount64(); }
void Win32System::Sleep(uint32_t milliseconds) { ::Sleep(milliseconds); }

uint32_t Win32System::GetWindowsDirectory(std::u16string& path) {
  return FolderQuery(path, [](wchar_t* buffer, UINT size) {
    return ::GetWindowsDirectoryW(buffer, size);
  });
}

uint32_t Win32System::GetSystemDirectory(std::u16string& path) {
  return FolderQuery(path, [](wchar_t* buffer, UINT size) {
    return ::GetSystemDirectoryW(buffer, size);
  });
}

uint32_t Win32System::GetEnvironmentVariable(const char16_t* name, std::u16string& value) {
  std::vector<wchar_t> buffer(256);
  for (int attempt = 0; attempt < 4; ++attempt) {
    // An empty value also returns 0, without an error.
    ::SetLastError(0);
    const DWORD length =
        ::GetEnvironmentVariableW(W(name), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      const DWORD error = ::GetLastError();
      if (error != 0) return error;
      value.clear();
      return ERROR_SUCCESS;
    }
    if (length < buffer.size()) {
      value = U16(buffer.data(), length);
      return ERROR_SUCCESS;
    }
    buffer.resize(length + 1);
  }
  return ERROR_INSUFFICIENT_BUFFER;
}

uint32_t Win32System::SetEnvironmentVariable(const char16_t* name, const char16_t* value) {
  return Result(::SetEnvironmentVariableW(W(name), W(value)));
}

std::u16string Win32System::GetCommandLine() {
  const wchar_t* line = ::GetCommandLineW();
  return line ? U16(line, ::wcslen(line)) : std::u16string();
}

uint32_t Win32System::GetModuleFileName(std::u16string& path) {
  // The result is cut to the buffer (with ERROR_INSUFFICIENT_BUFFER) when short.
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (int attempt = 0; attempt < 6; ++attempt) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return LastError();
    if (length < buffer.size()) {
      path = U16(buffer.data(), length);
      return ERROR_SUCCESS;
    }
    buffer.resize(buffer.size() * 4);
  }
  return ERROR_INSUFFICIENT_BUFFER;
}

uint32_t Win32System::MultiByteToWideChar(uint32_t codePage, const std::string& text,
                                          std::u16string& wide) {
  // Windows refuses a length of 0; an empty text is simply empty.
  if (text.empty()) {
    wide.clear();
    return ERROR_SUCCESS;
  }
  const int inLength = static_cast<int>(text.size());
  const int length = ::MultiByteToWideChar(codePage, 0, text.data(), inLength, nullptr, 0);
  if (length == 0) return LastError();
  std::wstring out(static_cast<size_t>(length), L'\0');
  if (::MultiByteToWideChar(codePage, 0, text.data(), inLength, out.data(), length) == 0) {
    return LastError();
  }
  wide = U16(out.data(), out.size());
  return ERROR_SUCCESS;
}

uint32_t Win32System::WideCharToMultiByte(uint32_t codePage, const std::u16string& wide,
                                          std::string& text) {
  if (wide.empty()) {
    text.clear();
    return ERROR_SUCCESS;
  }
  const wchar_t* in = reinterpret_cast<const wchar_t*>(wide.data());
  const int inLength = static_cast<int>(wide.size());
  const int length = ::WideCharToMultiByte(codePage, 0, in, inLength, nullptr, 0, nullptr, nullptr);
  if (length == 0) return LastError();
  std::string out(static_cast<size_t>(length), '\0');
  if (::WideCharToMultiByte(codePage, 0, in, inLength, out.data(), length, nullptr, nullptr) == 0) {
    return LastError();
  }
  text = std::move(out);
  return ERROR_SUCCESS;
}

uint32_t Win32System::GetACP() { return ::GetACP(); }

uint32_t Win32System::CreateMutex(const char16_t* name, bool initialOwner, Handle& mutex,
                                  bool& alreadyExisted) {
  ::SetLastError(0);
  const HANDLE h = ::CreateMutexW(nullptr, initialOwner ? TRUE : FALSE, W(name));
  const DWORD error = ::GetLastError();
  if (h == nullptr) return error == 0 ? ERROR_GEN_FAILURE : error;
  mutex = FromHandle(h);
  alreadyExisted = error == ERROR_ALREADY_EXISTS;
  return ERROR_SUCCESS;
}

uint32_t Win32System::OpenMutex(const char16_t* name, Handle& mutex) {
  const HANDLE h = ::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, W(name));
  if (h == nullptr) return LastError();
  mutex = FromHandle(h);
  return ERROR_SUCCESS;
}

uint32_t Win32System::ReleaseMutex(Handle mutex) { return Result(::ReleaseMutex(ToHandle(mutex))); }
uint32_t Win32System::CloseHandle(Handle object) { return Result(::CloseHandle(ToHandle(object))); }

uint32_t Win32System::WaitForSingleObject(Handle object, uint32_t milliseconds) {
  return ::WaitForSingleObject(ToHandle(object), milliseconds);
}

uint32_t Win32System::CreateThread(ThreadProc start, void* parameter, Handle& thread,
                                   uint32_t* threadId) {
  if (start == nullptr) return ERROR_INVALID_PARAMETER;
  auto* context = new ThreadStart{start, parameter};
  DWORD id = 0;
  const HANDLE h = ::CreateThread(nullptr, 0, ThreadTrampoline, context, 0, &id);
  if (h == nullptr) {
    const uint32_t error = LastError();
    delete context;
    return error;
  }
  thread = FromHandle(h);
  if (threadId) *threadId = id;
  return ERROR_SUCCESS;
}

uint32_t Win32System::SetThreadPriority(Handle thread, int priority) {
  return Result(::SetThreadPriority(ToHandle(thread), priority));
}

uint32_t Win32System::GetExitCodeThread(Handle thread, uint32_t& exitCode) {
  DWORD code = 0;
  if (!::GetExitCodeThread(ToHandle(thread), &code)) return LastError();
  exitCode = code;
  return ERROR_SUCCESS;
}

uint32_t Win32System::GetCurrentThreadId() { return ::GetCurrentThreadId(); }

uint32_t Win32System::OpenProcessToken(uint32_t desiredAccess, Handle& token) {
  HANDLE h = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), desiredAccess, &h)) return LastError();
  token = FromHandle(h);
  return ERROR_SUCCESS;
}

uint32_t Win32System::LookupPrivilegeValue(const char16_t* name, uint64_t& luid) {
  LUID value;
  if (!::LookupPrivilegeValueW(nullptr, W(name), &value)) return LastError();
  luid = FromLuid(value);
  return ERROR_SUCCESS;
}

uint32_t Win32System::AdjustTokenPrivileges(Handle token, const std::vector<Privilege>& newState,
                                            std::vector<Privilege>* previousState) {
  std::vector<uint8_t> in = PrivilegeBuffer(newState.size());
  auto* privileges = reinterpret_cast<TOKEN_PRIVILEGES*>(in.data());
  privileges->PrivilegeCount = static_cast<DWORD>(newState.size());
  for (size_t i = 0; i < newState.size(); ++i) {
    privileges->Privileges[i].Luid = ToLuid(newState[i].luid);
    privileges->Privileges[i].Attributes = newState[i].attributes;
  }
  std::vector<uint8_t> out = PrivilegeBuffer(newState.size());
  // Without a previous-state buffer its length is 0.
  DWORD outSize = previousState ? static_cast<DWORD>(out.size()) : 0;
  ::SetLastError(0);
  if (!::AdjustTokenPrivileges(ToHandle(token), FALSE, privileges, outSize,
                               previousState ? reinterpret_cast<TOKEN_PRIVILEGES*>(out.data()) : nullptr,
                               previousState ? &outSize : nullptr)) {
    return LastError();
  }
  // Success with some privileges missing leaves ERROR_NOT_ALL_ASSIGNED.
  const DWORD status = ::GetLastError();
  if (previousState) {
    previousState->clear();
    const auto* previous = reinterpret_cast<const TOKEN_PRIVILEGES*>(out.data());
    for (DWORD i = 0; i < previous->PrivilegeCount && i < std::max<size_t>(newState.size(), 1); ++i) {
      previousState->push_back({FromLuid(previous->Privileges[i].Luid), previous->Privileges[i].Attributes});
    }
  }
  return status == ERROR_NOT_ALL_ASSIGNED ? ERROR_NOT_ALL_ASSIGNED : ERROR_SUCCESS;
}

uint32_t Win32System::SetConsoleCtrlHandler(ConsoleCtrlHandler handler, bool add) {
  if (handler == nullptr) return Result(::SetConsoleCtrlHandler(nullptr, add ? TRUE : FALSE));
  ConsoleHandlers& handlers = Handlers();
  std::lock_guard lock(handlers.mutex);
  if (add) {
    if (handlers.list.empty() && !::SetConsoleCtrlHandler(ConsoleTrampoline, TRUE)) {
      return LastError();
    }
    handlers.list.push_back(handler);
    return ERROR_SUCCESS;
  }
  const auto it = std::find(handlers.list.rbegin(), handlers.list.rend(), handler);
  if (it == handlers.list.rend()) return ERROR_INVALID_PARAMETER;
  handlers.list.erase(std::next(it).base());
  if (handlers.list.empty()) ::SetConsoleCtrlHandler(ConsoleTrampoline, FALSE);
  return ERROR_SUCCESS;
}

uint32_t Win32System::SetThreadExecutionState(uint32_t flags) {
  return ::SetThreadExecutionState(flags);
}

uint32_t Win32System::ExitWindowsEx(uint32_t flags, uint32_t reason) {
  return Result(::ExitWindowsEx(flags, reason));
}

uint32_t Win32System::GenerateConsoleCtrlEvent(uint32_t ctrlEvent, uint32_t processGroupId) {
  return Result(::GenerateConsoleCtrlEvent(ctrlEvent, processGroupId));
}

uint32_t Win32System::CreateProcess(const char16_t* application, const std::u16string& commandLine,
                                    uint32_t creationFlags, uint16_t showWindow, Handle& process) {
  process = 0;
  STARTUPINFOW startup{};
  ::GetStartupInfoW(&startup);
  startup.dwFlags |= STARTF_USESHOWWINDOW;
  startup.wShowWindow = showWindow;
  // CreateProcessW may write into the command line.
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(L'\0');
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(W(application), line.data(), nullptr, nullptr, FALSE, creationFlags,
                        nullptr, nullptr, &startup, &info)) {
    return LastError();
  }
  ::CloseHandle(info.hThread);
  process = FromHandle(info.hProcess);
  return ERROR_SUCCESS;
}

uint32_t Win32System::GetExitCodeProcess(Handle process, uint32_t& exitCode) {
  DWORD code = 0;
  if (!::GetExitCodeProcess(ToHandle(process), &code)) return LastError();
  exitCode = code;
  return ERROR_SUCCESS;
}

uint32_t Win32System::GetProfilesDirectory(std::u16string& path) {
  // userenv.dll is not among the program's imports; load it for this call.
  using Query = BOOL(WINAPI*)(LPWSTR, LPDWORD);
  HMODULE module = ::LoadLibraryW(L"userenv.dll");
  if (module == nullptr) return LastError();
  const auto query = reinterpret_cast<Query>(
      reinterpret_cast<void*>(::GetProcAddress(module, "GetProfilesDirectoryW")));
  if (query == nullptr) return ERROR_PROC_NOT_FOUND;
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  DWORD size = static_cast<DWORD>(buffer.size());
  if (!query(buffer.data(), &size)) {
    const uint32_t error = LastError();
    if (error != ERROR_INSUFFICIENT_BUFFER) return error;
    buffer.resize(size + 1);
    size = static_cast<DWORD>(buffer.size());
    if (!query(buffer.data(), &size)) return LastError();
  }
  path = U16(buffer.data(), wcslen(buffer.data()));
  return ERROR_SUCCESS;
}

Hwnd Win32System::FindWindow(const char16_t* className, const char16_t* title) {
  return static_cast<Hwnd>(reinterpret_cast<uintptr_t>(::FindWindowW(W(className), W(title))));
}

void Win32System::SwitchToThisWindow(Hwnd window, bool altTab) {
  // Exported by user32 but not declared everywhere: looked up.
  using Switch = void(WINAPI*)(HWND, BOOL);
  if (const auto call = Resolve<Switch>("user32.dll", "SwitchToThisWindow")) {
    call(ToHwnd(window), altTab ? TRUE : FALSE);
  }
}

bool Win32System::HasFunction(const char* module, const char* function) {
  return Resolve<void (*)()>(module, function) != nullptr;
}

// The version calls live in win32_version.cpp.
uint32_t Win32System::GetVersionEx(OsVersionInfo& info) { return GetVersionExReal(info); }

uint32_t Win32System::GetSystemDefaultLocaleName(std::u16string& name) {
  return GetSystemDefaultLocaleNameReal(name);
}

uint32_t Win32System::GetFileVersionInfo(const char16_t* path, std::vector<uint8_t>& block) {
  return GetFileVersionInfoReal(path, block);
}

uint32_t Win32System::VerQueryValue(const std::vector<uint8_t>& block, const char16_t* subBlock,
                                    std::vector<uint8_t>& value, bool& isText) {
  return VerQueryValueReal(block, subBlock, value, isText);
}

}  // namespace tw::os::win32
