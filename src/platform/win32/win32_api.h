// The one place where win32/ sources meet <windows.h>. Our platform headers
// come first: they declare constants under their Win32 names, which the
// macros of <windows.h> would otherwise rewrite. After it, undef_names.h
// removes the A/W name macros that collide with our method names.
#pragma once
#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "platform/win32/win32_platform.h"

#include <windows.h>

#include "platform/win32/undef_names.h"

namespace tw::os::win32 {

// UTF-16 text is the same units on both sides: wchar_t is 16 bits here.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

inline const wchar_t* W(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
inline wchar_t* W(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }
inline std::u16string U16(const wchar_t* text, size_t length) {
  return std::u16string(reinterpret_cast<const char16_t*>(text), length);
}

// Kernel handles and windows cross the boundary as their pointer bits.
inline HANDLE ToHandle(Handle handle) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)); }
inline Handle FromHandle(HANDLE handle) { return static_cast<Handle>(reinterpret_cast<uintptr_t>(handle)); }
inline HWND ToHwnd(Hwnd window) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(window)); }

// Our predefined keys are the 32-bit values (0x80000002); Windows' HKEY
// constants are those values sign-extended to 64 bits, and the registry
// recognises only that form.
inline HKEY ToHkey(HKey key) {
  if (key >= 0x80000000u && key <= 0x800000FFu) {
    return reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<int32_t>(static_cast<uint32_t>(key))));
  }
  return reinterpret_cast<HKEY>(static_cast<uintptr_t>(key));
}
// Windows hands a predefined key back as itself (RegOpenKeyEx with an empty
// subkey): narrow it to our value again.
inline HKey FromHkey(HKEY key) {
  const auto bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key));
  if (bits >= 0xFFFFFFFF80000000u && bits <= 0xFFFFFFFF800000FFu) return bits & 0xFFFFFFFFu;
  return bits;
}

inline FileTime FromFiletime(const FILETIME& t) {
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}
inline FILETIME ToFiletime(FileTime t) {
  FILETIME result;
  result.dwLowDateTime = static_cast<DWORD>(t & 0xFFFFFFFFu);
  result.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return result;
}

// The error of a call that returned FALSE (never 0: a caller must see failure).
inline uint32_t LastError() {
  const DWORD error = ::GetLastError();
  return error == 0 ? ERROR_GEN_FAILURE : static_cast<uint32_t>(error);
}
inline uint32_t Result(BOOL ok) { return ok ? ERROR_SUCCESS : LastError(); }

// A function of a loaded module, or null. Functions that some Windows
// versions or Wine lack (SetFileShortNameW, FindFirstFileNameW,
// FindNextFileNameW, ...) are reached only this way: a static import of a
// missing one stops the program from loading at all.
template <typename Function>
Function Resolve(const char* module, const char* name) {
  const HMODULE handle = ::GetModuleHandleA(module);
  if (handle == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(handle, name)));
}

}  // namespace tw::os::win32
