// Files of the windows build: each call is the W function of its name.
#include <cwchar>
#include <vector>

#include "platform/win32/win32_api.h"

#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>

#include "platform/win32/undef_names.h"

namespace tw::os::win32 {

namespace {

// FindFirstFile and FindNextFile fill a local Win32 record and come here only after success, so a
// failed call leaves the caller's FindData as it was.
void Convert(const WIN32_FIND_DATAW& in, FindData& out) {
  out.dwFileAttributes = in.dwFileAttributes;
  out.ftCreationTime = FromFiletime(in.ftCreationTime);
  out.ftLastAccessTime = FromFiletime(in.ftLastAccessTime);
  out.ftLastWriteTime = FromFiletime(in.ftLastWriteTime);
  // The high half must be widened before the shift: high 1 and low 0 give 4294967296 bytes, where
  // a 32-bit shift would lose the high half.
  out.nFileSize = (static_cast<uint64_t>(in.nFileSizeHigh) << 32) | in.nFileSizeLow;
  out.dwReserved0 = in.dwReserved0;
  // The bounds are the sizes of the two arrays, 260 and 14 units, so a name that fills its array
  // without a terminator is not read past its end.
  out.cFileName = U16(in.cFileName, ::wcsnlen(in.cFileName, MAX_PATH));
  out.cAlternateFileName = U16(in.cAlternateFileName, ::wcsnlen(in.cAlternateFileName, 14));
}

// Calls that fill a caller's buffer and return the length they need when it
// is too short (GetFullPathNameW, GetCurrentDirectoryW, ...).
template <typename Call>
uint32_t GrowingBuffer(std::u16string& out, Call call) {
  // The first try covers ordinary paths. The needed length can change between two calls, for
  // example when another thread changes the current directory, so the size is asked for again in
  // each round, at most four times.
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (int attempt = 0; attempt < 4; ++attempt) {
    ::SetLastError(0);
    // The result has two meanings: on success the length without the terminator, on a short buffer
    // the size needed with it. Comparing it with the buffer size tells them apart.
    const DWORD length = call(buffer.data(), static_cast<DWORD>(buffer.size()));
    // Zero can be a failure or an empty result. The last error was set to 0 before the call, so a
    // value other than 0 here comes from the call itself.
    if (length == 0) {
      const DWORD error = ::GetLastError();
      if (error != 0) return error;
      out.clear();
      return ERROR_SUCCESS;
    }
    if (length < buffer.size()) {
      out = U16(buffer.data(), length);
      return ERROR_SUCCESS;
    }
    // A needed size of 300 makes a buffer of 301, so an unchanged value passes the strict
    // comparison in the next round.
    buffer.resize(length + 1);
  }
  // The value outgrew the buffer in all four rounds; out still holds what the caller had in it.
  return ERROR_INSUFFICIENT_BUFFER;
}

// Carries the caller's routine and its data through the single pointer that CopyFileExW passes to
// its callback. It lives on the stack of Win32Files::CopyFileEx, which is enough because the copy
// calls back only before it returns.
struct ProgressContext {
  CopyProgressRoutine progress;
  void* data;
};

// Adapts the Win32 callback to CopyProgressRoutine: the sizes become unsigned and the two file
// handles are dropped. The routine's answer goes back unchanged, so it decides whether the copy
// goes on, stops or is cancelled. It is installed only when there is a routine to call, so
// progress needs no null check here.
DWORD CALLBACK CopyProgress(LARGE_INTEGER totalFileSize, LARGE_INTEGER totalBytesTransferred,
                            LARGE_INTEGER streamSize, LARGE_INTEGER streamBytesTransferred,
                            DWORD streamNumber, DWORD callbackReason, HANDLE, HANDLE,
                            LPVOID data) {
  const auto* context = static_cast<const ProgressContext*>(data);
  return context->progress(static_cast<uint64_t>(totalFileSize.QuadPart),
                           static_cast<uint64_t>(totalBytesTransferred.QuadPart),
                           static_cast<uint64_t>(streamSize.QuadPart),
                           static_cast<uint64_t>(streamBytesTransferred.QuadPart), streamNumber,
                           callbackReason, context->data);
}

}  // namespace

// On success the caller owns the search and must end it with FindClose.
uint32_t Win32Files::FindFirstFile(const char16_t* pattern, Handle& find, FindData& data) {
  WIN32_FIND_DATAW found{};
  const HANDLE h = ::FindFirstFileW(W(pattern), &found);
  // Stored before the check, so after a failure find holds INVALID_HANDLE_VALUE and not an older
  // handle.
  find = FromHandle(h);
  if (find == INVALID_HANDLE_VALUE) return LastError();
  Convert(found, data);
  return ERROR_SUCCESS;
}

// The end of the listing is reported like a failure, as ERROR_NO_MORE_FILES; callers must tell
// that code from a real error. data keeps the previous entry then.
uint32_t Win32Files::FindNextFile(Handle find, FindData& data) {
  WIN32_FIND_DATAW found{};
  if (!::FindNextFileW(ToHandle(find), &found)) return LastError();
  Convert(found, data);
  return ERROR_SUCCESS;
}

uint32_t Win32Files::FindClose(Handle find) { return Result(::FindClose(ToHandle(find))); }

uint32_t Win32Files::GetFileAttributes(const char16_t* path, uint32_t& attributes) {
  attributes = ::GetFileAttributesW(W(path));
  // The failure value has all bits set, and attributes holds it after an error. Test the returned
  // code before testing attribute bits, or every attribute seems present.
  return attributes == INVALID_FILE_ATTRIBUTES ? LastError() : ERROR_SUCCESS;
}

uint32_t Win32Files::SetFileAttributes(const char16_t* path, uint32_t attributes) {
  return Result(::SetFileAttributesW(W(path), attributes));
}

// The last error carries news even when the open succeeds: ERROR_ALREADY_EXISTS says that
// CREATE_ALWAYS or OPEN_ALWAYS met an existing file. It is therefore cleared before the call, so
// that an old code cannot be mistaken for this answer.
uint32_t Win32Files::CreateFile(const char16_t* path, uint32_t desiredAccess, uint32_t shareMode,
                                uint32_t creationDisposition, uint32_t flagsAndAttributes,
                                Handle& file, bool* alreadyExisted) {
  ::SetLastError(0);
  const HANDLE h = ::CreateFileW(W(path), desiredAccess, shareMode, nullptr, creationDisposition,
                                 flagsAndAttributes, nullptr);
  // Read at once, before anything else can change it, and used for both the failure code and
  // alreadyExisted.
  const DWORD error = ::GetLastError();
  file = FromHandle(h);
  if (file == INVALID_HANDLE_VALUE) return error == 0 ? ERROR_GEN_FAILURE : error;
  // Written only on success; after a failure the caller's flag keeps its old value.
  if (alreadyExisted) *alreadyExisted = error == ERROR_ALREADY_EXISTS;
  return ERROR_SUCCESS;
}

// Reading at the end of a file is a success with bytesRead 0, so a read loop must stop on the
// count and not wait for an error.
uint32_t Win32Files::ReadFile(Handle file, void* buffer, uint32_t bytesToRead,
                              uint32_t& bytesRead) {
  DWORD done = 0;
  const BOOL ok = ::ReadFile(ToHandle(file), buffer, bytesToRead, &done, nullptr);
  // The count is stored on failure too, so the caller does not see a value left from an earlier
  // call.
  bytesRead = done;
  return Result(ok);
}

uint32_t Win32Files::WriteFile(Handle file, const void* buffer, uint32_t bytesToWrite,
                               uint32_t& bytesWritten) {
  DWORD done = 0;
  const BOOL ok = ::WriteFile(ToHandle(file), buffer, bytesToWrite, &done, nullptr);
  // Set whatever the outcome, as in ReadFile, so that the caller can see how much was taken before
  // an error.
  bytesWritten = done;
  return Result(ok);
}

// The distance is signed and counted from the point moveMethod names: -10 with FILE_END lands ten
// bytes before the end. A distance of 0 with FILE_CURRENT just reports the position.
uint32_t Win32Files::SetFilePointerEx(Handle file, int64_t distance, uint64_t* newPosition,
                                      uint32_t moveMethod) {
  LARGE_INTEGER move;
  move.QuadPart = distance;
  LARGE_INTEGER position;
  position.QuadPart = 0;
  if (!::SetFilePointerEx(ToHandle(file), move, &position, moveMethod)) return LastError();
  // newPosition is optional and stays untouched when the move fails.
  if (newPosition) *newPosition = static_cast<uint64_t>(position.QuadPart);
  return ERROR_SUCCESS;
}

// The file is cut or extended at its current pointer, so SetFilePointerEx has to come first.
uint32_t Win32Files::SetEndOfFile(Handle file) { return Result(::SetEndOfFile(ToHandle(file))); }

uint32_t Win32Files::FlushFileBuffers(Handle file) {
  return Result(::FlushFileBuffers(ToHandle(file)));
}

uint32_t Win32Files::GetFileSizeEx(Handle file, uint64_t& size) {
  LARGE_INTEGER result;
  if (!::GetFileSizeEx(ToHandle(file), &result)) return LastError();
  size = static_cast<uint64_t>(result.QuadPart);
  return ERROR_SUCCESS;
}

// Each of the three times is optional. A null pointer is passed on as null, and the outputs are
// written only once the call has succeeded.
uint32_t Win32Files::GetFileTime(Handle file, FileTime* creation, FileTime* lastAccess,
                                 FileTime* lastWrite) {
  FILETIME c{}, a{}, w{};
  if (!::GetFileTime(ToHandle(file), creation ? &c : nullptr, lastAccess ? &a : nullptr,
                     lastWrite ? &w : nullptr)) {
    return LastError();
  }
  if (creation) *creation = FromFiletime(c);
  if (lastAccess) *lastAccess = FromFiletime(a);
  if (lastWrite) *lastWrite = FromFiletime(w);
  return ERROR_SUCCESS;
}

// A null pointer leaves that time of the file unchanged.
uint32_t Win32Files::SetFileTime(Handle file, const FileTime* creation, const FileTime* lastAccess,
                                 const FileTime* lastWrite) {
  // The 0 only gives the local a value when the pointer is null; the call below then gets nullptr
  // and does not see it.
  const FILETIME c = ToFiletime(creation ? *creation : 0);
  const FILETIME a = ToFiletime(lastAccess ? *lastAccess : 0);
  const FILETIME w = ToFiletime(lastWrite ? *lastWrite : 0);
  return Result(::SetFileTime(ToHandle(file), creation ? &c : nullptr, lastAccess ? &a : nullptr,
                              lastWrite ? &w : nullptr));
}

uint32_t Win32Files::DeviceIoControl(Handle device, uint32_t ioControlCode, const void* inBuffer,
                                     uint32_t inSize, void* outBuffer, uint32_t outSize,
                                     uint32_t& bytesReturned) {
  DWORD returned = 0;
  // The cast is needed because Win32 declares the input buffer without const. With no OVERLAPPED
  // the call is synchronous.
  const BOOL ok = ::DeviceIoControl(ToHandle(device), ioControlCode, const_cast<void*>(inBuffer),
                                    inSize, outBuffer, outSize, &returned, nullptr);
  // Kept on failure as well: with ERROR_MORE_DATA the output buffer can hold a valid first part,
  // and this is its length.
  bytesReturned = returned;
  return Result(ok);
}

uint32_t Win32Files::SetFileShortName(Handle file, const char16_t* shortName) {
  // Looked up at run time: Wine and older systems do not have it.
  using ShortNameProc = BOOL(WINAPI*)(HANDLE, const wchar_t*);
  // The lookup runs once, on the first call, and its answer is kept for the process, null
  // included. Initialisation of a local static is thread-safe.
  static const ShortNameProc proc = [] {
    HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
    return kernel ? reinterpret_cast<ShortNameProc>(
                        reinterpret_cast<void*>(::GetProcAddress(kernel, "SetFileShortNameW")))
                  : nullptr;
  }();
  if (!proc) return ERROR_CALL_NOT_IMPLEMENTED;
  return Result(proc(ToHandle(file), reinterpret_cast<const wchar_t*>(shortName)));
}

// The link calls are looked up at run time, as the program's start-up does:
// a system (or Wine) without one answers ERROR_CALL_NOT_IMPLEMENTED.
uint32_t Win32Files::GetFileInformationByHandle(Handle file, FileInformation& info) {
  using Proc = BOOL(WINAPI*)(HANDLE, LPBY_HANDLE_FILE_INFORMATION);
  static const Proc proc = Resolve<Proc>("kernel32.dll", "GetFileInformationByHandle");
  // Cleared before the first return, so that every failure leaves default values and not those of
  // another file.
  info = FileInformation{};
  if (!proc) return ERROR_CALL_NOT_IMPLEMENTED;
  BY_HANDLE_FILE_INFORMATION in{};
  if (!proc(ToHandle(file), &in)) return LastError();
  info.dwFileAttributes = in.dwFileAttributes;
  info.ftCreationTime = FromFiletime(in.ftCreationTime);
  info.ftLastAccessTime = FromFiletime(in.ftLastAccessTime);
  info.ftLastWriteTime = FromFiletime(in.ftLastWriteTime);
  info.dwVolumeSerialNumber = in.dwVolumeSerialNumber;
  info.nFileSize = (static_cast<uint64_t>(in.nFileSizeHigh) << 32) | in.nFileSizeLow;
  info.nNumberOfLinks = in.nNumberOfLinks;
  // Together with the volume serial number this identifies the file: two paths that agree in both
  // are hard links to the same file or the same path.
  info.nFileIndex = (static_cast<uint64_t>(in.nFileIndexHigh) << 32) | in.nFileIndexLow;
  return ERROR_SUCCESS;
}

namespace {

// FindFirstFileNameW and FindNextFileNameW report the length they need
// (ERROR_MORE_DATA) when the buffer is too short.
template <typename Call>
uint32_t LinkNameCall(std::u16string& name, Call call) {
  // Differs from GrowingBuffer in how the size travels: the call returns only success or failure
  // and writes the needed length through a pointer. name is changed only on success.
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (int attempt = 0; attempt < 4; ++attempt) {
    // Set again in each round, because the call overwrites it.
    DWORD length = static_cast<DWORD>(buffer.size());
    if (call(&length, buffer.data())) {
      // The text ends at its terminator, so the result does not depend on what the call left in
      // length.
      name = U16(buffer.data(), ::wcsnlen(buffer.data(), buffer.size()));
      return ERROR_SUCCESS;
    }
    const uint32_t error = LastError();
    // Another try makes sense only if the call asks for more than it was given; any other error,
    // the end of the list included, goes straight to the caller.
    if (error != ERROR_MORE_DATA || length <= buffer.size()) return error;
    buffer.resize(length + 1);
  }
  return ERROR_INSUFFICIENT_BUFFER;
}

}  // namespace

// Starts the list of a file's hard link names and delivers the first one. Go on with
// FindNextFileName and end with FindClose.
uint32_t Win32Files::FindFirstFileName(const char16_t* path, Handle& find, std::u16string& name) {
  using Proc = HANDLE(WINAPI*)(LPCWSTR, DWORD, LPDWORD, PWSTR);
  static const Proc proc = Resolve<Proc>("kernel32.dll", "FindFirstFileNameW");
  find = INVALID_HANDLE_VALUE;
  name.clear();
  if (!proc) return ERROR_CALL_NOT_IMPLEMENTED;
  HANDLE found = nullptr;
  const uint32_t e = LinkNameCall(name, [&](DWORD* length, wchar_t* buffer) {
    // found sits outside the lambda because LinkNameCall sees only success or failure. A failed
    // try opens no search, so a retry has nothing to close.
    found = proc(W(path), 0, length, buffer);
    // INVALID_HANDLE_VALUE is our 64-bit number in this namespace, not a HANDLE, so the pointer
    // form of -1 is built by hand.
    return found != reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
  });
  if (e == ERROR_SUCCESS) find = FromHandle(found);
  return e;
}

// After the last name the call fails with ERROR_HANDLE_EOF, which is passed on like any other
// error. name then keeps the previous link's name, unlike in FindFirstFileName, which clears it
// first.
uint32_t Win32Files::FindNextFileName(Handle find, std::u16string& name) {
  using Proc = BOOL(WINAPI*)(HANDLE, LPDWORD, PWSTR);
  static const Proc proc = Resolve<Proc>("kernel32.dll", "FindNextFileNameW");
  if (!proc) return ERROR_CALL_NOT_IMPLEMENTED;
  return LinkNameCall(name, [&](DWORD* length, wchar_t* buffer) { return proc(ToHandle(find), length, buffer) != 0; });
}

// The new name comes first and the existing file second, the reverse of CopyFileEx and MoveFileEx.
// Swapped arguments would still compile.
uint32_t Win32Files::CreateHardLink(const char16_t* newName, const char16_t* existingFile) {
  using Proc = BOOL(WINAPI*)(LPCWSTR, LPCWSTR, LPSECURITY_ATTRIBUTES);
  static const Proc proc = Resolve<Proc>("kernel32.dll", "CreateHardLinkW");
  if (!proc) return ERROR_CALL_NOT_IMPLEMENTED;
  return Result(proc(W(newName), W(existingFile), nullptr));
}

uint32_t Win32Files::CopyFileEx(const char16_t* existingFile, const char16_t* newFile,
                                CopyProgressRoutine progress, void* data, const int32_t* cancel,
                                uint32_t copyFlags) {
  // Guards the pointer cast of cancel below, which is right only while both types have the same
  // size.
  static_assert(sizeof(BOOL) == sizeof(int32_t));
  ProgressContext context{progress, data};
  // CopyFileExW only reads the cancel flag.
  auto* cancelFlag = const_cast<BOOL*>(reinterpret_cast<const BOOL*>(cancel));
  // The cancel pointer itself is handed over, not a copy of its value, so a flag set during the
  // copy can still stop it. Without a progress routine, data is not used.
  return Result(::CopyFileExW(W(existingFile), W(newFile), progress ? CopyProgress : nullptr,
                              progress ? &context : nullptr, cancelFlag, copyFlags));
}

uint32_t Win32Files::DeleteFile(const char16_t* path) { return Result(::DeleteFileW(W(path))); }

uint32_t Win32Files::MoveFileEx(const char16_t* existingFile, const char16_t* newFile,
                                uint32_t flags) {
  return Result(::MoveFileExW(W(existingFile), W(newFile), flags));
}

uint32_t Win32Files::CreateDirectory(const char16_t* path) {
  return Result(::CreateDirectoryW(W(path), nullptr));
}

uint32_t Win32Files::RemoveDirectory(const char16_t* path) {
  return Result(::RemoveDirectoryW(W(path)));
}

uint32_t Win32Files::GetFullPathName(const char16_t* path, std::u16string& fullPath) {
  // The lambda puts the arguments in the order GrowingBuffer uses. The path is worked out as text,
  // against the current directory if it is relative; the file need not exist.
  return GrowingBuffer(fullPath, [&](wchar_t* buffer, DWORD size) {
    return ::GetFullPathNameW(W(path), size, buffer, nullptr);
  });
}

uint32_t Win32Files::GetCurrentDirectory(std::u16string& path) {
  return GrowingBuffer(path, [](wchar_t* buffer, DWORD size) {
    return ::GetCurrentDirectoryW(size, buffer);
  });
}

uint32_t Win32Files::SetCurrentDirectory(const char16_t* path) {
  return Result(::SetCurrentDirectoryW(W(path)));
}

uint32_t Win32Files::GetTempFileName(const char16_t* folder, const char16_t* prefix,
                                     uint32_t unique, std::u16string& tempFile) {
  wchar_t buffer[MAX_PATH + 1] = {};
  // The return value is the number used in the name, and 0 means failure. With unique 0 Windows
  // picks a free name and also creates the file, which the caller then has to delete; another
  // number only builds the name.
  if (::GetTempFileNameW(W(folder), W(prefix), unique, buffer) == 0) return LastError();
  tempFile = U16(buffer, ::wcsnlen(buffer, MAX_PATH));
  return ERROR_SUCCESS;
}

// The bytes available to the caller can be fewer than the total free bytes when disk quotas apply.
// All three outputs are optional and are written only on success.
uint32_t Win32Files::GetDiskFreeSpaceEx(const char16_t* folder, uint64_t* freeBytesAvailable,
                                        uint64_t* totalBytes, uint64_t* totalFreeBytes) {
  ULARGE_INTEGER available{}, total{}, totalFree{};
  if (!::GetDiskFreeSpaceExW(W(folder), &available, &total, &totalFree)) return LastError();
  if (freeBytesAvailable) *freeBytesAvailable = available.QuadPart;
  if (totalBytes) *totalBytes = total.QuadPart;
  if (totalFreeBytes) *totalFreeBytes = totalFree.QuadPart;
  return ERROR_SUCCESS;
}

}  // namespace tw::os::win32

