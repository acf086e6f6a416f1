/*
 * Asks Windows for its version, its default locale name and the version resource of a file, and
 * turns the answers into standard C++ types. Each call returns a Win32 error code, ERROR_SUCCESS
 * when its outputs are filled. File versions take two steps: GetFileVersionInfoReal loads the
 * whole resource into a byte block, then VerQueryValueReal picks single values out of that block.
 */
#include "platform/win32/win32_version.h"

#include <windows.h>

#include <cstring>

namespace tw::os::win32 {

namespace {

const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

}  // namespace

// Leaves info untouched on failure. Windows may report an older version than the real one to a
// program whose manifest does not declare support for newer systems.
uint32_t GetVersionExReal(OsVersionInfo& info) {
  OSVERSIONINFOEXA raw;
  std::memset(&raw, 0, sizeof raw);
  // The size tells GetVersionExA which structure it got; the larger EX form brings the service
  // pack, suite and product fields.
  raw.dwOSVersionInfoSize = sizeof raw;
  if (!::GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&raw))) return ::GetLastError();
  info.majorVersion = raw.dwMajorVersion;
  info.minorVersion = raw.dwMinorVersion;
  info.buildNumber = raw.dwBuildNumber;
  info.platformId = raw.dwPlatformId;
  // strnlen keeps the read inside the array even if no zero ends it.
  info.csdVersion.assign(raw.szCSDVersion, strnlen(raw.szCSDVersion, sizeof raw.szCSDVersion));
  info.servicePackMajor = raw.wServicePackMajor;
  info.servicePackMinor = raw.wServicePackMinor;
  info.suiteMask = raw.wSuiteMask;
  info.productType = raw.wProductType;
  return ERROR_SUCCESS;
}

uint32_t GetSystemDefaultLocaleNameReal(std::u16string& name) {
  // Looked up at run time: older systems do not have it.
  using LocaleNameProc = int(WINAPI*)(wchar_t*, int);
  HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
  auto proc = kernel ? reinterpret_cast<LocaleNameProc>(
                           reinterpret_cast<void*>(::GetProcAddress(kernel, "GetSystemDefaultLocaleName")))
                     : nullptr;
  if (!proc) return ERROR_PROC_NOT_FOUND;
  wchar_t buffer[128] = {};
  const int length = proc(buffer, 128);
  if (length <= 0) return ::GetLastError();
  // The returned length includes the terminating zero: for en-US it is 6, and 5 characters are
  // kept.
  name.assign(reinterpret_cast<const char16_t*>(buffer), static_cast<size_t>(length - 1));
  return ERROR_SUCCESS;
}

// The size is asked first because the caller's block must be large enough for the whole resource.
uint32_t GetFileVersionInfoReal(const char16_t* path, std::vector<uint8_t>& block) {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(Wide(path), &ignored);
  if (size == 0) return ::GetLastError();
  block.assign(size, 0);
  if (!::GetFileVersionInfoW(Wide(path), 0, size, block.data())) {
    block.clear();
    return ::GetLastError();
  }
  return ERROR_SUCCESS;
}

uint32_t VerQueryValueReal(const std::vector<uint8_t>& block, const char16_t* subBlock,
                           std::vector<uint8_t>& value, bool& isText) {
  // On success data points into block itself, so the bytes are copied out and value does not
  // depend on the block's lifetime.
  void* data = nullptr;
  UINT length = 0;
  value.clear();
  isText = false;
  // VerQueryValueW does not write to the block; its prototype is not const.
  if (!::VerQueryValueW(const_cast<uint8_t*>(block.data()), Wide(subBlock), &data, &length) ||
      !data) {
    return ERROR_RESOURCE_TYPE_NOT_FOUND;
  }
  const std::u16string_view path(subBlock);
  constexpr std::u16string_view kStrings = u"\\stringfileinfo\\";
  // Text is recognised by its path: something must follow the prefix, which is compared with A to
  // Z folded to lower case. \VarFileInfo\Translation therefore counts as binary.
  isText = path.size() > kStrings.size();
  for (size_t i = 0; isText && i < kStrings.size(); ++i) {
    char16_t c = path[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    isText = c == kStrings[i];
  }
  if (isText) {
    // length counts characters, the terminating zero included.
    const auto* text = static_cast<const char16_t*>(data);
    // For 1.0 with its zero, length 4 drops to 3 characters, stored as 6 bytes of UTF-16.
    size_t chars = length;
    while (chars > 0 && text[chars - 1] == 0) --chars;
    value.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + chars * 2);
  } else {
    // For binary values length already counts bytes.
    value.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
  }
  return ERROR_SUCCESS;
}

}  // namespace tw::os::win32
