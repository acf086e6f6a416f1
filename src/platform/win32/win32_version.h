// The version calls of the Win32 System: the class that implements System
// forwards its GetVersionEx, GetSystemDefaultLocaleName, GetFileVersionInfo
// and VerQueryValue here.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/system.h"

namespace tw::os::win32 {

uint32_t GetVersionExReal(OsVersionInfo& info);
uint32_t GetSystemDefaultLocaleNameReal(std::u16string& name);
uint32_t GetFileVersionInfoReal(const char16_t* path, std::vector<uint8_t>& block);
uint32_t VerQueryValueReal(const std::vector<uint8_t>& block, const char16_t* subBlock,
                           std::vector<uint8_t>& value, bool& isText);

}  // namespace tw::os::win32