namespace tw::os::win32 {

namespace {

// The text of a wide buffer up to its first terminator.
std::u16string Text(const wchar_t* buffer) { return U16(buffer, std::wcslen(buffer)); }

}  // namespace

uint32_t Win32Files::FindFirstVolume(Handle& find, std::u16string& volumeName) {
  wchar_t name[MAX_PATH + 1] = {};
  // One unit less than the array holds is offered, and the array starts zeroed, so the name is
  // terminated in any case.
  const HANDLE h = ::FindFirstVolumeW(name, MAX_PATH);
  if (h == reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1))) {
    find = INVALID_HANDLE_VALUE;
    volumeName.clear();
    return LastError();
  }
  // From here the caller owns the search; it is ended with FindVolumeClose, not with FindClose.
  find = FromHandle(h);
  volumeName = Text(name);
  return ERROR_SUCCESS;
}

uint32_t Win32Files::FindNextVolume(Handle find, std::u16string& volumeName) {
  wchar_t name[MAX_PATH + 1] = {};
  // Cleared first, so the name is empty when the call fails, which is also how the list ends
  // (ERROR_NO_MORE_FILES).
  volumeName.clear();
  if (!::FindNextVolumeW(ToHandle(find), name, MAX_PATH)) return LastError();
  volumeName = Text(name);
  return ERROR_SUCCESS;
}

