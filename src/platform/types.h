// Portable forms of the Win32 records that cross the platform boundary.
#pragma once
#include <cstdint>
#include <string>

#include "platform/win32_constants.h"

namespace tw::os {

// Kernel objects (files, find searches, mutexes, threads, tokens) and
// windows are opaque numbers; 0 is "no handle".
using Handle = uint64_t;
inline constexpr Handle INVALID_HANDLE_VALUE = ~uint64_t{0};
using HKey = uint64_t;
inline constexpr HKey HKEY_CLASSES_ROOT = 0x80000000;
inline constexpr HKey HKEY_CURRENT_USER = 0x80000001;
inline constexpr HKey HKEY_LOCAL_MACHINE = 0x80000002;
inline constexpr HKey HKEY_USERS = 0x80000003;
using Hwnd = uint64_t;

// FILETIME as 100-ns ticks since 1601-01-01 UTC.
using FileTime = uint64_t;

struct SystemTime {
  uint16_t wYear = 0;
  uint16_t wMonth = 0;
  uint16_t wDayOfWeek = 0;
  uint16_t wDay = 0;
  uint16_t wHour = 0;
  uint16_t wMinute = 0;
  uint16_t wSecond = 0;
  uint16_t wMilliseconds = 0;
};

// WIN32_FIND_DATAW. dwReserved0 carries the reparse tag when the entry is a
// reparse point, as on Windows.
struct FindData {
  uint32_t dwFileAttributes = 0;
  FileTime ftCreationTime = 0;
  FileTime ftLastAccessTime = 0;
  FileTime ftLastWriteTime = 0;
  uint64_t nFileSize = 0;
  uint32_t dwReserved0 = 0;
  std::u16string cFileName;           // at most 259 characters on Windows
  std::u16string cAlternateFileName;  // 8.3 name, empty when none
};

// BY_HANDLE_FILE_INFORMATION.
struct FileInformation {
  uint32_t dwFileAttributes = 0;
  FileTime ftCreationTime = 0;
  FileTime ftLastAccessTime = 0;
  FileTime ftLastWriteTime = 0;
  uint32_t dwVolumeSerialNumber = 0;
  uint64_t nFileSize = 0;
  uint32_t nNumberOfLinks = 0;
  uint64_t nFileIndex = 0;  // nFileIndexHigh in the upper half
};

// LPPROGRESS_ROUTINE of CopyFileEx (the two file handles are left out).
using CopyProgressRoutine = uint32_t (*)(uint64_t totalFileSize, uint64_t totalBytesTransferred,
                                         uint64_t streamSize, uint64_t streamBytesTransferred,
                                         uint32_t streamNumber, uint32_t callbackReason,
                                         void* data);

using ThreadProc = uint32_t (*)(void* parameter);

// PHANDLER_ROUTINE of SetConsoleCtrlHandler: non-zero when handled.
using ConsoleCtrlHandler = int (*)(uint32_t ctrlType);

// LUID_AND_ATTRIBUTES.
struct Privilege {
  uint64_t luid = 0;
  uint32_t attributes = 0;
};

}  // namespace tw::os
