#include "core/settings.h"

#include <cstring>
#include <vector>

#include "core/trace.h"
#include "platform/platform.h"

namespace tw::core {

namespace {

std::u16string WideFromAnsi(const char* text) {
  std::u16string wide;
  if (os::system().MultiByteToWideChar(os::CP_ACP, text, wide) != os::ERROR_SUCCESS) wide.clear();
  return wide;
}

// The REG_SZ text of an open key's value in characters, without the zeros
// that end it. Fails like RegQueryValueEx when it does not fit in size
// characters with its terminator.
int QueryString(os::HKey key, const char16_t* value, std::u16string& text, size_t size) {
  uint32_t type = 0;
  uint32_t bytes = 0;
  if (os::registry().RegQueryValueEx(key, value, &type, nullptr, &bytes) != os::ERROR_SUCCESS) {
    return 1;
  }
  if (type != os::REG_SZ && type != os::REG_EXPAND_SZ) return 1;
  std::vector<uint8_t> data(bytes + 2, 0);
  if (os::registry().RegQueryValueEx(key, value, &type, data.data(), &bytes) !=
      os::ERROR_SUCCESS) {
    return 1;
  }
  std::u16string read(bytes / 2, u'\0');
  std::memcpy(read.data(), data.data(), read.size() * 2);
  while (!read.empty() && read.back() == u'\0') read.pop_back();
  if (read.size() + 1 > size) return 1;
  text = std::move(read);
  return 0;
}

}  // namespace

int ReadRegStringW(os::HKey root, const char16_t* key, const char16_t* value,
                   std::u16string& text, size_t size) {
  TW_TRACE(26);
  os::HKey opened = 0;
  if (os::registry().RegOpenKeyEx(root, key, 0, os::KEY_READ, opened) != os::ERROR_SUCCESS) {
    return 1;
  }
  const int result = QueryString(opened, value, text, size);
  os::registry().RegCloseKey(opened);
  return result;
}

int ReadRegStringA(os::HKey root, const char* key, const char* value, std::string& text,
                   size_t size) {
  TW_TRACE(27);
  std::u16string wide;
  if (ReadRegStringW(root, WideFromAnsi(key).c_str(), WideFromAnsi(value).c_str(), wide,
                     size) != 0) {
    return 1;
  }
  std::string ansi;
  if (os::system().WideCharToMultiByte(os::CP_ACP, wide, ansi) != os::ERROR_SUCCESS) return 1;
  // A double-byte code page may need more bytes than characters.
  if (ansi.size() + 1 > size) return 1;
  text = std::move(ansi);
  return 0;
}

int ReadRegDword(const char* key, const char* value, uint32_t& number) {
  TW_TRACE(28);
  os::HKey opened = 0;
  if (os::registry().RegOpenKeyEx(os::HKEY_LOCAL_MACHINE, WideFromAnsi(key).c_str(), 0,
                                  os::KEY_READ, opened) != os::ERROR_SUCCESS) {
    return 1;
  }
  uint32_t type = 0;
  uint8_t data[4] = {};
  uint32_t bytes = sizeof data;
  const uint32_t status =
      os::registry().RegQueryValueEx(opened, WideFromAnsi(value).c_str(), &type, data, &bytes);
  os::registry().RegCloseKey(opened);
  if (status != os::ERROR_SUCCESS || type != os::REG_DWORD || bytes != 4) return 1;
  number = uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 |
           uint32_t{data[3]} << 24;
  return 0;
}

int WriteRegStringW(os::HKey root, const char16_t* key, const char16_t* value,
                    const std::u16string& text) {
  TW_TRACE(29);
  os::HKey opened = 0;
  if (os::registry().RegCreateKeyEx(root, key, os::REG_OPTION_NON_VOLATILE, os::KEY_SET_VALUE,
                                    opened, nullptr) != os::ERROR_SUCCESS) {
    return 1;
  }
  std::vector<uint8_t> data((text.size() + 1) * 2, 0);
  std::memcpy(data.data(), text.data(), text.size() * 2);
  const uint32_t status = os::registry().RegSetValueEx(opened, value, os::REG_SZ, data.data(),
                                                       static_cast<uint32_t>(data.size()));
  os::registry().RegCloseKey(opened);
  return status == os::ERROR_SUCCESS ? 0 : 1;
}

int WriteRegStringA(const char* key, const char* value, const std::string& text) {
  TW_TRACE(30);
  return WriteRegStringW(os::HKEY_LOCAL_MACHINE, WideFromAnsi(key).c_str(),
                         WideFromAnsi(value).c_str(), WideFromAnsi(text.c_str()));
}

int FlushRegKey(os::HKey root, const char* key) {
  TW_TRACE(31);
  os::HKey opened = 0;
  if (os::registry().RegOpenKeyEx(root, WideFromAnsi(key).c_str(), 0, os::KEY_READ, opened) !=
      os::ERROR_SUCCESS) {
    return 1;
  }
  const uint32_t status = os::registry().RegFlushKey(opened);
  os::registry().RegCloseKey(opened);
  return status == os::ERROR_SUCCESS ? 0 : 1;
}

}  // namespace tw::core