uint32_t Win32Files::FindVolumeClose(Handle find) { return Result(::FindVolumeClose(ToHandle(find))); }

uint32_t Win32Files::GetVolumePathNamesForVolumeName(const char16_t* volumeName,
                                                     std::vector<std::u16string>& paths) {
  paths.clear();
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  DWORD needed = 0;
  // This loop has no count of tries. It ends because each further round needs a strictly larger
  // buffer; any other outcome returns.
  while (!::GetVolumePathNamesForVolumeNameW(W(volumeName), buffer.data(), static_cast<DWORD>(buffer.size()),
                                             &needed)) {
    const uint32_t e = LastError();
    if (e != ERROR_MORE_DATA || needed <= buffer.size()) return e;
    buffer.assign(needed, 0);
  }
  // A list of terminated names ending in an empty one.
  for (const wchar_t* p = buffer.data(); *p != 0; p += std::wcslen(p) + 1) paths.push_back(Text(p));
  return ERROR_SUCCESS;
}

uint32_t Win32Files::GetVolumeNameForVolumeMountPoint(const char16_t* mountPoint, std::u16string& volumeName) {
  // A volume GUID path has 49 characters and a terminator, so 64 units hold it without a retry.
  wchar_t name[64] = {};
  volumeName.clear();
  if (!::GetVolumeNameForVolumeMountPointW(W(mountPoint), name, 64)) return LastError();
  volumeName = Text(name);
  return ERROR_SUCCESS;
}

