// Persistent settings: string values under the program's key of the running
// registry. Each helper opens the key, does one operation and closes it, and
// returns 0 on success, 1 on failure; a failed read leaves the output alone.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/types.h"

namespace tw::core {

// The program's key below HKEY_LOCAL_MACHINE and its values.
inline constexpr char16_t kProgramKeyW[] = u"SOFTWARE\\Halvoss\\Twyndor";
inline constexpr char kProgramKeyA[] = "SOFTWARE\\Halvoss\\Twyndor";
inline constexpr char16_t kDefaultSettingsValue[] = u"DefaultSettings";
inline constexpr char kDefaultLogValue[] = "DefaultLogValue";

// size counts characters (bytes for the 8-bit form) including the terminating
// zero, as the buffers of the Win32 calls: a longer value fails.
int ReadRegStringA(os::HKey root, const char* key, const char* value, std::string& text,
                   size_t size);
int ReadRegStringW(os::HKey root, const char16_t* key, const char16_t* value,
                   std::u16string& text, size_t size);
// The value must be a REG_DWORD of 4 bytes.
int ReadRegDword(const char* key, const char* value, uint32_t& number);
// REG_SZ, written with its terminating zero; the key is created when missing.
int WriteRegStringA(const char* key, const char* value, const std::string& text);
int WriteRegStringW(os::HKey root, const char16_t* key, const char16_t* value,
                    const std::u16string& text);
int FlushRegKey(os::HKey root, const char* key);

}  // namespace tw::core