uint32_t Win32Files::QueryDosDevice(const char16_t* deviceName, std::u16string& target) {
  std::vector<wchar_t> buffer(1024);
  target.clear();
  if (::QueryDosDeviceW(W(deviceName), buffer.data(), static_cast<DWORD>(buffer.size())) == 0) return LastError();
  // The call can return several terminated strings. Text stops at the first terminator and so
  // takes the first one, which is the current mapping.
  target = Text(buffer.data());
  return ERROR_SUCCESS;
}

// The result is the drive type itself, not an error code as with most calls here.
uint32_t Win32Files::GetDriveType(const char16_t* rootPath) { return ::GetDriveTypeW(W(rootPath)); }

uint32_t Win32Files::GetVolumeInformation(const char16_t* rootPath, std::u16string* label, uint32_t* serialNumber,
                                          uint32_t* maxComponentLength, uint32_t* fileSystemFlags,
                                          std::u16string* fileSystemName) {
  wchar_t labelBuffer[MAX_PATH + 1] = {};
  wchar_t fsBuffer[MAX_PATH + 1] = {};
  DWORD serial = 0, maxComponent = 0, flags = 0;
  // Everything is fetched into locals, whatever the caller asked for, and handed out only after
  // success. Any of the outputs may be null.
  if (!::GetVolumeInformationW(W(rootPath), labelBuffer, MAX_PATH + 1, &serial, &maxComponent, &flags, fsBuffer,
                               MAX_PATH + 1))
    return LastError();
  if (label) *label = Text(labelBuffer);
  if (serialNumber) *serialNumber = serial;
  if (maxComponentLength) *maxComponentLength = maxComponent;
  if (fileSystemFlags) *fileSystemFlags = flags;
  if (fileSystemName) *fileSystemName = Text(fsBuffer);
  return ERROR_SUCCESS;
}

// Returns a bit mask and not an error code: bit 0 is A, so 0x0C means C and D. Failure gives 0.
uint32_t Win32Files::GetLogicalDrives() { return ::GetLogicalDrives(); }

// The counts are 32-bit but their product often is not: 8 sectors of 512 bytes times 2000000
// clusters is 8192000000 bytes. Callers must multiply in 64 bits.
uint32_t Win32Files::GetDiskFreeSpace(const char16_t* rootPath, uint32_t* sectorsPerCluster,
                                      uint32_t* bytesPerSector, uint32_t* freeClusters,
                                      uint32_t* totalClusters) {
  DWORD sectors = 0, bytes = 0, free = 0, total = 0;
  if (!::GetDiskFreeSpaceW(W(rootPath), &sectors, &bytes, &free, &total)) return LastError();
  if (sectorsPerCluster) *sectorsPerCluster = sectors;
  if (bytesPerSector) *bytesPerSector = bytes;
  if (freeClusters) *freeClusters = free;
  if (totalClusters) *totalClusters = total;
  return ERROR_SUCCESS;
}

uint32_t Win32Files::WNetGetUniversalName(const char16_t* localPath, std::u16string& universalName) {
  universalName.clear();
  using Function = DWORD(WINAPI*)(LPCWSTR, DWORD, LPVOID, LPDWORD);
  // Loaded from the system folder by its full path, never by search order.
  static const Function function = []() -> Function {
    wchar_t folder[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
    // The added name takes 8 characters and a terminator, so this limit keeps the whole path
    // within MAX_PATH. It also catches a buffer that was too short, when length is the size
    // needed.
    if (length == 0 || length >= MAX_PATH - 9) return nullptr;
    const std::wstring path = std::wstring(folder, length) + L"\\mpr.dll";
    // The module is not freed, because the function pointer kept in the static needs it for the
    // rest of the process.
    const HMODULE module = ::LoadLibraryW(path.c_str());
    if (module == nullptr) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, "WNetGetUniversalNameW")));
  }();
  if (function == nullptr) return ERROR_CALL_NOT_IMPLEMENTED;
  // UNIVERSAL_NAME_INFO_LEVEL: the buffer starts with a pointer to the name,
  // which the call stores further on in the same buffer.
  constexpr DWORD kUniversalNameInfoLevel = 1;
  // Elements of 64 bits keep the pointer at the start of the buffer aligned, which a byte vector
  // would not promise by its type. 128 of them make 1024 bytes.
  std::vector<uint64_t> buffer(128);
  for (int attempt = 0; attempt < 3; ++attempt) {
    // In bytes, not elements, and set anew in each round since the call replaces it with the size
    // it needs.
    DWORD size = static_cast<DWORD>(buffer.size() * sizeof(uint64_t));
    const DWORD e = function(W(localPath), kUniversalNameInfoLevel, buffer.data(), &size);
    if (e == ERROR_MORE_DATA) {
      // Rounds up to whole elements: 1030 bytes give 1030 / 8 + 1 = 129 elements, or 1032 bytes.
      buffer.resize(size / sizeof(uint64_t) + 1);
      continue;
    }
    // This call returns its error code directly, so LastError is not used.
    if (e != NO_ERROR) return e;
    const wchar_t* name = *reinterpret_cast<wchar_t* const*>(buffer.data());
    if (name == nullptr) return ERROR_GEN_FAILURE;
    // The name lies inside buffer and must be copied before the vector goes.
    universalName = U16(name, ::wcslen(name));
    return ERROR_SUCCESS;
  }
  return ERROR_MORE_DATA;
}

uint32_t Win32Files::GetShellLinkTarget(const char16_t* linkPath, std::u16string& target) {
  // COM for this thread, as far as it is not there already.
  const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IShellLinkW* link = nullptr;
  // Any failure below is reported as this one code, and target stays unchanged; the HRESULT of the
  // step that failed is not passed on.
  uint32_t result = ERROR_BAD_FORMAT;
  if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link)))) {
    IPersistFile* file = nullptr;
    // Both interfaces belong to the same object: IPersistFile loads the link file, and IShellLinkW
    // then reads what was loaded. Load therefore has to come before GetPath.
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      if (SUCCEEDED(file->Load(W(linkPath), STGM_READ))) {
        wchar_t path[MAX_PATH] = {};
        // S_FALSE also counts as a success code but brings no path, hence the comparison with
        // S_OK. A link to something other than a file can have an empty path. The raw path may
        // still contain environment variables such as %windir%.
        if (link->GetPath(path, MAX_PATH, nullptr, SLGP_RAWPATH) == S_OK && path[0] != 0) {
          target = U16(path, wcslen(path));
          result = ERROR_SUCCESS;
        }
      }
      file->Release();
    }
    link->Release();
  }
  // Runs after both interfaces are released. S_FALSE, for a thread that already had COM, needs its
  // matching call too. If the thread uses another threading model, the initialisation fails but
  // COM still works; uninitialising then would take away a reference that belongs to someone else.
  if (SUCCEEDED(init)) ::CoUninitialize();
  return result;
}

uint32_t Win32Files::CreateShellLink(const char16_t* linkPath, const ShellLinkFields& fields) {
  const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IShellLinkW* link = nullptr;
  uint32_t result = ERROR_GEN_FAILURE;
  if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link)))) {
    link->SetPath(W(fields.target.c_str()));
    link->SetArguments(W(fields.arguments.c_str()));
    link->SetWorkingDirectory(W(fields.workingFolder.c_str()));
    link->SetDescription(W(fields.description.c_str()));
    link->SetShowCmd(fields.showCommand);
    if (!fields.iconFile.empty()) link->SetIconLocation(W(fields.iconFile.c_str()), fields.iconIndex);
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      const HRESULT saved = file->Save(W(linkPath), TRUE);
      result = SUCCEEDED(saved) ? ERROR_SUCCESS : ERROR_GEN_FAILURE;
      file->Release();
    }
    link->Release();
  }
  if (SUCCEEDED(init)) ::CoUninitialize();
  return result;
}

}  // namespace tw::os::win32
